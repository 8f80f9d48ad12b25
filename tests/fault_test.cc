// Saves with the fault library preloaded, on every way into place: a call
// that moves or removes a name acts and then reports an error, as a network
// filesystem's retried call does; a neighbour renames his own file over the
// temporary name in the last instant before the call that puts it in place.
// After each, the save's promise holds: the old state, the new one with
// status 0, or status 1 with a line that is exactly true.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/fault/fault_run.h"
#include "tests/fault/looks.h"
#include "tests/run_tool.h"

namespace {

using Faults = FaultLibrary;

// Each rename, exchange, link and removal of each way acts and then reports
// EIO, or ENOENT (a rename or removal retried after a lost reply).
TEST_F(Faults, ACallThatActsAndThenFailsLeavesAStateTheSaveTellsTruly) {
  each_call_acting_then_failing(
      [](const SaveRun& run, const RunResult& result) {
        EXPECT_EQ(broken_promise(run, result), "");
      });
}

// The neighbour's file, renamed over the temporary name while the save is
// paused before the call that puts that name in place, in a folder that
// everyone may write: it is never put in place with status 0, and the line
// tells truly where everything is.
TEST_F(Faults, ANeighboursFileRenamedOverTheTemporaryNameIsNeverPutInPlace) {
  for (const Way& way : ways_of_this_build()) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    SaveRun run = save_in(dir, way);
    run.neighbours = {'m', 'i', 'n', 'e'};
    const std::string places(way.places);
    const std::string fault = places.substr(0, places.find(' ')) +
                              ":when=" + places.substr(places.find(' ') + 1) +
                              ":pause";
    std::string paused_at;
    // The neighbour's rename over the name that holds the new file.
    bool renamed = false;
    const RunResult result = run_paused(
        run, fault,
        [&] {
          for (const std::string& name : leftovers(dir.path())) {
            if (read_file(dir / name) != run.painted) continue;
            write_file(dir / "mine.bmp", run.neighbours);
            renamed = std::rename((dir / "mine.bmp").c_str(),
                                  (dir / name).c_str()) == 0;
          }
        },
        &paused_at);
    EXPECT_EQ(paused_at, places + "\n");
    EXPECT_TRUE(renamed) << "no temporary name holds the new file";
    EXPECT_EQ(broken_promise(run, result), "");
  }
}

}  // namespace
