#include "start/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "start/scratch_test.h"

namespace {

// Folders and files in the test's folder.
class WalkTest : public Scratch<> {
 protected:
  static void folder(const char *name, mode_t mode) {
    ASSERT_EQ(mkdir(name, 0700), 0);
    ASSERT_EQ(chmod(name, mode), 0);
  }
  // Whether walk_path opens `path`, and walk_folder takes it as ours.
  static bool opens(const char *path, bool ours = false) {
    int fd = ours ? walk_folder(path, false) : walk_path(path, false, false);
    if (fd >= 0) close(fd);
    return fd >= 0;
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
    EXPECT_EQ(opens("f", true), c.mode == 0755);
    std::filesystem::remove_all("f");
  }
}

// Another name of a file of ours counts only where others can write its
// folder: there, it may be theirs, aimed at a file of ours. Never a file
// others can write, nor another's.
class WalkFile : public WalkTest, public testing::WithParamInterface<mode_t> {
 protected:
  // Whether walk_file opens f/file as `owner`'s.
  static bool opens_file(uid_t owner) {
    int dir = walk_path("f", false, false);
    int fd = dir < 0 ? -1 : walk_file(dir, "file", O_RDONLY, 0, owner);
    if (fd >= 0) close(fd);
    if (dir >= 0) close(dir);
    return fd >= 0;
  }
};

TEST_P(WalkFile, OtherNamesCountOnlyInFoldersOthersWrite) {
  folder("f", GetParam());
  ASSERT_EQ(close(open("f/file", O_CREAT | O_WRONLY, 0644)), 0);
  EXPECT_TRUE(opens_file(geteuid()));
  ASSERT_EQ(link("f/file", "elsewhere"), 0);
  EXPECT_EQ(opens_file(geteuid()), GetParam() == 0755);
  ASSERT_EQ(unlink("elsewhere"), 0);
  EXPECT_FALSE(opens_file(geteuid() + 1));
  ASSERT_EQ(chmod("f/file", 0666), 0);
  EXPECT_FALSE(opens_file(geteuid()));
}
INSTANTIATE_TEST_SUITE_P(Walk, WalkFile, testing::Values(0755, 01777));

TEST_F(WalkTest, ListsEveryName) {
  std::set<std::string> want = {".", ".."};
  folder("f", 0755);
  for (int i = 0; i < 300; ++i) {
    std::string name = "f/a-longer-name-than-most-" + std::to_string(i);
    ASSERT_EQ(close(open(name.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    want.insert(name.substr(2));
  }
  int dir = open("f", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  WalkList list = {};
  std::set<std::string> got;
  for (const char *name; (name = walk_list(dir, &list)) != nullptr;) got.insert(name);
  close(dir);
  EXPECT_EQ(got, want);
}

}  // namespace
