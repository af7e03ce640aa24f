#include "start/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "start/say.h"
#include "start/scratch_test.h"

namespace {

// Folders and files in the test's folder.
class WalkTest : public Scratch<> {
 protected:
  static void folder(const char *name, mode_t mode) {
    ASSERT_EQ(mkdir(name, 0700), 0);
    ASSERT_EQ(chmod(name, mode), 0);
  }
  // Whether walk_way opens `path` (with WALK_OURS as walk_open checks it).
  static bool opens(const char *path, int how = 0) {
    char way[WALK_MAX];
    (void)snprintf(way, sizeof way, "%s", path);
    int fd = walk_way(way, how);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  static bool opens_file(const char *path, const char *file, int how = 0) {
    int fd = walk_open(path, how, file, O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
  // The names in `dir`, sorted, the random part of a claimed one as HEX.
  static std::string names(const char *dir) {
    std::set<std::string> sorted;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      size_t dot = name.rfind('.');
      if (name[0] == '.' && dot != 0 && name.size() - dot == 17) name.resize(dot), name += ".HEX";
      sorted.insert(name);
    }
    std::string all;
    for (const std::string &name : sorted) all += name + " ";
    return all;
  }
};

// A folder others can write, by group or by all, is passed on the way only
// when sticky, and is never ours to use.
TEST_F(WalkTest, FoldersOthersCanWrite) {
  const struct {
    mode_t mode;
    bool way;
  } cases[] = {{0755, true},  {0775, false}, {0757, false},
               {0777, false}, {01777, true}, {01775, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    folder("f", c.mode);
    folder("f/in", 0755);
    EXPECT_EQ(opens("f/in"), c.way);
    EXPECT_EQ(opens_file("f", "x", WALK_OURS | WALK_CREATE), false);
    ASSERT_EQ(close(open("f/x", O_CREAT | O_WRONLY, 0644)), 0);
    EXPECT_EQ(opens_file("f", "x", WALK_OURS), c.mode == 0755);
    std::filesystem::remove_all("f");
  }
}

// Another name of a file of ours counts only where others can write its
// folder: there, it may be theirs, aimed at a file of ours. Never a file
// others can write.
class WalkFile : public WalkTest, public testing::WithParamInterface<mode_t> {};

TEST_P(WalkFile, OtherNamesCountOnlyInFoldersOthersWrite) {
  folder("f", GetParam());
  ASSERT_EQ(close(open("f/file", O_CREAT | O_WRONLY, 0644)), 0);
  EXPECT_TRUE(opens_file("f", "file"));
  ASSERT_EQ(link("f/file", "elsewhere"), 0);
  EXPECT_EQ(opens_file("f", "file"), GetParam() == 0755);
  ASSERT_EQ(unlink("elsewhere"), 0);
  ASSERT_EQ(chmod("f/file", 0666), 0);
  EXPECT_FALSE(opens_file("f", "file"));
}
INSTANTIATE_TEST_SUITE_P(Walk, WalkFile, testing::Values(0755, 01777));

// Links of ours are followed from their own folders, 16 in all at most: a
// 17th, or a loop, ends the walk. (Absolute ones: the rows, where "/" is
// the machine's, not qemu-user's sysroot.)
TEST_F(WalkTest, SixteenLinksAtMost) {
  folder("to", 0755);
  int made = symlink("to", "l0") | symlink("loop", "loop");
  for (int i = 1; i <= 16; ++i)
    made |= symlink(("l" + std::to_string(i - 1)).c_str(), ("l" + std::to_string(i)).c_str());
  ASSERT_EQ(made, 0);
  EXPECT_TRUE(opens("l15/."));
  EXPECT_FALSE(opens("l16/."));
  EXPECT_FALSE(opens("loop/x"));
}

// The way's last name: made where missing, a link there followed only with
// WALK_FOLLOW; with `last`, given back unentered, a link there followed
// once, and the way as walked, each link spliced in, for a line.
TEST_F(WalkTest, LastNameMadeOrFollowedOnce) {
  EXPECT_FALSE(opens("new"));
  EXPECT_TRUE(opens("new", WALK_CREATE));
  struct stat st;
  ASSERT_EQ(stat("new", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
  ASSERT_EQ(symlink("new", "link"), 0);
  EXPECT_FALSE(opens("link"));
  EXPECT_TRUE(opens("link", WALK_FOLLOW));
  ASSERT_EQ(symlink("../link/b", "new/a"), 0);
  ASSERT_EQ(symlink("c", "new/b"), 0);
  char way[WALK_MAX] = "new/a";
  char *last = nullptr;
  int dir = walk_way(way, WALK_FOLLOW, &last);
  ASSERT_GE(dir, 0);
  close(dir);
  EXPECT_STREQ(way, "new/../new/b");  // b, itself a link, not followed
  EXPECT_STREQ(last, "b");
}

// What stands where a folder of ours must be, in a sticky folder of ours:
// swapped out for a folder of ours, kept at .NAME.HEX for its owner, said.
// The way on is made. Nothing of theirs is ever removed. (Another's link
// where the test may chown one, else a FIFO: a link of ours is followed.)
class WalkClaim : public WalkTest, public testing::WithParamInterface<int> {
 protected:
  static int plant(int kind) {
    if (kind == 0)
      return symlink("../elsewhere", "tmp/d") == 0 && lchown("tmp/d", 65534, 65534) == 0
                 ? 0
                 : unlink("tmp/d") | mkfifo("tmp/d", 0600);
    if (kind == 1) return close(open("tmp/d", O_CREAT | O_WRONLY, 0600));
    return mkdir("tmp/d", 0755) | chmod("tmp/d", 0777) | close(open("tmp/d/x", O_CREAT, 0600));
  }
  // tmp/d/e/lock opened as the lock is, and closed; what was said.
  static std::string lock_said() {
    int err = dup(2);
    int file = open("err", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    dup2(file, 2);
    int fd =
        walk_open("tmp/d/e", WALK_CREATE | WALK_CLAIM | WALK_OURS, "lock", O_RDWR | O_CREAT, 0600);
    say_flush();
    dup2(err, 2);
    close(err);
    char line[512];
    ssize_t n = fd < 0 ? 0 : pread(file, line, sizeof line - 1, 0);
    close(file);
    if (fd >= 0) close(fd);
    return fd < 0 ? "not opened" : std::string(line, n > 0 ? static_cast<size_t>(n) : 0);
  }
};

TEST_P(WalkClaim, TheirsMovedAsideOursMade) {
  folder("tmp", 01777);
  folder("elsewhere", 0755);
  ASSERT_EQ(plant(GetParam()), 0);
  std::string said = lock_said();
  EXPECT_EQ(names("tmp"), ".d.HEX d ");
  EXPECT_EQ(names("tmp/d/e"), "lock ");
  EXPECT_TRUE(std::filesystem::is_empty("elsewhere"));
  EXPECT_EQ(said.substr(0, said.find(".d.") + 3),
            "kelvorn-start: tmp/d was not root's to use: moved aside to .d.");
  EXPECT_EQ(said.size(), said.find(".d.") + 3 + 16 + 1);
}
INSTANTIATE_TEST_SUITE_P(Walk, WalkClaim, testing::Values(0, 1, 2));

// Only in a sticky folder of ours: elsewhere nothing is moved.
TEST_F(WalkTest, ClaimsOnlyInStickyFolders) {
  folder("tmp", 0755);
  ASSERT_EQ(symlink("../elsewhere", "tmp/d"), 0);
  char way[WALK_MAX] = "tmp/d";
  int dir = open("tmp", O_RDONLY | O_DIRECTORY);
  EXPECT_FALSE(walk_claim(dir, "", way, way + 4));
  close(dir);
  EXPECT_EQ(names("tmp"), "d ");
}

}  // namespace
