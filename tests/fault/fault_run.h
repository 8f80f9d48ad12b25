// A save run with the fault library (fault.cc) preloaded into the tool, on
// one way into place, and the save's promise checked after it: the old
// state, the new one with status 0, or status 1 with a line that is exactly
// true. Shared by fault_test.cc and the pair sweep (pair_sweep.cc).
#ifndef RECOLOR_TESTS_FAULT_FAULT_RUN_H_
#define RECOLOR_TESTS_FAULT_FAULT_RUN_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

// A way into place, and how a run is made to take it: faults that refuse
// the ways before it, as the filesystem or the system would.
struct Way {
  const char* name;
  bool in_place;  // the output is an existing file, else a new name
  const char* refusals;
  // The way exists only where the build exchanges names or renames without
  // replacing (renameat2); elsewhere the refusals leave nothing to refuse.
  bool needs_renameat2;
  // The call that puts the new file in place, "NAME N" as the library
  // counts: the instant before it is the last one a neighbour has.
  const char* places;
};

// Every way of this build: the exchange, the rename over the old file, the
// old file moved aside, the rename that cannot replace, the link and the
// checked rename.
std::vector<Way> ways_of_this_build();

// "" when the fault library loads into the tool under test, else why not.
std::string faults_unavailable();

// Skips a test where the fault library does not load into the tool.
class FaultLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = faults_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// A call as the library counts it: the Nth call of NAME.
struct Call {
  std::string name;
  long n = 0;
  bool failed = false;  // it returned -1 (refused, or failed by itself)
};

// The calls that the library's log (RECOLOR_FAULT_LOG) lists, in order.
std::vector<Call> calls_in_log(const std::string& log);

// One save: its folder, its way, its pictures, and the file of a neighbour
// who acts beside it (empty when none does).
struct SaveRun {
  std::string dir;
  Way way;
  Bytes original, painted;
  Bytes neighbours;
  std::string output() const;
};

// Writes the run's input and, in place, its output as it is before the
// save.
void set_up(const SaveRun& run);

// A save of the way's pictures in `dir`, set up (its input written): a
// neighbour's file is set after, where one acts.
SaveRun save_in(const TempDir& dir, const Way& way);

// A call that moves or removes a name.
bool moves_a_name(const std::string& call);

// The temporary files in the folder, sorted.
std::vector<std::string> leftovers(const std::string& dir);

// Runs the save with `faults` after the way's refusals; the library's log in
// `log` and its pause file `pause` where they are not empty.
RunResult run_with_faults(const SaveRun& run, const std::string& faults,
                          const std::string& log = "",
                          const std::string& pause = "");

// What the run broke of the save's promise, in a line; "" when it kept it.
std::string broken_promise(const SaveRun& run, const RunResult& result);

#endif  // RECOLOR_TESTS_FAULT_FAULT_RUN_H_
