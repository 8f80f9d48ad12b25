// Shell commands run from a test, and a filesystem mounted through FUSE in
// a test's folder (POSIX systems only).
#ifndef RECOLOR_TESTS_FUSE_MOUNT_H_
#define RECOLOR_TESTS_FUSE_MOUNT_H_

#include <string>

#include "tests/run_tool.h"

// The shell command succeeds (its output is thrown away).
bool have(const std::string& command);

// What a shell command printed, or "" when it failed.
std::string output_of(const std::string& command);

// Why a kind of thing a file keeps, `what`, cannot be tried here: the
// command `tool` (of `package`) is not installed, or `set` (a command that
// sets one, run on a file of the temporary folder's) fails; "" when it can.
std::string kept_missing(const std::string& tool, const std::string& package,
                         const std::string& set, const std::string& what);

// Why access lists cannot be tried here: setfacl is missing, or the
// temporary folder's filesystem keeps none; "" when they can.
std::string lists_missing();

// The same, and before that whether this build keeps access lists at all
// (through Linux's attribute calls or POSIX.1e's).
std::string lists_untried();

// A filesystem mounted through FUSE in the test's folder, unmounted (and its
// loop device let go) when the object goes.
class FuseMount {
 public:
  FuseMount() = default;
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  ~FuseMount();
  // Makes a filesystem with `make` on a new image and mounts it with
  // `mount`, through a loop device when `block` is set. Returns "" or the
  // reason it cannot be had here.
  std::string mount(const TempDir& dir, const std::string& make,
                    const std::string& mount, bool block);
  const std::string& point() const { return point_; }

 private:
  std::string point_;
  std::string loop_;
};

#endif  // RECOLOR_TESTS_FUSE_MOUNT_H_
