// The save's looks, with the fault library preloaded: a call that reports
// success and does nothing, a look that fails, a neighbour who acts in the
// instant before a look, a signal between a call and the look after it,
// and several faults in one save. After each, the save's promise holds
// (broken_promise), and where the outcome is one only, it is that one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/config.h"
#include "tests/bmp_fixture.h"
#include "tests/fault/fault_run.h"
#include "tests/fault/looks.h"
#include "tests/run_tool.h"

namespace {

// Each call that moves or removes a name on the way of a save that
// succeeds acts and then reports an error: it is done, and the save ends
// with status 0, the new file in place and nothing left.
TEST_F(Looks, ACallThatActsAndThenFailsIsADoneCall) {
  each_call_acting_then_failing(
      [](const SaveRun& run, const RunResult& result) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(run.output()), run.painted);
        EXPECT_EQ(leftovers(run.dir), std::vector<std::string>{});
      });
}

// A neighbour renames his file over the output's name after the last call
// that put the new one there, in the instant before the save's last look:
// on every way, the save says so (status 1), and that the new file is
// lost; his file stays.
TEST_F(Looks, TheOutputsNameIsConfirmedLast) {
  for (const Way& way : ways_of_this_build()) {
    SCOPED_TRACE(way.name);
    const std::string last = last_before(calls_of(way), "fstatat");
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    SaveRun run = save_in(dir, way);
    run.neighbours = {'h', 'i', 's'};
    const RunResult result = run_paused(run, last + ":pause", [&] {
      write_file(dir / "his", run.neighbours);
      EXPECT_EQ(std::rename((dir / "his").c_str(), run.output().c_str()), 0);
    });
    EXPECT_EQ(read_file(run.output()), run.neighbours);
    EXPECT_EQ(result.err,
              "Error writing file: Resource temporarily unavailable; another "
              "program's file is at the name, the new file is lost\n");
    EXPECT_EQ(broken_promise(run, result), "");
  }
}

// Every call that moves or removes a name reports success and does
// nothing: the save looks, and goes on by the next way, or fails with the
// old state, never taking the report for the deed.
TEST_F(Looks, ACallThatReportsSuccessAndDoesNothingIsNotTakenForDone) {
  for (const Way& way : ways_of_this_build()) {
    for (const char* call : {"renameat2", "renameat", "linkat", "unlinkat"}) {
      for (const int n : {1, 2, 3, 4}) {
        const std::string fault =
            std::string(call) + ":when=" + std::to_string(n) + ":nothing";
        SCOPED_TRACE(std::string(way.name) + ", " + fault);
        TempDir dir;
        const SaveRun run = save_in(dir, way);
        const RunResult result = run_with_faults(run, fault);
        EXPECT_EQ(broken_promise(run, result), "");
      }
    }
  }
}

// The look at the temporary name before the first call fails: the save
// fails with that look's error, never "Resource temporarily unavailable",
// and leaves the output as it was.
TEST_F(Looks, AFailedLookIsReportedWithItsOwnError) {
  for (const Way& way : ways_of_this_build()) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    const SaveRun run = save_in(dir, way);
    const std::string look = first_after(calls_of(way), "fchmod", "fstatat");
    const RunResult result = run_with_faults(run, look + ":error=EIO");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error writing file: Input/output error\n");
    EXPECT_EQ(broken_promise(run, result), "");
  }
}

// A neighbour renames his file over the temporary name in the instant
// before the save's first look at it: on every way, his file is not put in
// place; it stays where he put it, and the line names it.
TEST_F(Looks, ANeighboursFileAtTheTemporaryNameBeforeTheFirstLookStays) {
  for (const Way& way : ways_of_this_build()) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    SaveRun run = save_in(dir, way);
    run.neighbours = {'h', 'i', 's'};
    const std::string look = first_after(calls_of(way), "fchmod", "fstatat");
    const RunResult result = run_paused(run, look + ":pause", [&] {
      const std::vector<std::string> names = leftovers(dir.path());
      ASSERT_EQ(names.size(), 1u);
      rename_his_over(run, names[0]);
    });
    const std::vector<std::string> names = leftovers(dir.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read_file(dir / names[0]), run.neighbours);
    EXPECT_EQ(result.err,
              "Error writing file: Resource temporarily unavailable; another "
              "program's file is left as " +
                  names[0] + "\n");
    EXPECT_EQ(broken_promise(run, result), "");
  }
}

// A neighbour takes the output's name in the instant before the save's
// last look: before the put-back of the old file moved aside (the new
// file's rename having failed), and before the checked rename of a new
// name. His file stays at the name; the save's own are where the line
// says.
TEST_F(Looks, ANameTakenJustBeforeTheLastLookIsNotRenamedOver) {
  const std::vector<Way> ways = ways_of_this_build();
  const struct {
    const char* way;
    const char* faults;
    const char* line;  // after the reason, before the name aside
  } cases[] = {
      {"move aside", "renameat:when=3:pause renameat:when=3:error=EEXIST",
       "Resource temporarily unavailable; the old file is left as "},
      {"checked rename", "", "File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    const Way* way = way_named(ways, c.way);
    ASSERT_NE(way, nullptr);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    SaveRun run = save_in(dir, *way);
    run.neighbours = {'h', 'i', 's'};
    // The checked rename's look: the last before its rename.
    const std::string faults =
        *c.faults != '\0'
            ? c.faults
            : last_before(calls_of(*way), "fstatat", "renameat") + ":pause";
    const RunResult result = run_paused(run, faults, [&] {
      write_file(dir / "his", run.neighbours);
      ASSERT_EQ(link((dir / "his").c_str(), run.output().c_str()), 0);
      unlink((dir / "his").c_str());
    });
    EXPECT_EQ(read_file(run.output()), run.neighbours);
    const std::vector<std::string> names = leftovers(dir.path());
    std::string expected = std::string("Error writing file: ") + c.line;
    if (!names.empty()) {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(read_file(dir / names[0]), run.original);
      expected += names[0];
    }
    EXPECT_EQ(result.err, expected + "\n");
  }
}

// A signal that ends the process arrives just after a call moved a name
// (at the look that follows it): it waits until the save is done, so that
// neither the old file nor the new one is left under a temporary name.
TEST_F(Looks, ASignalBetweenACallAndItsLookWaitsForTheSave) {
  for (const Way& way : ways_of_this_build()) {
    if (!way.in_place) continue;
    SCOPED_TRACE(way.name);
    // The look after the first call that moved a name: the exchange, the
    // rename over, or the old file's move aside.
    const std::vector<Call> calls = calls_of(way);
    std::string look;
    bool moved = false;
    for (const Call& call : calls) {
      if (moved && call.name == "fstatat") {
        look = call.name + ":when=" + std::to_string(call.n);
        break;
      }
      moved |= moves_a_name(call.name) && !call.failed;
    }
    ASSERT_FALSE(look.empty());
    TempDir dir;
    const SaveRun run = save_in(dir, way);
    const RunResult result = run_with_faults(run, look + ":signal=TERM");
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    EXPECT_EQ(read_file(run.output()), run.painted);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// Every signal that ends the process, the last real-time one among them,
// removes the temporary file while the bytes are written.
TEST_F(Looks, EveryEndingSignalRemovesTheTemporaryFile) {
  std::vector<int> signals = {SIGHUP, SIGINT, SIGTERM, SIGUSR1};
#if RECOLOR_HAVE_SIGRTMIN
  signals.push_back(SIGRTMIN);
  signals.push_back(SIGRTMAX);
#endif
  const std::vector<Way> ways = ways_of_this_build();
  for (const int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    const SaveRun run = save_in(dir, ways.front());
    const RunResult result = run_with_faults(
        run, "fsync:when=1:signal=" + std::to_string(signal_number));
    EXPECT_EQ(result.signal, signal_number);
    EXPECT_EQ(read_file(run.output()), run.original);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
  }
}

// Two or three faults in one save: looks that fail after the call, and
// every way back refused. The line names every name the save leaves, and
// never calls the save's own file another program's.
TEST_F(Looks, SeveralFaultsLeaveALineThatNamesEveryLeftoverTruly) {
  const struct {
    const char* way;
    const char* faults;
  } cases[] = {
      // The look after the exchange fails, and every look after it.
      {"exchange", "fstatat:when=2+:error=EIO"},
      {"exchange", "fstatat:when=2:error=EIO fstatat:when=4+:error=EIO"},
      // The creation's first name taken, then the looks after the exchange.
      {"exchange", "openat:when=3:error=EEXIST fstatat:when=2+:error=EACCES"},
      // The new file's rename, the put-back and the removal all fail.
      {"move aside",
       "renameat:when=3:error=EIO renameat:when=4+:error=EIO "
       "unlinkat:error=EIO"},
      // The move aside acts and reports ENOENT; the new file's rename fails.
      {"move aside", "renameat:when=2:after=ENOENT renameat:when=3:error=EIO"},
      {"rename over", "renameat:when=1:after=EIO fstatat:when=3+:error=EIO"},
      {"link", "linkat:after=EIO unlinkat:error=EIO"},
      {"rename that cannot replace",
       "renameat2:when=1:after=ENOENT fstatat:when=4+:error=EIO"},
  };
  const std::vector<Way> ways = ways_of_this_build();
  for (const auto& c : cases) {
    const Way* way = way_named(ways, c.way);
    if (way == nullptr) continue;
    SCOPED_TRACE(std::string(c.way) + ", " + c.faults);
    TempDir dir;
    const SaveRun run = save_in(dir, *way);
    const RunResult result = run_with_faults(run, c.faults);
    EXPECT_EQ(broken_promise(run, result), "");
    EXPECT_EQ(result.err.find("another program's"), std::string::npos)
        << result.err;
  }
}

}  // namespace
