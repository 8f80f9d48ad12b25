// The POSIX half of the tests' runner: temporary folders, the tool started
// in a child process with its limits, umask and wrapper command, and the
// set-ups that run it, or a test's own child, as another user.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  // A test may leave a folder without write or search rights.
  chmod(path, 0700);
  // A non-zero result ends the nftw walk, so an entry that cannot be removed leaves the rest in
  // place.
  return remove(path);
}

}  // namespace

TempDir::TempDir(const std::string& base) {
  const char* tmpdir = std::getenv("TMPDIR");
  // `base` wins, then TMPDIR if it is set and not empty, then /tmp.
  const std::string folder = !base.empty()       ? base
                             : tmpdir && *tmpdir ? tmpdir
                                                 : "/tmp";
  std::string pattern = folder + "/recolor-test-XXXXXX";
  // mkdtemp writes the new name over the X's in place, so `pattern` must be writable and
  // afterwards holds the real path. The folder gets mode 0700.
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The walk reports the top folder last, yet has to read it first, so its rights are restored
  // here.
  chmod(path_.c_str(), 0700);
  // FTW_DEPTH gives a folder's contents before the folder, which remove needs empty; FTW_PHYS
  // reports links themselves instead of walking through them.
  nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Output goes to files, not pipes, so the parent can simply wait, however much the tool prints,
// and read both files before `capture` removes them.
RunResult run_recolor(const std::vector<std::string>& args,
                      const RunOptions& options) {
  TempDir capture;
  const std::string out_path = capture / "stdout";
  const std::string err_path = capture / "stderr";

  std::vector<std::string> command = options.prefix;
  const std::vector<std::string>& emulator = tool_emulator();
  // With the emulator "qemu", the prefix {"setpriv", "dir/recolor"} that holds the binary becomes
  // setpriv qemu dir/recolor; the prefix {"strace"} becomes strace qemu, and the binary is added
  // next.
  command.insert(options.binary_in_prefix && !command.empty()
                     ? command.end() - 1
                     : command.end(),
                 emulator.begin(), emulator.end());
  if (!options.binary_in_prefix) command.push_back(recolor_binary());
  command.insert(command.end(), args.begin(), args.end());
  // These pointers lead into the strings of `command`, which must not change from here until the
  // exec.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  std::vector<std::string> folders;
  const std::string& cwd = options.working_directory;
  if (!cwd.empty() && cwd[0] == '/') folders.push_back("/");
  // Empty components are dropped: "/a//b" gives "/", "a", "b".
  for (size_t start = 0; start < cwd.size();) {
    const size_t end = std::min(cwd.find('/', start), cwd.size());
    if (end > start) folders.push_back(cwd.substr(start, end - start));
    start = end + 1;
  }

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit, not exit: the child must not flush the stdio buffers or run the exit handlers it
    // copied from the test process.
    if (null_in < 0 || out < 0 || err < 0) _exit(127);
    // The pipe is made after the fork, so the parent never holds its reading end; once that is
    // closed here, the tool's writes find no reader. The captured file stays empty.
    if (options.output_reader_gone) {
      int ends[2];
      if (pipe(ends) != 0) _exit(127);
      close(ends[0]);
      out = ends[1];
    }
    dup2(null_in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const std::string& folder : folders) {
      if (chdir(folder.c_str()) != 0) _exit(127);
    }
    umask(static_cast<mode_t>(options.umask));
    // Limits outlive the exec, so they bind a wrapper command too, and this one also caps the
    // captured output files.
    if (options.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                         static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  RunResult result;
  // A child ended by a signal keeps the -1 that `exit_status` starts with.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  return result;
}

bool is_root() { return geteuid() == 0; }

bool have_strace() { return std::system("strace -V > /dev/null 2>&1") == 0; }

struct stat stat_of(const std::string& path) {
  struct stat info = {};
  // On failure the test goes on with `info` all zero.
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

std::string make_full_device(const std::string& path) {
  if (!is_root()) return "needs root to make a device";
  // The number of the system's own full device: not the same everywhere.
  struct stat full = {};
  if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) {
    return "the system has no full device (/dev/full)";
  }
  EXPECT_EQ(mknod(path.c_str(), S_IFCHR | 0666, full.st_rdev), 0)
      << std::strerror(errno);
  return "";
}

std::string run_as_other_user(const TempDir& dir, RunOptions* options) {
  if (!is_root()) return "needs root to run as another user";
  if (std::system("setpriv --version > /dev/null 2>&1") != 0) {
    return "setpriv is not installed";
  }
  // A copy of the binary that the other user can run, wherever the build is.
  write_file(dir / "recolor", read_file(recolor_binary()));
  // This sets the mode whatever the umask. The folder itself still has mkdtemp's 0700, so the
  // caller must open it to the other user before the run.
  chmod((dir / "recolor").c_str(), 0755);
  const std::string id = std::to_string(kOther);
  // The binary has to stay the last word, as `binary_in_prefix` promises.
  options->prefix = {"setpriv", "--reuid=" + id, "--regid=" + id,
                     "--clear-groups", dir / "recolor"};
  options->binary_in_prefix = true;
  return "";
}

// Both processes come out of the fork in this constructor; the parent returns with the child's ID,
// while the child never leaves the body.
ProcessAsUser::ProcessAsUser(uint32_t uid, uint32_t gid,
                             const std::function<int()>& act)
    : pid_(fork()) {
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ != 0) return;
  const gid_t group = static_cast<gid_t>(gid);
  // setgid and setuid, run by root, change the real, effective and saved
  // IDs alike (setresuid is not on every system).
  if (setgroups(1, &group) != 0 || setgid(group) != 0 ||
      setuid(static_cast<uid_t>(uid)) != 0) {
    _exit(127);
  }
  int status = 126;
  try {
    status = act();
  } catch (...) {
  }
  // Only the low eight bits of the status reach the parent, so `act` should return 0 to 255.
  _exit(status);
}

ProcessAsUser::~ProcessAsUser() { stop(); }

int ProcessAsUser::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t ended;
  while ((ended = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Forgetting the ID makes later calls do nothing, so stop cannot signal an unrelated process
  // that was given the same number.
  pid_ = 0;
  return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ProcessAsUser::stop() {
  if (pid_ <= 0) return;
  // A child that has ended but was not waited for still holds its ID, so this cannot hit another
  // process.
  kill(pid_, SIGKILL);
  wait();
}
