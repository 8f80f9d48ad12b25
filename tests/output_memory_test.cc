// The output calls when memory is short, on POSIX systems: each allocation
// of a save made to fail in turn, and every one after it, as SQLite's tests
// fail its own. The save then reports ENOMEM ("Out of memory"), never
// another error, and leaves the output as it was and no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/platform.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

// The allocation that fails first (1 for the next one), and all after it;
// 0 while none fail.
long fail_from = 0;
long allocations = 0;

void* allocate(std::size_t size) {
  if (fail_from > 0 && ++allocations >= fail_from) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
  void* memory = allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

namespace {

// A save of `bytes` to `path`, with the allocations from the `first` on
// failing: the first error of its calls, or 0.
int save_failing_from(long first, const std::string& path, const Bytes& bytes) {
  allocations = 0;
  fail_from = first;
  OutputFile* file = nullptr;
  int error = platform_open_output(path.c_str(), bytes.size(), &file);
  if (error == 0) error = platform_append(file, bytes.data(), bytes.size());
  if (error == 0) {
    error = platform_finish(file);
  } else if (file != nullptr) {
    platform_abandon(file);
  }
  fail_from = 0;
  return error;
}

TEST(OutputMemory, ShortMemoryIsOutOfMemoryAndChangesNothing) {
  const Images images;
  const struct {
    const char* name;
    bool existing;
    const char* list;  // the existing file's access list, if any
  } cases[] = {
      {"a new name", false, ""},
      {"an existing file", true, ""},
      // Its list is read into strings.
      {"an existing file with an access list", true, "u:1234:rw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool existing = c.existing;
    // Deep enough that the path's parts are strings of their own, long
    // enough for no short-string buffer to hold them.
    TempDir dir;
    const std::string folder =
        dir / "a-folder-with-a-name-longer-than-a-short-string";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/the-output-of-this-test.bmp";
    long first = 1;
    for (;; ++first) {
      SCOPED_TRACE("allocations failing from number " + std::to_string(first));
      if (existing) write_file(path, images.original);
      if (*c.list != '\0' && std::system(("setfacl -m " + std::string(c.list) +
                                          " " + path + " > /dev/null 2>&1")
                                             .c_str()) != 0) {
        skip_case(c.name, "setfacl cannot give the file an access list");
        break;
      }
      const int error = save_failing_from(first, path, images.painted);
      if (error == 0) break;
      EXPECT_EQ(error, ENOMEM);
      EXPECT_STREQ(platform_output_left(), "");
      if (existing) {
        EXPECT_EQ(read_file(path), images.original);
        expect_only_in(folder, {"the-output-of-this-test.bmp"});
      } else {
        expect_only_in(folder, {});
      }
      if (first > 1000) FAIL() << "the save allocates without end";
    }
    // The save made some allocations, and all of them were tried.
    EXPECT_GT(first, 2);
    if (type_of(path) == std::filesystem::file_type::regular) {
      EXPECT_EQ(read_file(path), images.painted);
    }
  }
}

}  // namespace
