// Shell commands run from a test (the access lists' probe among them), and
// the FUSE mounts of the tests.
#include "tests/fuse_mount.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/config.h"

// Runs shell commands and judges them by exit status alone; the probes and the mounts both build
// on this, turning a failed command into a reason string and success into "". The redirections are
// appended to the text, so in a compound command they bind only to its last part.
bool have(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

std::string output_of(const std::string& command) {
  std::string text;
  FILE* pipe = popen((command + " 2> /dev/null").c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[256];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, got);
  }
  // Text already read is dropped when the command exits non-zero, so partial output never passes
  // for a result.
  return pclose(pipe) == 0 ? text : std::string();
}

std::string kept_missing(const std::string& tool, const std::string& package,
                         const std::string& set, const std::string& what) {
  if (!have(tool + " --version")) {
    return tool + " (" + package + ") is not installed";
  }
  TempDir probe;
  write_file(probe / "f", {'x'});
  if (!have(set + " " + probe / "f")) {
    return "the temporary folder's filesystem keeps no " + what;
  }
  return "";
}

std::string lists_missing() {
  return kept_missing("setfacl", "acl", "setfacl -m u:1234:rw", "access lists");
}

std::string lists_untried() {
  // Settled first, so such a build runs no setfacl at all.
  if (!RECOLOR_HAVE_LINUX_XATTR && !RECOLOR_HAVE_POSIX_ACL) {
    return "this build keeps no access lists";
  }
  return lists_missing();
}

FuseMount::~FuseMount() {
  // Unmounting comes first, since a loop device still mounted is busy.
  if (!point_.empty()) have("umount " + point_);
  if (!loop_.empty()) have("losetup -d " + loop_);
}

std::string FuseMount::mount(const TempDir& dir, const std::string& make,
                             const std::string& mount, bool block) {
  const std::string image = dir / "stick.img";
  point_ = dir / "stick";
  if (!have("truncate -s 16M " + image) || !have(make + " " + image)) {
    // An empty point_ tells the destructor there is nothing to unmount.
    point_.clear();
    return "cannot make the filesystem: " + make;
  }
  mkdir(point_.c_str(), 0755);
  std::string device = image;
  if (block) {
    // The printed name ends in a newline, which would split the mount command below in two.
    loop_ = output_of("losetup -f --show " + image);
    while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
    if (loop_.empty()) {
      point_.clear();
      return "no loop device";
    }
    device = loop_;
  }
  if (!have(mount + " " + device + " " + point_)) {
    // loop_ stays set, so the destructor still detaches the device.
    point_.clear();
    return "cannot mount: " + mount;
  }
  return "";
}
