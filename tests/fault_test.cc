// Saves with the fault library preloaded, on every way into place: a call
// that moves or removes a name acts and then reports an error, as a network
// filesystem's retried call does; a neighbour renames his own file over the
// temporary name in the last instant before the call that puts it in place.
// After each, the save's promise holds: the old state, the new one with
// status 0, or status 1 with a line that is exactly true.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/fault/fault_run.h"
#include "tests/run_tool.h"

namespace {

bool moves_a_name(const std::string& call) {
  for (const char* name : {"rename", "renameat", "renameat2", "link", "linkat",
                           "unlink", "unlinkat"}) {
    if (call == name) return true;
  }
  return false;
}

SaveRun save_in(const TempDir& dir, const Way& way) {
  const Images images;
  SaveRun run;
  run.dir = dir.path();
  run.way = way;
  run.original = images.original;
  run.painted = images.painted;
  return run;
}

// The calls of the way's save without a fault; fails the test when the save
// does not take the way.
std::vector<Call> calls_of(const Way& way) {
  TempDir dir;
  TempDir logs;
  const SaveRun run = save_in(dir, way);
  set_up(run);
  const RunResult result = run_with_faults(run, "", logs / "log");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const std::vector<Call> calls = calls_in_log(logs / "log");
  bool placed = false;
  for (const Call& call : calls) {
    placed |=
        call.name + " " + std::to_string(call.n) == way.places && !call.failed;
  }
  EXPECT_TRUE(placed) << "the save did not put its file in place by "
                      << way.places;
  return calls;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = faults_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// Each rename, exchange, link and removal of each way acts and then reports
// EIO, or ENOENT (a rename or removal retried after a lost reply).
TEST_F(Faults, ACallThatActsAndThenFailsLeavesAStateTheSaveTellsTruly) {
  for (const Way& way : ways_of_this_build()) {
    for (const Call& call : calls_of(way)) {
      if (!moves_a_name(call.name) || call.failed) continue;
      for (const char* error : {"EIO", "ENOENT"}) {
        const std::string fault =
            call.name + ":when=" + std::to_string(call.n) + ":after=" + error;
        SCOPED_TRACE(std::string(way.name) + ", " + fault);
        TempDir dir;
        const SaveRun run = save_in(dir, way);
        set_up(run);
        const RunResult result = run_with_faults(run, fault);
        EXPECT_EQ(broken_promise(run, result), "");
      }
    }
  }
}

// The neighbour's file, renamed over the temporary name while the save is
// paused before the call that puts that name in place, in a folder that
// everyone may write: it is never put in place with status 0, and the line
// tells truly where everything is.
TEST_F(Faults, ANeighboursFileRenamedOverTheTemporaryNameIsNeverPutInPlace) {
  for (const Way& way : ways_of_this_build()) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    TempDir pauses;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    SaveRun run = save_in(dir, way);
    run.neighbours = {'m', 'i', 'n', 'e'};
    set_up(run);
    const std::string places(way.places);
    const std::string fault = places.substr(0, places.find(' ')) +
                              ":when=" + places.substr(places.find(' ') + 1) +
                              ":pause";
    const std::string pause = pauses / "paused";
    RunResult result;
    std::thread save([&] { result = run_with_faults(run, fault, "", pause); });
    bool paused = false;
    for (int waited = 0; waited < 20000 && !paused; ++waited) {
      paused = file_exists(pause);
      if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(paused) << "the save never reached " << way.places;
    if (paused) {
      EXPECT_EQ(read_text(pause), places + "\n");
      // The neighbour's rename over the name that holds the new file.
      bool renamed = false;
      for (const std::string& name : dir.entries()) {
        if (name.rfind(".recolor-", 0) != 0 ||
            read_file(dir / name) != run.painted) {
          continue;
        }
        write_file(dir / "mine.bmp", run.neighbours);
        renamed =
            std::rename((dir / "mine.bmp").c_str(), (dir / name).c_str()) == 0;
      }
      EXPECT_TRUE(renamed) << "no temporary name holds the new file";
      unlink(pause.c_str());
    }
    save.join();
    EXPECT_EQ(broken_promise(run, result), "");
  }
}

}  // namespace
