#include "start/claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "start/scratch_test.h"

namespace {

class ClaimTest : public Scratch<> {
 protected:
  // A "file", a "hard" linked one, a "folder" with resolv.conf in it, or a
  // "link", at `name`.
  static bool plant(const char *name, const std::string &made, mode_t mode) {
    if (made == "folder")
      return mkdir(name, mode) == 0 && chmod(name, mode) == 0 &&
             close(creat((std::string(name) + "/resolv.conf").c_str(), 0644)) == 0;
    if (made == "link") return symlink("/etc/passwd", name) == 0;
    return close(creat(name, mode)) == 0 && (made != "hard" || link(name, "kept") == 0);
  }
};

// What a killed writer or claim leaves beside "resolv.conf" goes; what is
// not its (others may write it, more names, another name) stays.
TEST_F(ClaimTest, SweepTakesOnlyWhatAWriterLeft) {
  const struct {
    const char *name;
    const char *made;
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
  for (const auto &row : rows) ASSERT_TRUE(plant(row.name, row.made, row.mode)) << row.name;
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  claim_sweep(dir, "resolv.conf");
  close(dir);
  for (const auto &row : rows) {
    struct stat st;
    EXPECT_EQ(lstat(row.name, &st) != 0, row.swept) << row.name;
  }
}

}  // namespace
