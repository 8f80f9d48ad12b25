// What the tests of the save's looks share (save_looks_test.cc,
// save_rows_test.cc): a save in a folder of its own on one way, the calls
// of a way, a run paused at one call for a neighbour to act, and the
// temporary names left.
#ifndef RECOLOR_TESTS_FAULT_LOOKS_H_
#define RECOLOR_TESTS_FAULT_LOOKS_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fault/fault_run.h"
#include "tests/run_tool.h"

// Skips a test where the fault library does not load into the tool.
class Looks : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = faults_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// A save of the way's pictures set up in `dir`.
SaveRun save_in(const TempDir& dir, const Way& way);

// The way of `ways` named `name`, or null.
const Way* way_named(const std::vector<Way>& ways, const std::string& name);

// The temporary files of the folder, sorted.
std::vector<std::string> leftovers(const TempDir& dir);

// Runs the save with `faults`, one of which pauses: at the pause, `act`
// runs as a neighbour would, and the save goes on.
RunResult run_paused(const SaveRun& run, const std::string& faults,
                     const std::function<void()>& act);

// The neighbour's rename of his own file over `name` in the run's folder.
void rename_his_over(const SaveRun& run, const std::string& name);

// The calls of the way's save without a fault, as the library counts them.
std::vector<Call> calls_of(const Way& way);

// "NAME:when=N" of the last call of `name` before the first call of
// `before` (or of all calls, when `before` is empty).
std::string last_before(const std::vector<Call>& calls, const char* name,
                        const std::string& before = "");

// "NAME:when=N" of the first call of `name` after the last call of
// `after`: the look at the temporary name before the first call that moves
// it is the first fstatat after the new file's permission bits (fchmod).
std::string first_after(const std::vector<Call>& calls, const char* after,
                        const char* name);

// "NAME:when=N" of the first call of `name` after the `nth` call of
// `after`.
std::string first_after_nth(const std::vector<Call>& calls, const char* after,
                            long nth, const char* name);

// `text` with each "X" in it made `name`.
std::string with_name(std::string text, const std::string& name);

// A call that moves or removes a name.
bool moves_a_name(const std::string& call);

#endif  // RECOLOR_TESTS_FAULT_LOOKS_H_
