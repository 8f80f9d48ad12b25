// The save's rows that only a filesystem or another program makes, with the
// fault library preloaded: the temporary file's creation that acts and then
// reports an error, and the looks after the exchange and the old file's
// move aside that find what only a filesystem or a neighbour leaves there.
// After each, the save's promise holds (broken_promise), and the outcome is
// the one of the table at the top of platform/posix/replace.cc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/temp_name.h"
#include "tests/bmp_fixture.h"
#include "tests/fault/fault_run.h"
#include "tests/fault/looks.h"
#include "tests/run_tool.h"

namespace {

// The creation of the temporary file, "openat:when=N", followed by
// `faults`, whose "1st" and "2nd" become the first and the second look
// after it (the generic build resolves the output's name with fstatat
// before).
std::string creation_with(const std::vector<Call>& calls,
                          const std::string& faults) {
  const std::string creation = last_before(calls, "openat", "fsync");
  long looks = 0;
  for (const Call& call : calls) {
    if (call.name == "openat" &&
        creation == "openat:when=" + std::to_string(call.n)) {
      break;
    }
    if (call.name == "fstatat") ++looks;
  }
  std::string with = creation + faults;
  for (const auto& look :
       {std::make_pair("1st", 1), std::make_pair("2nd", 2)}) {
    const size_t at = with.find(look.first);
    if (at != std::string::npos) {
      with.replace(at, 3, std::to_string(looks + look.second));
    }
  }
  return with;
}

// The temporary name that a line names first, or "".
std::string name_in(const std::string& line) {
  const size_t at = line.find(kTempNamePrefix);
  return at == std::string::npos ? "" : line.substr(at, kTempNameLength);
}

// A row of the table that only a filesystem or a neighbour makes, made at
// the pause before the look after the Nth call of `after`.
struct Row {
  const char* row;
  const char* way;
  const char* after;
  long nth;
  // Given the output and the name that the old file went to.
  std::function<void(const std::string&, const std::string&)> act;
  int status;   // 0: the new file in place, else the old one
  mode_t mode;  // of the file at the name
  const char* err;
};

std::vector<Row> rows() {
  return {
      {"the exchange acted as a link", "exchange", "renameat2", 1,
       [](const std::string& out, const std::string& aside) {
         EXPECT_EQ(unlink(aside.c_str()), 0);
         EXPECT_EQ(link(out.c_str(), aside.c_str()), 0);
       },
       0, 0644, ""},
      {"the old file changed after the exchange", "exchange", "renameat2", 1,
       [](const std::string&, const std::string& aside) {
         EXPECT_EQ(chmod(aside.c_str(), 0640), 0);
       },
       1, 0640, "Error writing file: Resource temporarily unavailable\n"},
      {"the new file lost in the exchange", "exchange", "renameat2", 1,
       [](const std::string& out, const std::string&) {
         EXPECT_EQ(unlink(out.c_str()), 0);
       },
       1, 0644, "Error writing file: Resource temporarily unavailable\n"},
      {"a move aside that made a link", "move aside", "renameat", 2,
       [](const std::string& out, const std::string& aside) {
         EXPECT_EQ(link(aside.c_str(), out.c_str()), 0);
       },
       1, 0644, "Error writing file: Input/output error\n"},
  };
}

// The creation of the temporary file acts and then reports an error, as a
// network filesystem's retried creation may: the empty file that it made
// is removed, where a look shows a file of the kind the creation makes and
// the error is not EEXIST (which another program's file at the name gives
// too); a file left is named in the line, and after EEXIST, or when it is
// not of that kind, it is never removed. The output stays as it was.
TEST_F(Looks, ACreationThatActsAndThenFailsLeavesNoFileUnnamed) {
  const struct {
    // After the creation's own; "1st" and "2nd" the looks after it.
    const char* faults;
    const char* line;  // after "Error writing file: "; X the name named
    bool left;         // a file is left under that name
    bool changed;      // a neighbour changes the file's mode at the look
  } cases[] = {
      {":after=EIO", "Input/output error", false, false},
      {":after=EIO unlinkat:when=1:error=EIO",
       "Input/output error; the new file is left as X", true, false},
      {":after=EIO fstatat:when=1st:error=EACCES",
       "Input/output error; what is at X cannot be looked at", true, false},
      // The look after the removal: named, though the removal was done.
      {":after=EIO fstatat:when=2nd:error=EACCES",
       "Input/output error; what is at X cannot be looked at", false, false},
      {":after=EEXIST",
       "File exists; a file that may be the save's own is left as X", true,
       false},
      {":after=EIO fstatat:when=1st:pause",
       "Input/output error; a file that may be the save's own is left as X",
       true, true},
  };
  for (const Way& way : ways_of_this_build()) {
    const std::vector<Call> calls = calls_of(way);
    for (const auto& c : cases) {
      const std::string faults = creation_with(calls, c.faults);
      SCOPED_TRACE(std::string(way.name) + ", " + faults);
      TempDir dir;
      const SaveRun run = save_in(dir, way);
      const RunResult result =
          c.changed ? run_paused(run, faults,
                                 [&] {
                                   for (const std::string& name :
                                        leftovers(dir.path()))
                                     chmod((dir / name).c_str(), 0644);
                                 })
                    : run_with_faults(run, faults);
      const std::string name = name_in(result.err);
      EXPECT_EQ(
          result.err,
          with_name(std::string("Error writing file: ") + c.line + "\n", name));
      EXPECT_EQ(result.exit_status, 1);
      if (c.left) {
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{name});
        EXPECT_EQ(read_file(dir / name), Bytes{});
      } else {
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
      }
      EXPECT_EQ(file_exists(run.output()), way.in_place);
      EXPECT_EQ(broken_promise(run, result), "");
    }
  }
}

// The rows of the exchange's table and of the old file's move aside that
// only a filesystem or another program makes, made at the pause before the
// look after the call: the exchange acted as a link (the new file under
// both names, the old one gone, as a rename over leaves it), the old file
// changed (its mode) just after it, the new file lost in it, and a move
// aside that made a link (the old file under both names).
TEST_F(Looks, TheTableRowsThatOnlyAFilesystemOrANeighbourMakes) {
  const std::vector<Way> ways = ways_of_this_build();
  for (const Row& c : rows()) {
    const Way* way = way_named(ways, c.way);
    if (way == nullptr) continue;
    SCOPED_TRACE(c.row);
    TempDir dir;
    const SaveRun run = save_in(dir, *way);
    ASSERT_EQ(chmod(run.output().c_str(), 0644), 0);
    const std::string look =
        first_after_nth(calls_of(*way), c.after, c.nth, "fstatat");
    ASSERT_FALSE(look.empty());
    const RunResult result = run_paused(run, look + ":pause", [&] {
      // The old file's name: the one of the save's names that holds it.
      for (const std::string& name : leftovers(dir.path())) {
        if (read_file(dir / name) == run.original)
          c.act(run.output(), dir / name);
      }
    });
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(run.output()),
              c.status == 0 ? run.painted : run.original);
    struct stat info;
    ASSERT_EQ(stat(run.output().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(broken_promise(run, result), "");
  }
}

}  // namespace
