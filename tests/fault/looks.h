// What the tests of the save's looks share (save_looks_test.cc,
// save_rows_test.cc, fault_test.cc): the calls of a way, a run paused at
// one call for a neighbour to act, and the runs in which each call that
// moves a name acts and then fails.
#ifndef RECOLOR_TESTS_FAULT_LOOKS_H_
#define RECOLOR_TESTS_FAULT_LOOKS_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fault/fault_run.h"
#include "tests/run_tool.h"

// Skips a test where the fault library does not load into the tool.
using Looks = FaultLibrary;

// The way of `ways` named `name`, or null.
const Way* way_named(const std::vector<Way>& ways, const std::string& name);

// Runs the save with `faults`, one of which pauses: at the pause, `act`
// runs as a neighbour would, and the save goes on. What the pause file
// says (the paused call, "NAME N") goes to `paused_at` where it is given.
RunResult run_paused(const SaveRun& run, const std::string& faults,
                     const std::function<void()>& act,
                     std::string* paused_at = nullptr);

// Each call that moves or removes a name on each way's save, made to act
// and then report EIO, then ENOENT, in a save of its own (the way and the
// fault in a SCOPED_TRACE): `check` gets each run and its result.
void each_call_acting_then_failing(
    const std::function<void(const SaveRun&, const RunResult&)>& check);

// The neighbour's rename of his own file over `name` in the run's folder.
void rename_his_over(const SaveRun& run, const std::string& name);

// The calls of the way's save without a fault, as the library counts them;
// fails the test when the save does not take the way.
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

#endif  // RECOLOR_TESTS_FAULT_LOOKS_H_
