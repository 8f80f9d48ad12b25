// The pair sweep: on every way into place, each call of a save is failed
// (EIO), or made to act and then report EIO or ENOENT where it acts; and
// with that first fault in place, each later call of that run is failed
// too (EIO), made to act and then fail (EIO, ENOENT), or killed there (SIGKILL)
// where it moves or removes a name. The save's promise is checked after every
// run (fault_run.h). On the temporary folder's filesystem, and on FAT through
// fusefat, where the old file is moved aside. PAIR_SWEEP_JOBS runs that
// many saves at a time (2 unless set); PAIR_SWEEP_REPORT, a file, gets
// every run that broke the promise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/fault/fault_run.h"
#include "tests/fuse_mount.h"
#include "tests/run_tool.h"

namespace {

// Calls that change something, which may act and then fail.
bool acts(const std::string& call) {
  if (moves_a_name(call)) return true;
  for (const char* name : {"openat", "open", "write", "pwrite", "fsync",
                           "fdatasync", "ftruncate", "fallocate", "fchmod",
                           "fchown", "fsetxattr", "fremovexattr", "close"}) {
    if (call == name) return true;
  }
  return false;
}

std::string at(const Call& call) {
  return call.name + ":when=" + std::to_string(call.n);
}

std::vector<std::string> first_faults(const Call& call) {
  std::vector<std::string> faults;
  if (call.failed && moves_a_name(call.name)) return faults;  // refused
  faults.push_back(at(call) + ":error=EIO");
  if (call.failed) return faults;
  if (acts(call.name)) faults.push_back(at(call) + ":after=EIO");
  if (moves_a_name(call.name)) faults.push_back(at(call) + ":after=ENOENT");
  return faults;
}

std::vector<std::string> second_faults(const Call& call) {
  std::vector<std::string> faults = {at(call) + ":error=EIO"};
  if (moves_a_name(call.name) && !call.failed) {
    faults.push_back(at(call) + ":after=EIO");
    faults.push_back(at(call) + ":after=ENOENT");
    faults.push_back(at(call) + ":signal=KILL");
  }
  return faults;
}

// What a sweep found.
struct Tally {
  std::atomic<long> runs{0}, kills{0};
  std::mutex lock;
  std::vector<std::string> broken;
  void add(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    broken.push_back(what);
  }
};

// One run of `way` in a new folder under `base`, checked; its log in `log`
// where that is not empty.
void run_once(const std::string& base, const Way& way,
              const std::string& faults, const std::string& log, Tally* tally) {
  TempDir dir(base);
  const SaveRun run = save_in(dir, way);
  const RunResult result = run_with_faults(run, faults, log);
  ++tally->runs;
  if (faults.find("signal=KILL") != std::string::npos) ++tally->kills;
  const std::string broken = broken_promise(run, result);
  if (!broken.empty())
    tally->add(std::string(way.name) + ", " + faults + ": " + broken);
}

// A first fault and every pair it makes with a later call.
struct Task {
  Way way;
  size_t call;  // its place in the way's calls
  std::string fault;
};

// `most_jobs` caps PAIR_SWEEP_JOBS: on fusefat, eight saves at a time or
// more make the runs' own folders fail to be made (mkdtemp), four do not.
void sweep(const std::string& base, const std::vector<Way>& ways,
           int most_jobs = 1 << 10) {
  const char* jobs_text = std::getenv("PAIR_SWEEP_JOBS");
  const int jobs =
      std::min(most_jobs, jobs_text ? std::max(1, std::atoi(jobs_text)) : 2);
  std::vector<Task> tasks;
  for (const Way& way : ways) {
    TempDir logs;
    Tally clean;
    run_once(base, way, "", logs / "log", &clean);
    ASSERT_TRUE(clean.broken.empty()) << clean.broken.front();
    const std::vector<Call> calls = calls_in_log(logs / "log");
    for (size_t place = 0; place < calls.size(); ++place) {
      for (const std::string& fault : first_faults(calls[place])) {
        tasks.push_back({way, place, fault});
      }
    }
  }
  Tally tally;
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t task = next++; task < tasks.size(); task = next++) {
      const Task& t = tasks[task];
      TempDir logs;
      run_once(base, t.way, t.fault, logs / "log", &tally);
      // The calls of the run with the first fault: those after it.
      const std::vector<Call> calls = calls_in_log(logs / "log");
      for (size_t later = t.call + 1; later < calls.size(); ++later) {
        for (const std::string& fault : second_faults(calls[later])) {
          run_once(base, t.way, t.fault + " " + fault, "", &tally);
        }
      }
    }
  };
  std::vector<std::thread> workers;
  for (int job = 0; job < jobs; ++job) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  std::printf(
      "pair sweep: %ld runs over %zu ways (%ld with a kill), %zu "
      "broke the promise\n",
      tally.runs.load(), ways.size(), tally.kills.load(), tally.broken.size());
  // PAIR_SWEEP_REPORT names a file for every run that broke it.
  if (const char* report = std::getenv("PAIR_SWEEP_REPORT")) {
    if (FILE* out = std::fopen(report, "a")) {
      for (const std::string& line : tally.broken) {
        std::fprintf(out, "%s\n", line.c_str());
      }
      std::fclose(out);
    }
  }
  for (size_t shown = 0; shown < tally.broken.size() && shown < 30; ++shown) {
    ADD_FAILURE() << tally.broken[shown];
  }
  EXPECT_TRUE(tally.broken.empty()) << tally.broken.size() << " broke it";
}

using PairSweep = FaultLibrary;

TEST_F(PairSweep, EveryWayOnTheTemporaryFolder) {
  sweep("", ways_of_this_build());
}

// fusefat (FUSE 3) renames over no name and links none: an existing output
// is moved aside, a new one put in place by a checked rename, as the
// filesystem itself refuses the ways before.
TEST_F(PairSweep, InPlaceAndNewNameOnFatThroughFuse) {
  if (!is_root()) GTEST_SKIP() << "needs root to mount";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  if (!have("command -v mkfs.fat") || !have("command -v fusefat")) {
    GTEST_SKIP() << "mkfs.fat or fusefat is not installed";
  }
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  FuseMount mount;
  const std::string reason =
      mount.mount(dir, "mkfs.fat", "fusefat -o rw+", false);
  if (!reason.empty()) GTEST_SKIP() << reason;
  sweep(mount.point(),
        {{"in place", true, "", false, ""}, {"new name", false, "", false, ""}},
        4);
}

}  // namespace
