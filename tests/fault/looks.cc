// What the tests of the save's looks share.
#include "tests/fault/looks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/fault/fault_run.h"
#include "tests/run_tool.h"

const Way* way_named(const std::vector<Way>& ways, const std::string& name) {
  for (const Way& way : ways) {
    if (name == way.name) return &way;
  }
  return nullptr;
}

// Runs the save with `faults`, one of which pauses: at the pause, `act`
// runs as a neighbour would, and the save goes on.
RunResult run_paused(const SaveRun& run, const std::string& faults,
                     const std::function<void()>& act, std::string* paused_at) {
  TempDir pauses;
  const std::string pause = pauses / "paused";
  RunResult result;
  std::thread save([&] { result = run_with_faults(run, faults, "", pause); });
  bool paused = false;
  for (int waited = 0; waited < 20000 && !paused; ++waited) {
    paused = file_exists(pause);
    if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(paused) << "the save never paused: " << faults;
  if (paused) {
    if (paused_at != nullptr) *paused_at = read_text(pause);
    act();
    unlink(pause.c_str());
  }
  save.join();
  return result;
}

// The neighbour's rename of his own file over `name` in the run's folder.
void rename_his_over(const SaveRun& run, const std::string& name) {
  write_file(run.dir + "/his", run.neighbours);
  EXPECT_EQ(
      std::rename((run.dir + "/his").c_str(), (run.dir + "/" + name).c_str()),
      0);
}

// The calls of the way's save without a fault, as the library counts them.
std::vector<Call> calls_of(const Way& way) {
  TempDir dir;
  TempDir logs;
  const SaveRun run = save_in(dir, way);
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

void each_call_acting_then_failing(
    const std::function<void(const SaveRun&, const RunResult&)>& check) {
  for (const Way& way : ways_of_this_build()) {
    for (const Call& call : calls_of(way)) {
      if (!moves_a_name(call.name) || call.failed) continue;
      for (const char* error : {"EIO", "ENOENT"}) {
        const std::string fault =
            call.name + ":when=" + std::to_string(call.n) + ":after=" + error;
        SCOPED_TRACE(std::string(way.name) + ", " + fault);
        TempDir dir;
        const SaveRun run = save_in(dir, way);
        check(run, run_with_faults(run, fault));
      }
    }
  }
}

// "NAME:when=N" of the last call of `name` before the first call of
// `before` (or of all calls, when `before` is empty).
std::string last_before(const std::vector<Call>& calls, const char* name,
                        const std::string& before) {
  std::string found;
  for (const Call& call : calls) {
    if (!before.empty() && call.name == before) break;
    if (call.name == name)
      found = call.name + ":when=" + std::to_string(call.n);
  }
  return found;
}

// "NAME:when=N" of the first call of `name` after the last call of
// `after`: the look at the temporary name before the first call that moves
// it is the first fstatat after the new file's permission bits (fchmod).
std::string first_after(const std::vector<Call>& calls, const char* after,
                        const char* name) {
  std::string found;
  bool seen = false;
  for (const Call& call : calls) {
    if (call.name == after) {
      seen = true;
      found.clear();
    } else if (seen && found.empty() && call.name == name) {
      found = call.name + ":when=" + std::to_string(call.n);
    }
  }
  return found;
}

// "NAME:when=N" of the first call of `name` after the `nth` call of
// `after`.
std::string first_after_nth(const std::vector<Call>& calls, const char* after,
                            long nth, const char* name) {
  bool seen = false;
  for (const Call& call : calls) {
    if (seen && call.name == name) {
      return call.name + ":when=" + std::to_string(call.n);
    }
    seen |= call.name == after && call.n == nth;
  }
  return "";
}

// `text` with each "X" in it made `name`.
std::string with_name(std::string text, const std::string& name) {
  for (size_t at = text.find('X'); at != std::string::npos;
       at = text.find('X', at + name.size())) {
    text.replace(at, 1, name);
  }
  return text;
}
