// Saving beside other users, on POSIX systems (built there only): links and
// FIFOs planted in shared folders, names changed while the save runs,
// signals that end it, file-size limits, and paths of any length.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>  // renameat2, where the system has it
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "tests/bmp_fixture.h"
#include "tests/run_tool.h"

namespace {

using Args = std::vector<std::string>;

std::string link_text(const std::string& path) {
  char text[4096];
  const ssize_t got = readlink(path.c_str(), text, sizeof text);
  return got < 0 ? std::string() : std::string(text, size_t(got));
}

// A root-owned file of the test that no save may touch, and what it was.
struct Victim {
  std::string path;
  Bytes bytes = Bytes(300, 'v');
  explicit Victim(const std::string& where) : path(where) {
    write_file(path, bytes);
    chmod(path.c_str(), 0600);
  }
  void expect_untouched() const {
    EXPECT_EQ(read_file(path), bytes);
    const struct stat info = stat_of(path);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
  }
};

// Makes the folder `shared` with `owner` as its owner and group and the
// mode `mode`.
void make_shared(const std::string& shared, uid_t owner, mode_t mode) {
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chown(shared.c_str(), owner, owner), 0);
  ASSERT_EQ(chmod(shared.c_str(), mode), 0);
}

// In a sticky folder that everyone may write, such as /tmp, a link that
// another user planted is not followed, for the last part of the path as for
// a folder part; the caller's own links, the folder owner's, and links in
// folders without that protection are.
TEST(Neighbour, LinksInSharedFoldersAreFollowedOnlyForTheirOwners) {
  if (!is_root()) GTEST_SKIP() << "needs root to own files as another user";
  const Images images;
  const struct {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool link_to_folder;  // the link is a folder part of the output path
    bool followed;
  } cases[] = {
      {"another user's link in a sticky shared folder", 01777, 0, kOther, false,
       false},
      {"another user's link to a folder, in a sticky shared folder", 01777, 0,
       kOther, true, false},
      {"the caller's own link in a sticky shared folder", 01777, 0, 0, false,
       true},
      {"the caller's own link to a folder, in a sticky shared folder", 01777, 0,
       0, true, true},
      {"the folder owner's link in a sticky shared folder", 01777, kOther,
       kOther, false, true},
      {"another user's link in a shared folder that is not sticky", 0777, 0,
       kOther, false, true},
      {"another user's link in a sticky folder that only its owner writes",
       01755, 0, kOther, false, true},
      {"another user's link in a sticky folder that its group writes, not all",
       01775, 0, kOther, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    ASSERT_EQ(mkdir((dir / "private").c_str(), 0700), 0);
    write_file(dir / "private/image.bmp", images.original);
    chmod((dir / "private/image.bmp").c_str(), 0600);
    const std::string shared = dir / "shared";
    ASSERT_NO_FATAL_FAILURE(make_shared(shared, c.folder_owner, c.folder_mode));
    const std::string link = shared + "/link";
    const std::string target =
        c.link_to_folder ? "../private" : "../private/image.bmp";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    const std::string output = c.link_to_folder ? link + "/image.bmp" : link;

    const RunResult result = run_recolor(recolor_args(dir / "in.bmp", output));
    if (c.followed) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(read_file(dir / "private/image.bmp"), images.painted);
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
      EXPECT_EQ(read_file(dir / "private/image.bmp"), images.original);
    }
    EXPECT_EQ(stat_of(dir / "private/image.bmp").st_mode & 07777, 0600u);
    EXPECT_EQ(link_text(link), target);
    EXPECT_EQ(list_folder(shared), std::vector<std::string>{"link"});
    EXPECT_EQ(list_folder(dir / "private"),
              std::vector<std::string>{"image.bmp"});
  }
}

// A FIFO or a file planted in a shared folder, by whom and where: the rows
// of the kernel's protected_fifos and protected_regular, by which the save
// uses it only where `allowed`.
struct PlantedCase {
  const char* name;  // after the kind of thing planted
  mode_t folder_mode;
  uid_t folder_owner, owner;
  bool allowed;
};
const PlantedCase kPlantedCases[] = {
    {"of another user, in a sticky shared folder", 01777, 0, kOther, false},
    {"of the caller's own, in a sticky shared folder", 01777, 0, 0, true},
    {"of the folder's owner, in a sticky shared folder", 01777, kOther, kOther,
     true},
    {"of another user, in a shared folder that is not sticky", 0777, 0, kOther,
     true},
    {"of another user, in a sticky folder that its group writes, not all",
     01775, 0, kOther, true},
};

// The same rule for FIFOs as the kernel's protected_fifos: in a sticky
// folder that everyone may write, another user's FIFO could be read by him,
// so it gets the image only when it belongs to the user or to the folder's
// owner.
TEST(Neighbour, FifosInSharedFoldersAreWrittenOnlyForTheirOwners) {
  if (!is_root()) GTEST_SKIP() << "needs root to own files as another user";
  const Images images;
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(std::string("a FIFO ") + c.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    const std::string shared = dir / "shared";
    ASSERT_NO_FATAL_FAILURE(make_shared(shared, c.folder_owner, c.folder_mode));
    const std::string fifo = shared + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chown(fifo.c_str(), c.owner, c.owner), 0);
    // A reader that is there already, so that a save that wrongly writes
    // does not wait for one; the image fits in the FIFO's buffer.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    const RunResult result = run_recolor(recolor_args(dir / "in.bmp", fifo));
    Bytes received;
    uint8_t buffer[4096];
    ssize_t got;
    while ((got = read(reader, buffer, sizeof buffer)) > 0) {
      received.insert(received.end(), buffer, buffer + got);
    }
    close(reader);
    if (c.allowed) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(received, images.painted);
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
      EXPECT_EQ(received, Bytes());
    }
    EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
    EXPECT_EQ(list_folder(shared), std::vector<std::string>{"fifo"});
  }
}

// The same rule for regular files as the kernel's protected_regular: in a
// sticky folder that everyone may write, another user may rename over his
// own file, and over the new one that takes his ownership, at any instant,
// so his file is replaced only when it belongs to the user or to the
// folder's owner; else it stays as it was.
TEST(Neighbour, FilesInSharedFoldersAreReplacedOnlyForTheirOwners) {
  if (!is_root()) GTEST_SKIP() << "needs root to own files as another user";
  const Images images;
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(std::string("a file ") + c.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    const std::string shared = dir / "shared";
    ASSERT_NO_FATAL_FAILURE(make_shared(shared, c.folder_owner, c.folder_mode));
    const std::string file = shared + "/image.bmp";
    write_file(file, images.original);
    ASSERT_EQ(chown(file.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const RunResult result = run_recolor(recolor_args(dir / "in.bmp", file));
    if (c.allowed) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(read_file(file), images.painted);
    } else {
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err, "Error writing file: Permission denied\n");
      EXPECT_EQ(read_file(file), images.original);
    }
    const struct stat info = stat_of(file);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, c.owner);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(list_folder(shared), std::vector<std::string>{"image.bmp"});
  }
}

// A link to nothing is an error, whatever its text: a single name, a path
// through a folder, or an absolute path; and in a shared folder as in a
// private one. Nothing is made where it points, so that a link planted
// there cannot have the save create a file of the caller's elsewhere.
TEST(Neighbour, ALinkToNothingIsAnErrorWhereverItPoints) {
  const Images images;
  const struct {
    const char* name;
    const char* text;  // relative to the link's folder; "@" for its path
    bool shared;       // the link is the caller's own, in a sticky 1777 folder
  } cases[] = {
      {"a single name", "nowhere.bmp", false},
      {"a path through a folder", "../target/nowhere.bmp", false},
      {"an absolute path", "@/target/nowhere.bmp", false},
      {"a path through a folder, in a shared folder", "../target/nowhere.bmp",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    ASSERT_EQ(mkdir((dir / "target").c_str(), 0755), 0);
    const std::string folder = dir / "links";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    if (c.shared) {
      ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    }
    const std::string text =
        c.text[0] == '@' ? dir.path() + (c.text + 1) : std::string(c.text);
    const std::string link = folder + "/link.bmp";
    ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0);
    const RunResult result = run_recolor(recolor_args(dir / "in.bmp", link));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error writing file: No such file or directory\n");
    EXPECT_EQ(link_text(link), text);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{"link.bmp"});
    EXPECT_EQ(list_folder(dir / "target"), std::vector<std::string>{});
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"in.bmp", "links", "target"}));
  }
}

// Links are followed to the kernel's depth of 40, and no further: a loop of
// links, like a chain one link too long, is an error and changes nothing.
TEST(Neighbour, LinksAreFollowedToTheKernelsDepth) {
  const Images images;
  const struct {
    const char* name;
    int chain;            // links from the output name to the file
    bool loop;            // the last link points back to the first
    const char* message;  // null: written
  } cases[] = {
      {"a chain of 40 links", 40, false, nullptr},
      {"a chain of 41 links", 41, false,
       "Error writing file: Too many levels of symbolic links\n"},
      {"a loop of links", 2, true,
       "Error writing file: Too many levels of symbolic links\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    for (int i = 1; i <= c.chain; ++i) {
      const std::string target = i < c.chain ? "link" + std::to_string(i + 1)
                                             : (c.loop ? "link1" : "image.bmp");
      ASSERT_EQ(
          symlink(target.c_str(), (dir / ("link" + std::to_string(i))).c_str()),
          0);
    }
    const std::vector<std::string> before = dir.entries();
    const RunResult result =
        run_recolor(recolor_args(dir / "image.bmp", dir / "link1"));
    expect_success_or_message(result, c.message, dir / "image.bmp", images);
    EXPECT_EQ(dir.entries(), before);
  }
}

// Flips `output` for ever by exchanging it with `own`: one name holds a file
// of his own, the other a link to `target`.
[[noreturn]] void flip_by_exchanges(const std::string& own,
                                    const std::string& output,
                                    const std::string& target) {
  const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd >= 0) {
    fchmod(fd, 0666);
    close(fd);
  }
  symlink(target.c_str(), output.c_str());
  for (;;) {
#if RECOLOR_SYSTEM_EXCHANGES
    renameat2(AT_FDCWD, own.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE);
#endif
  }
}

// Another user flips the output name, in a sticky shared folder, between a
// file of theirs and a link to the caller's private file, while every
// metadata call of the save is slowed down so that the flips land between
// them. Whatever each run sees, the caller's file keeps its bytes, owner and
// mode, and no temporary file is left.
TEST(Neighbour, ANameFlippedByAnotherUserNeverReachesTheCallersFile) {
  if (!is_root()) GTEST_SKIP() << "needs root to run as another user";
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  // He flips it by renaming a new file and a new link over it in turn, or by
  // exchanging the name with one of his own, so that his one file and his
  // one link take it in turn.
  for (const bool exchange : {false, true}) {
    SCOPED_TRACE(exchange ? "by exchanges" : "by renames");
    constexpr bool kCanExchange = RECOLOR_SYSTEM_EXCHANGES;
    if (exchange && !kCanExchange) {
      skip_case("by exchanges", "the system exchanges no names");
      continue;
    }
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    write_file(dir / "in.bmp", images.original);
    const Victim victim(dir / "victim.bmp");
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string output = shared + "/out.bmp";
    const std::string own = shared + "/own", planted = shared + "/planted";

    ProcessAsUser flipper(kOther, kOther, [&]() -> int {
      if (exchange) {
        flip_by_exchanges(own, output, victim.path);
      }
      for (;;) {
        const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) {
          fchmod(fd, 0666);
          close(fd);
        }
        rename(own.c_str(), output.c_str());
        symlink(victim.path.c_str(), planted.c_str());
        rename(planted.c_str(), output.c_str());
      }
    });
    // RECOLOR_FLIP_SAVES sets the number of saves, for a longer measurement.
    const char* saves = std::getenv("RECOLOR_FLIP_SAVES");
    const int runs = saves != nullptr ? std::atoi(saves) : 4;
    int replaced = 0;
    for (int run = 0; run < runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunOptions options;
      options.prefix =
          strace_prefix(dir / "strace.log",
                        "inject=openat,newfstatat,fstatat64,fstat,fstat64,"
                        "statx,faccessat,faccessat2,readlinkat,fstatfs,"
                        "fstatfs64,fchown,fchown32,fchmod:delay_exit=3000");
      const RunResult result =
          run_recolor(recolor_args(dir / "in.bmp", output), options);
      // The save either replaced the other user's file or refused; a
      // refusal is one line.
      if (result.exit_status != 0) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err.rfind("Error writing file: ", 0), 0u)
            << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
      } else {
        ++replaced;
      }
      victim.expect_untouched();
      EXPECT_FALSE(has_temporary_file(shared));
    }
    std::cout << runs << " saves, " << replaced << " replaced the name\n";
    flipper.stop();
    unlink((dir / "strace.log").c_str());
    victim.expect_untouched();
    EXPECT_FALSE(has_temporary_file(shared));
    if (exchange) {
      // His file and his link are where he keeps them, and nothing else.
      EXPECT_EQ(list_folder(shared),
                (std::vector<std::string>{"out.bmp", "own"}));
    }
  }
}

// The names of the save's temporary files in `folder`.
std::vector<std::string> temporary_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : list_folder(folder)) {
    if (name.rfind(".recolor-", 0) == 0) names.push_back(name);
  }
  return names;
}

// The output name is changed while the save waits at its sync, or in the
// rename itself (after its last look at the name), or another program
// renames a file of its own over the temporary name: the save fails, the
// new occupant of the name stays (the other program's file where it put it,
// and named), and nothing else is left.
TEST(Neighbour, ANameChangedDuringTheSaveIsNotReplaced) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  const Bytes other = {'o', 't', 'h', 'e', 'r'};
  const struct {
    const char* name;
    bool existing;  // the output exists before the save
    std::function<void(const TempDir&)> change;
    std::function<void(const TempDir&)> check;
    const char* message;      // followed by the temporary name, if one is left
    bool other_left = false;  // another program's file at a temporary name
  } cases[] = {
      {"replaced by another file", true,
       [&](const TempDir& dir) {
         write_file(dir / "other", other);
         rename((dir / "other").c_str(), (dir / "out.bmp").c_str());
       },
       [&](const TempDir& dir) {
         EXPECT_EQ(read_file(dir / "out.bmp"), other);
       },
       "Error writing file: Resource temporarily unavailable\n"},
      {"replaced by a FIFO", true,
       [](const TempDir& dir) {
         mkfifo((dir / "fifo").c_str(), 0600);
         rename((dir / "fifo").c_str(), (dir / "out.bmp").c_str());
       },
       [](const TempDir& dir) {
         EXPECT_TRUE(S_ISFIFO(stat_of(dir / "out.bmp").st_mode));
       },
       "Error writing file: Resource temporarily unavailable\n"},
      {"replaced by a folder", true,
       [](const TempDir& dir) {
         unlink((dir / "out.bmp").c_str());
         mkdir((dir / "out.bmp").c_str(), 0700);
       },
       [](const TempDir& dir) {
         EXPECT_TRUE(S_ISDIR(stat_of(dir / "out.bmp").st_mode));
       },
       "Error writing file: Resource temporarily unavailable\n"},
      {"removed", true,
       [](const TempDir& dir) { unlink((dir / "out.bmp").c_str()); },
       [](const TempDir& dir) { EXPECT_FALSE(file_exists(dir / "out.bmp")); },
       "Error writing file: Resource temporarily unavailable\n"},
      {"a new name taken", false,
       [&](const TempDir& dir) { write_file(dir / "out.bmp", other); },
       [&](const TempDir& dir) {
         EXPECT_EQ(read_file(dir / "out.bmp"), other);
       },
       "Error writing file: File exists\n"},
      {"the temporary file replaced by another program's", true,
       [&](const TempDir& dir) {
         const std::vector<std::string> names = temporary_files(dir.path());
         ASSERT_EQ(names.size(), 1u);
         write_file(dir / "other", other);
         rename((dir / "other").c_str(), (dir / names[0]).c_str());
       },
       [&](const TempDir& dir) {
         EXPECT_EQ(read_file(dir / "out.bmp"), images.original);
       },
       "Error writing file: Resource temporarily unavailable; another "
       "program's file is left as ",
       true},
  };
  // A change in the rename itself is caught only where the system can swap
  // two names in one step and have a rename refuse an existing name;
  // elsewhere the instant between the last look and the rename stays open.
  constexpr bool kCaughtInTheRename =
      RECOLOR_HAVE_RENAMEAT2 || RECOLOR_HAVE_RENAMEATX_NP;
  const struct {
    const char* name;
    const char* inject;
    bool at_rename;  // wait for the rename call, not the temporary file
    bool caught;     // the build catches a change at this moment
  } moments[] = {
      {"at the sync", "inject=fsync:delay_enter=400000:when=1", false, true},
      {"in the rename",
       "inject=rename,renameat,renameat2:delay_enter=400000:when=1", true,
       kCaughtInTheRename},
  };
  for (const auto& moment : moments) {
    if (!moment.caught) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + moment.name);
      TempDir dir;
      write_file(dir / "in.bmp", images.original);
      if (c.existing) write_file(dir / "out.bmp", images.original);
      TempDir logs;
      RunOptions options;
      options.prefix = strace_prefix(logs / "strace.log", moment.inject);
      RunResult result;
      std::thread save([&] {
        result =
            run_recolor(recolor_args(dir / "in.bmp", dir / "out.bmp"), options);
      });
      // The temporary file appears before the sync, which waits; strace
      // logs a call as it enters it, and the rename then waits.
      const auto reached = [&] {
        return moment.at_rename
                   ? read_text(logs / "strace.log").find("rename") !=
                         std::string::npos
                   : has_temporary_file(dir.path());
      };
      const auto give_up =
          std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!reached() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      c.change(dir);
      save.join();
      EXPECT_EQ(result.exit_status, 1);
      c.check(dir);
      const std::vector<std::string> left = temporary_files(dir.path());
      if (c.other_left) {
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(result.err, c.message + left[0] + "\n");
        EXPECT_EQ(read_file(dir / left[0]), other);
      } else {
        EXPECT_EQ(result.err, c.message);
        EXPECT_TRUE(left.empty());
      }
      EXPECT_EQ(read_file(dir / "in.bmp"), images.original);
    }
  }
}

// What `name` in `folder` holds (a link is not followed), or nothing when it
// cannot be read.
Bytes read_at(int folder, const char* name) {
  Bytes bytes;
  const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return bytes;
  uint8_t buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  close(fd);
  return bytes;
}

// What a save beside the other user's act leaves: its result and the
// temporary names left in the folder.
struct MoveAsideOutcome {
  RunResult result;
  std::vector<std::string> left;
  std::string out;  // the output's path
};

enum class Act { rename_over_aside, remove_new, link_at_temp };

// On a filesystem that will not rename over a name, in a folder that others
// may write, another user acts at one step of the save's move aside, every
// look at a name slowed down so that he acts between the save's calls. The
// save renames and removes none of his files, his victim file is
// untouched, and the save fails. Returns false (the test failed) when the
// other user did not act.
bool save_beside_the_move_aside(Act act, const TempDir& dir,
                                MoveAsideOutcome* outcome) {
  const Images images;
  const Bytes his = {'h', 'i', 's'};
  chmod(dir.path().c_str(), 0777);
  write_file(dir / "in.bmp", images.original);
  write_file(dir / "out.bmp", images.original);
  chmod((dir / "out.bmp").c_str(), 0644);
  const Victim victim(dir / "victim.bmp");
  ProcessAsUser neighbour(kOther, kOther, [&] {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      std::string aside, temp;
      for (const std::string& name : temporary_files(dir.path())) {
        (read_at(AT_FDCWD, (dir / name).c_str()) == images.original ? aside
                                                                    : temp) =
            name;
      }
      const bool new_in_place =
          read_at(AT_FDCWD, (dir / "out.bmp").c_str()) == images.painted;
      if (act == Act::rename_over_aside && new_in_place && !aside.empty()) {
        write_file(dir / "his", his);
        return rename((dir / "his").c_str(), (dir / aside).c_str()) ? 1 : 0;
      }
      if (act == Act::remove_new && new_in_place && !aside.empty()) {
        return unlink((dir / "out.bmp").c_str()) ? 1 : 0;
      }
      if (act == Act::link_at_temp && !aside.empty() && !temp.empty()) {
        symlink(victim.path.c_str(), (dir / "link").c_str());
        return rename((dir / "link").c_str(), (dir / temp).c_str()) ? 1 : 0;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 2;
  });
  TempDir logs;
  RunOptions options;
  options.prefix = strace_prefix(logs / "strace.log",
                                 "inject=newfstatat,fstatat64,statx:"
                                 "delay_enter=40000");
  for (const char* refusal : {"inject=renameat2:error=EINVAL",
                              "inject=rename,renameat:error=EEXIST:when=1"}) {
    options.prefix.push_back("-e");
    options.prefix.push_back(refusal);
  }
  outcome->out = dir / "out.bmp";
  outcome->result =
      run_recolor(recolor_args(dir / "in.bmp", outcome->out), options);
  const int acted = neighbour.wait();
  EXPECT_EQ(acted, 0) << "the other user did not act";
  victim.expect_untouched();
  EXPECT_EQ(outcome->result.exit_status, 1) << outcome->result.err;
  outcome->left = temporary_files(dir.path());
  return acted == 0;
}

// Why the tests of the move aside cannot run here, or "".
std::string beside_the_move_aside_missing() {
  if (!is_root()) return "needs root to run as another user";
  if (!have_strace()) return "strace is not installed";
  return "";
}

// He renames a file of his own over the old file's name aside once the new
// file is in place: his file stays where he put it, and the message says
// so.
TEST(Neighbour, HisFileRenamedOverTheOldFileAsideStaysAndIsNamed) {
  const std::string missing = beside_the_move_aside_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  MoveAsideOutcome outcome;
  if (!save_beside_the_move_aside(Act::rename_over_aside, dir, &outcome)) {
    return;
  }
  ASSERT_EQ(outcome.left.size(), 1u);
  EXPECT_EQ(read_file(dir / outcome.left[0]), (Bytes{'h', 'i', 's'}));
  EXPECT_EQ(outcome.result.err,
            "Error writing file: Resource temporarily unavailable; the "
            "new file is in place, another program's file is left as " +
                outcome.left[0] + "\n");
  EXPECT_EQ(read_file(outcome.out), Images().painted);
}

// He removes the new file once it is in place: the old file goes back.
TEST(Neighbour, TheNewFileRemovedBesideTheMoveAsideBringsTheOldOneBack) {
  const std::string missing = beside_the_move_aside_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  MoveAsideOutcome outcome;
  if (!save_beside_the_move_aside(Act::remove_new, dir, &outcome)) return;
  EXPECT_EQ(outcome.left.size(), 0u);
  EXPECT_EQ(outcome.result.err, "Error writing file: Input/output error\n");
  EXPECT_EQ(read_file(outcome.out), Images().original);
}

// He puts a link at the temporary name once the old file is aside: the old
// file goes back, and his link stays where he put it.
TEST(Neighbour, ALinkAtTheTemporaryNameBesideTheMoveAsideStays) {
  const std::string missing = beside_the_move_aside_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  MoveAsideOutcome outcome;
  if (!save_beside_the_move_aside(Act::link_at_temp, dir, &outcome)) return;
  ASSERT_EQ(outcome.left.size(), 1u);
  EXPECT_EQ(type_of(dir / outcome.left[0]),
            std::filesystem::file_type::symlink);
  EXPECT_EQ(outcome.result.err,
            "Error writing file: Resource temporarily unavailable; "
            "another program's file is left as " +
                outcome.left[0] + "\n");
  EXPECT_EQ(type_of(outcome.out), std::filesystem::file_type::regular);
  EXPECT_EQ(read_file(outcome.out), Images().original);
}

// A shell command succeeded, its output thrown away.
bool shell(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// Another user, who may not write the output (nor, in some cases, read it),
// tries to open the save's temporary file, and the output itself, all
// through the save, while each call that gives the new file the old one's
// owner, access list, attributes and mode is slowed down: at no moment may
// he open either for more than the old file lets him. The old file has a
// list of its own, or none in a folder whose default list the new file
// takes and must lose; its group is kept, or, for a saver who is not root,
// not. Run in every build that copies access lists, through its own calls.
TEST(Neighbour, TheNewFileIsNeverMoreOpenThanTheOld) {
  if (!is_root()) GTEST_SKIP() << "needs root to run as another user";
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  if (!RECOLOR_HAVE_LINUX_XATTR && !RECOLOR_HAVE_POSIX_ACL) {
    GTEST_SKIP() << "this build copies no access lists";
  }
  // The build copies user attributes too: the old file has one to copy.
  const bool attributes = RECOLOR_HAVE_LINUX_XATTR;
  if (!shell("setfacl --version") ||
      (attributes && !shell("setfattr --version"))) {
    GTEST_SKIP() << "setfacl and setfattr (acl, attr) are not installed";
  }
  const Images images;
  const struct {
    const char* name;
    const char* acl;             // given to the output, if any
    const char* folder_default;  // the folder's default list, if any
    uid_t owner;                 // the output's owner and group
    gid_t group;
    mode_t mode;       // the output's, before the save
    bool saver_other;  // the save is kOther's, who cannot keep the group
    uid_t uid;         // the prober, in group kOther
    bool may_read;
    mode_t mode_after;
  } cases[] = {
      {"a user that the list denies", "u:65534:---", "", 0, kOther, 0644, false,
       kOther, false, 0644},
      {"a group that the mask holds to reading", "g::rw,u:1234:r,m::r", "", 0,
       kOther, 0644, false, kOther - 1, true, 0644},
      {"another user, the list of the folder dropped", "", "u:1234:rwx", 0, 0,
       0644, false, kOther, true, 0644},
      {"the saver's group, the old group not kept", "", "u:1234:rwx", kOther, 0,
       0664, true, kOther - 1, true, 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    chmod(dir.path().c_str(), c.saver_other ? 0777 : 0755);
    RunOptions as_saver;
    if (c.saver_other) {
      const std::string cannot = run_as_other_user(dir, &as_saver);
      if (!cannot.empty()) {
        skip_case(c.name, cannot);
        continue;
      }
    }
    if (*c.folder_default != '\0' &&
        !shell("setfacl -d -m " + std::string(c.folder_default) + " " +
               dir.path())) {
      skip_case(c.name, "the temporary folder's filesystem keeps no lists");
      continue;
    }
    write_file(dir / "in.bmp", images.original);
    chmod((dir / "in.bmp").c_str(), 0644);
    const std::string output = dir / "image.bmp";
    write_file(output, images.original);
    ASSERT_TRUE(shell("setfacl -b " + output));
    ASSERT_EQ(chown(output.c_str(), c.owner, c.group), 0);
    chmod(output.c_str(), c.mode);
    if ((*c.acl != '\0' &&
         !shell("setfacl -m " + std::string(c.acl) + " " + output)) ||
        (attributes &&
         !shell("setfattr -n user.origin -v scanner " + output))) {
      GTEST_SKIP() << "the temporary folder's filesystem keeps no access "
                      "lists or user attributes";
    }
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    ProcessAsUser prober(c.uid, kOther, [&]() -> int {
      close(report[0]);
      // 't' for a temporary file found, 'r' or 'w' for a file opened for
      // reading or writing; each once, so that the pipe never fills.
      std::string told;
      const auto tell = [&](char what) {
        if (told.find(what) != std::string::npos) return;
        told += what;
        if (write(report[1], &what, 1) != 1) _exit(1);
      };
      for (;;) {
        std::vector<std::string> names = {"image.bmp"};
        for (const std::string& name : list_folder(dir.path())) {
          if (name.rfind(".recolor-", 0) == 0) {
            names.push_back(name);
            tell('t');
          }
        }
        for (const std::string& name : names) {
          const std::string path = dir / name;
          for (const int flags : {O_RDONLY, O_WRONLY}) {
            const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW);
            if (fd < 0) continue;
            close(fd);
            tell(flags == O_RDONLY ? 'r' : 'w');
          }
        }
      }
    });
    close(report[1]);
    TempDir logs;
    RunOptions options;
    options.prefix =
        strace_prefix(logs / "strace.log",
                      "inject=fchown,fchown32,fsetxattr,fremovexattr,fchmod:"
                      "delay_enter=100000:delay_exit=100000");
    options.prefix.insert(options.prefix.end(), as_saver.prefix.begin(),
                          as_saver.prefix.end());
    options.binary_in_prefix = as_saver.binary_in_prefix;
    const RunResult result =
        run_recolor(recolor_args(dir / "in.bmp", output), options);
    // A last look at the output as it now is.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    prober.stop();
    std::string seen;
    char buffer[4096];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) {
      seen.append(buffer, static_cast<size_t>(got));
    }
    close(report[0]);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(output), images.painted);
    EXPECT_NE(seen.find('t'), std::string::npos) << "never saw the file";
    EXPECT_EQ(seen.find('w'), std::string::npos) << "opened for writing";
    if (!c.may_read) {
      EXPECT_EQ(seen.find('r'), std::string::npos) << "opened for reading";
    }
    EXPECT_EQ(stat_of(output).st_mode & 07777, c.mode_after);
  }
}

// Another program changes the output's mode, or takes an entry out of its
// access list, after the save has copied them to the new file: while it
// copies them, or in the swap itself. The save does not put back what was
// taken away: it fails, and the output keeps its old bytes and the change.
TEST(Neighbour, AChangeOfModeOrListDuringTheSaveIsNotUndone) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  const bool lists = (RECOLOR_HAVE_LINUX_XATTR || RECOLOR_HAVE_POSIX_ACL) &&
                     shell("setfacl --version");
  const struct {
    const char* name;
    bool needs_list;
    std::function<void(const std::string&)> change;
    std::function<void(const std::string&)> check;
  } changes[] = {
      {"its mode narrowed", false,
       [](const std::string& path) { chmod(path.c_str(), 0600); },
       [](const std::string& path) {
         EXPECT_EQ(stat_of(path).st_mode & 07777, 0600u);
       }},
      {"an entry of its list removed", true,
       [](const std::string& path) { shell("setfacl -x u:1234 " + path); },
       [](const std::string& path) {
         EXPECT_FALSE(shell("getfacl -cp " + path + " | grep -q 1234"));
       }},
  };
  const struct {
    const char* name;
    const char* inject;
    const char* call;  // logged as the slowed-down call is entered
    bool caught;       // the build catches a change at this moment
  } moments[] = {
      {"while the owner is given", "inject=fchown,fchown32:delay_enter=400000",
       "fchown", true},
      {"in the swap", "inject=renameat2:delay_enter=400000:when=1", "rename",
       RECOLOR_HAVE_RENAMEAT2},
      // After the last look before the swap, which the filesystem refuses:
      // the rename over the name that follows looks again.
      {"as the swap is refused",
       "inject=renameat2:error=EINVAL:delay_enter=400000:when=1", "rename",
       RECOLOR_HAVE_RENAMEAT2},
  };
  for (const auto& moment : moments) {
    if (!moment.caught) continue;
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.name) + ", " + moment.name);
      TempDir dir;
      write_file(dir / "in.bmp", images.original);
      const std::string output = dir / "out.bmp";
      write_file(output, {'o', 'l', 'd'});
      chmod(output.c_str(), 0644);
      if (c.needs_list && (!lists || !shell("setfacl -m u:1234:r " + output))) {
        skip_case(c.name, "no access lists here");
        continue;
      }
      TempDir logs;
      RunOptions options;
      options.prefix = strace_prefix(logs / "strace.log", moment.inject);
      RunResult result;
      std::thread save([&] {
        result = run_recolor(recolor_args(dir / "in.bmp", output), options);
      });
      const auto give_up =
          std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (read_text(logs / "strace.log").find(moment.call) ==
                 std::string::npos &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      c.change(output);
      save.join();
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_EQ(result.err,
                "Error writing file: Resource temporarily unavailable\n");
      EXPECT_EQ(read_file(output), (Bytes{'o', 'l', 'd'}));
      c.check(output);
      EXPECT_FALSE(has_temporary_file(dir.path()));
    }
  }
}

// The signals below that not every system has, or 0 where it lacks one;
// and the real-time signals, from the first, where it has them.
#if RECOLOR_HAVE_SIGPOLL
constexpr int kSigPoll = SIGPOLL;
#else
constexpr int kSigPoll = 0;
#endif
#if RECOLOR_HAVE_SIGPWR
constexpr int kSigPwr = SIGPWR;
#else
constexpr int kSigPwr = 0;
#endif
int first_real_time_signal() {
#if RECOLOR_HAVE_SIGRTMIN
  return SIGRTMIN;
#else
  return 0;
#endif
}
int real_time_signal(int number) {
  return first_real_time_signal() == 0 ? 0 : first_real_time_signal() + number;
}

// A signal sent to the save at the entry of one of its system calls.
struct SignalCase {
  const char* name;
  int signal_number;
  const char* call;         // the system call at whose entry it arrives
  const char* shell_setup;  // run before the command, in its shell
};

// Sends each case's signal to a save in place; the signal ends it, or, where
// the caller ignored it, the save completes. Either way the folder holds
// the image alone after.
void expect_signals(const std::vector<SignalCase>& cases, bool ignored) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signal_number == 0) {
      skip_case(c.name, "the system has no such signal");
      continue;
    }
    if (!tool_emulator().empty() && first_real_time_signal() != 0 &&
        c.signal_number >= first_real_time_signal()) {
      skip_case(c.name, "qemu-user renumbers the real-time signals");
      continue;
    }
    TempDir dir;
    write_file(dir / "image.bmp", images.original);
    TempDir logs;
    RunOptions options;
    options.prefix = strace_prefix(
        logs / "strace.log",
        std::string("inject=") + c.call +
            ":signal=" + std::to_string(c.signal_number) + ":when=1",
        c.shell_setup);
    const RunResult result = run_recolor(
        recolor_args(dir / "image.bmp", dir / "image.bmp"), options);
    if (ignored) {
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(read_file(dir / "image.bmp"), images.painted);
    } else {
      // strace ends itself by the signal that ended the command.
      EXPECT_EQ(result.signal, c.signal_number) << result.err;
      EXPECT_EQ(read_file(dir / "image.bmp"), images.original);
    }
    EXPECT_EQ(list_folder(dir.path()), std::vector<std::string>{"image.bmp"});
  }
}

// A signal that ends the process arrives while the save writes, waits at
// its sync, or gives the new file its owner or mode: the original stays, the
// temporary file goes, and the process ends by that signal.
TEST(Neighbour, EverySignalThatEndsTheSaveRemovesItsTemporaryFile) {
  expect_signals(
      {
          {"SIGHUP", SIGHUP, "fsync", ""},
          {"SIGINT", SIGINT, "fsync", ""},
          {"SIGQUIT", SIGQUIT, "fsync", ""},
          {"SIGTERM", SIGTERM, "fsync", ""},
          {"SIGUSR1", SIGUSR1, "fsync", ""},
          {"SIGUSR2", SIGUSR2, "fsync", ""},
          {"SIGALRM", SIGALRM, "fsync", ""},
          {"SIGXCPU", SIGXCPU, "fsync", ""},
          {"SIGVTALRM", SIGVTALRM, "fsync", ""},
          {"SIGPROF", SIGPROF, "fsync", ""},
          {"SIGPOLL", kSigPoll, "fsync", ""},
          {"SIGPWR", kSigPwr, "fsync", ""},
          {"a real-time signal", real_time_signal(2), "fsync", ""},
          {"SIGINT as the bytes are written", SIGINT, "write", ""},
          {"SIGINT as the new file is given the owner", SIGINT,
           "fchown,fchown32", ""},
          {"SIGTERM as the new file is given its mode", SIGTERM, "fchmod", ""},
      },
      false);
}

// A signal that the caller ignored stays ignored, and the save completes.
TEST(Neighbour, ASignalTheCallerIgnoredStaysIgnored) {
  expect_signals(
      {
          {"SIGUSR1 ignored by the caller", SIGUSR1, "fsync", "trap '' USR1;"},
          {"SIGHUP ignored by the caller", SIGHUP, "fsync", "trap '' HUP;"},
      },
      true);
}

// A signal that ends the save arrives after another program renamed a file
// of its own over the save's temporary name: that file is not the save's
// to remove, and stays.
TEST(Neighbour, ASignalRemovesNoFileRenamedOverTheTemporaryName) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed";
  const Images images;
  const Bytes other = {'o', 't', 'h', 'e', 'r'};
  TempDir dir;
  write_file(dir / "out.bmp", images.original);
  TempDir logs;
  RunOptions options;
  options.prefix = strace_prefix(logs / "strace.log",
                                 "inject=fsync:delay_enter=400000:when=1");
  RunResult result;
  std::thread save([&] {
    result =
        run_recolor(recolor_args(dir / "out.bmp", dir / "out.bmp"), options);
  });
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_text(logs / "strace.log").find("fsync") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::vector<std::string> names = temporary_files(dir.path());
  ASSERT_EQ(names.size(), 1u);
  write_file(dir / "other", other);
  rename((dir / "other").c_str(), (dir / names[0]).c_str());
  // The save's process is the one that the trace's lines begin with.
  const pid_t saver =
      static_cast<pid_t>(std::atol(read_text(logs / "strace.log").c_str()));
  ASSERT_GT(saver, 0);
  kill(saver, SIGTERM);
  save.join();
  EXPECT_EQ(result.signal, SIGTERM) << result.err;
  EXPECT_EQ(read_file(dir / "out.bmp"), images.original);
  ASSERT_TRUE(file_exists(dir / names[0]));
  EXPECT_EQ(read_file(dir / names[0]), other);
}

// Removes everything in the folder `fd` and closes it; nftw cannot walk a
// tree deeper than PATH_MAX.
void remove_under(int fd) {
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const std::string& name : names) {
    const int sub =
        openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (sub >= 0) {
      remove_under(sub);
      unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(fd, name.c_str(), 0);
    }
  }
  closedir(folder);
}

void write_at(int folder, const char* name, const Bytes& bytes) {
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
}

// The save builds no path of its own from the one it is given, so it takes
// any path the system takes: one of 4094 bytes, the longest there is, to a
// new file and over one.
TEST(Neighbour, PathsOfAnyLengthTheSystemTakes) {
  const Images images;
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "4094-byte path over a file"
                          : "4094-byte path to a new file");
    TempDir dir;
    write_file(dir / "in.bmp", images.original);
    std::string folder = dir.path();
    while (4094 - folder.size() - 1 > 255) {
      folder += "/" + std::string(200, 'd');
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
    }
    std::string name(4094 - folder.size() - 1 - 4, 'o');
    name += ".bmp";
    const std::string output = folder + "/" + name;
    ASSERT_EQ(output.size(), 4094u);
    if (existing) {
      write_file(output, {'o', 'l', 'd'});
      chmod(output.c_str(), 0604);
    }
    const RunResult result = run_recolor(recolor_args(dir / "in.bmp", output));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(output), images.painted);
    EXPECT_EQ(stat_of(output).st_mode & 07777, existing ? 0604u : 0644u);
    EXPECT_EQ(list_folder(folder), std::vector<std::string>{name});
  }
}

// Nor does it build one from a relative name: a link named in a folder that
// lies deeper than PATH_MAX is followed there.
TEST(Neighbour, ALinkInAFolderDeeperThanPathMaxIsFollowed) {
  const Images images;
  TempDir dir;
  write_file(dir / "in.bmp", images.original);
  const int top = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  int deep = dup(top);
  std::string deep_path = dir.path();
  const std::string part(200, 'd');
  while (deep_path.size() <= 5000) {
    ASSERT_EQ(mkdirat(deep, part.c_str(), 0700), 0) << std::strerror(errno);
    const int next = openat(deep, part.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(deep);
    deep = next;
    deep_path += "/" + part;
  }
  write_at(deep, "image.bmp", images.original);
  ASSERT_EQ(symlinkat("image.bmp", deep, "link.bmp"), 0);
  RunOptions options;
  options.working_directory = deep_path;
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", "link.bmp"), options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_at(deep, "image.bmp"), images.painted);
  struct stat link = {};
  EXPECT_EQ(fstatat(deep, "link.bmp", &link, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  close(deep);
  remove_under(top);
}

// /dev/stdout is a link into the process filesystem, whose links stand for
// open files rather than paths: standard output sent to a file gets that
// file replaced in its own folder, as any regular output is.
TEST(Neighbour, StandardOutputSentToAFileIsReplacedInItsFolder) {
  const Images images;
  TempDir dir;
  write_file(dir / "in.bmp", images.original);
  const RunResult result =
      run_recolor(recolor_args(dir / "in.bmp", "/dev/stdout"));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), images.painted);
}

// Under a file-size limit of 0 with standard error sent to a file, even the
// message cannot be written: a failure still ends with status 1, not with
// the signal for the limit.
TEST(Neighbour, FailuresPastAFileSizeLimitEndWithStatusOne) {
  const Images images;
  TempDir dir;
  write_file(dir / "in.bmp", images.original);
  write_file(dir / "text.bmp", {'h', 'e', 'l', 'l', 'o'});
  const struct {
    const char* name;
    Args args;
  } cases[] = {
      {"usage", {dir / "in.bmp"}},
      {"input missing", recolor_args(dir / "missing.bmp", dir / "out.bmp")},
      {"not a BMP file", recolor_args(dir / "text.bmp", dir / "out.bmp")},
      {"output too large", recolor_args(dir / "in.bmp", dir / "out.bmp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.file_size_limit = 0;
    const RunResult result = run_recolor(c.args, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(file_exists(dir / "out.bmp"));
    EXPECT_FALSE(has_temporary_file(dir.path()));
  }
}

}  // namespace
