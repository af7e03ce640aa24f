#include "start/claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "start/scratch_test.h"

namespace {

using ClaimTest = Scratch<>;

// What a killed writer or claim leaves beside "resolv.conf" goes; what is
// not its (others may write it, more names, another name) stays.
TEST_F(ClaimTest, SweepTakesOnlyWhatAWriterLeft) {
  const struct {
    const char *name;
    const char *made;  // "file", "folder" (with resolv.conf in it), or "link"
    mode_t mode;
    bool swept;
  } rows[] = {
      {".resolv.conf.0123456789abcdef", "file", 0644, true},
      {".resolv.conf.00000000000000ff", "folder", 0700, true},
      {".resolv.conf.0000000000000001", "folder", 0777, false},
      {".resolv.conf.0000000000000002", "link", 0644, false},
      {".resolv.conf.0000000000000003", "hard", 0644, false},
      {".resolv.conf.000000000000000G", "file", 0644, false},
      {".resolv.conf.000000000000000", "file", 0644, false},
      {".resolv.d.0000000000000004", "file", 0644, false},
      {"resolv.conf.0000000000000005", "file", 0644, false},
  };
  for (const auto &row : rows) {
    std::string made = row.made;
    if (made == "folder") {
      ASSERT_EQ(mkdir(row.name, row.mode), 0);
      ASSERT_EQ(chmod(row.name, row.mode), 0);
      ASSERT_EQ(close(creat((std::string(row.name) + "/resolv.conf").c_str(), 0644)), 0);
    } else if (made == "link") {
      ASSERT_EQ(symlink("/etc/passwd", row.name), 0);
    } else {
      ASSERT_EQ(close(creat(row.name, row.mode)), 0);
      if (made == "hard") {
        ASSERT_EQ(link(row.name, "kept"), 0);
      }
    }
  }
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  claim_sweep(dir, "resolv.conf");
  close(dir);
  for (const auto &row : rows) {
    struct stat st;
    EXPECT_EQ(lstat(row.name, &st) != 0, row.swept) << row.name;
  }
}

}  // namespace
