#include "start/resolv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "start/scratch_test.h"

namespace {

// resolv.conf in the test's folder; what is said goes to a file.
class ResolvTest : public Scratch<> {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_EQ(mkdir("etc", 0755), 0);
    int err = open("err", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    ASSERT_EQ(dup2(err, 2), 2);
    close(err);
  }
  void TearDown() override {
    EXPECT_EQ(dup2(stderr_, 2), 2);
    close(stderr_);
    Scratch::TearDown();
  }
  static std::string read(const char *path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // What is in `folder` but the test's own files, sorted.
  static std::string names(const char *folder) {
    std::set<std::string> sorted;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename() != "err") sorted.insert(entry.path().filename().string());
    std::string all;
    for (const std::string &name : sorted) all += name + " ";
    return all;
  }
  // resolv.conf at `path` with one name server; true when written.
  static bool write(const char *path, const std::string &server) {
    char *servers[] = {const_cast<char *>(server.c_str())};
    return resolv_conf("", servers, 1, path) == 0;
  }
  // A folder `name` in etc/ of `mode`, a resolv.conf in it, as a killed
  // writer leaves one.
  static void plant(const char *name, mode_t mode) {
    std::string folder = std::string("etc/") + name;
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(close(open((folder + "/resolv.conf").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    // Another's where the test may chown (not as root of a namespace).
    if (mode == 0 && chown(folder.c_str(), 65534, 65534) == 0) return;
    ASSERT_EQ(chmod(folder.c_str(), mode == 0 ? 0770 : mode), 0);
  }
  static mode_t mode(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 ? st.st_mode & 07777 : 0;
  }
  int stderr_ = dup(2);
};

// The lease's values checked, each one dropped said; the file replaced
// whole, 0644 whatever it was.
TEST_F(ResolvTest, LeaseWrittenItsBadValuesDropped) {
  ASSERT_EQ(close(open("etc/resolv.conf", O_CREAT | O_WRONLY, 0666)), 0);
  ASSERT_EQ(chmod("etc/resolv.conf", 0666), 0);
  char *servers[] = {const_cast<char *>("192.0.2.53"), const_cast<char *>("010.1.2.3"),
                     const_cast<char *>("198.51.100.53")};
  EXPECT_EQ(resolv_conf("wan.test", servers, 3, "etc/resolv.conf"), 0);
  EXPECT_EQ(read("etc/resolv.conf"),
            "search wan.test\nnameserver 192.0.2.53\nnameserver 198.51.100.53\n");
  EXPECT_EQ(mode("etc/resolv.conf"), 0644U);
  EXPECT_EQ(resolv_conf("a..b", servers, 1, "etc/resolv.conf"), 0);
  EXPECT_EQ(read("etc/resolv.conf"), "nameserver 192.0.2.53\n");
  // No server left: nothing written.
  EXPECT_EQ(resolv_conf("", servers + 1, 1, "etc/resolv.conf"), 1);
  EXPECT_EQ(read("etc/resolv.conf"), "nameserver 192.0.2.53\n");
  EXPECT_EQ(names("etc"), "resolv.conf ");
  EXPECT_EQ(read("err"),
            "kelvorn-start: a name server of the lease is not an IPv4 address: dropped\n"
            "kelvorn-start: the lease's domain is not a DNS name: dropped\n"
            "kelvorn-start: a name server of the lease is not an IPv4 address: dropped\n");
}

// Our link at the name is followed, relative to its folder, and the folders
// missing on its way are made; a link planted at its target is replaced,
// never followed.
TEST_F(ResolvTest, RenamedOverAPlantedLink) {
  ASSERT_EQ(symlink("../run/a/b/resolv.conf", "etc/resolv.conf"), 0);
  EXPECT_TRUE(write("etc/resolv.conf", "192.0.2.53"));
  EXPECT_EQ(read("run/a/b/resolv.conf"), "nameserver 192.0.2.53\n");
  EXPECT_EQ(mode("run/a"), 0755U);
  ASSERT_EQ(close(open("secret", O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(unlink("run/a/b/resolv.conf"), 0);
  ASSERT_EQ(symlink("../../../secret", "run/a/b/resolv.conf"), 0);
  EXPECT_TRUE(write("etc/resolv.conf", "192.0.2.54"));
  EXPECT_EQ(read("run/a/b/resolv.conf"), "nameserver 192.0.2.54\n");
  EXPECT_EQ(mode("run/a/b/resolv.conf"), 0644U);
  EXPECT_EQ(read("secret"), "");
  EXPECT_EQ(names("run/a/b"), "resolv.conf ");
  EXPECT_EQ(read("err"), "");
}

// Refused, said in one line naming the path, nothing of ours left: a
// directory at the name, a folder others can write on the way.
TEST_F(ResolvTest, RefusedSaidAndNothingLeft) {
  ASSERT_EQ(mkdir("etc/resolv.conf", 0755), 0);
  EXPECT_FALSE(write("etc/resolv.conf", "192.0.2.53"));
  EXPECT_EQ(names("etc"), "resolv.conf ");
  EXPECT_EQ(names("etc/resolv.conf"), "");
  ASSERT_EQ(mkdir("tmp", 0777), 0);
  ASSERT_EQ(chmod("tmp", 0777), 0);
  EXPECT_FALSE(write("tmp/d/resolv.conf", "192.0.2.53"));
  EXPECT_EQ(names("tmp"), "");
  EXPECT_EQ(read("err"),
            "kelvorn-start: etc/resolv.conf is not a file of root's that can be written: the "
            "lease's name servers are not written\n"
            "kelvorn-start: tmp/d is not root's, others may write it, or it cannot be made: the "
            "lease's name servers are not written\n");
}

// A killed writer's folder beside the name, and the file in it, is
// removed, and so is its file of that name; a folder others may write (or
// another's), a link, a file with two names, and other names stay.
TEST_F(ResolvTest, KilledWritersFolderRemoved) {
  const struct {
    const char *name;
    mode_t mode;  // 0: another's where the test may chown, else its group's to write
  } planted[] = {{".resolv.conf.0123456789abcdef", 0700}, {".resolv.conf.1111111111111111", 0777},
                 {".resolv.conf.3333333333333333", 0},    {".resolv.conf.0123456789abcde", 0700},
                 {".resolv.conf.0123456789abcdeF", 0700}, {".hosts.0123456789abcdef", 0700}};
  for (const auto &folder : planted) plant(folder.name, folder.mode);
  for (const char *file : {".resolv.conf.2222222222222222", ".resolv.conf.5555555555555555",
                           "resolv.conf.6666666666666666"})
    close(open((std::string("etc/") + file).c_str(), O_CREAT | O_WRONLY, 0644));
  // Each planted name is in the list below: a miss shows there.
  (void)link("etc/.resolv.conf.5555555555555555", "etc/kept");
  (void)symlink("/etc/passwd", "etc/.resolv.conf.4444444444444444");
  EXPECT_TRUE(write("etc/resolv.conf", "192.0.2.53"));
  EXPECT_EQ(names("etc"),
            ".hosts.0123456789abcdef .resolv.conf.0123456789abcde .resolv.conf.0123456789abcdeF "
            ".resolv.conf.1111111111111111 .resolv.conf.3333333333333333 "
            ".resolv.conf.4444444444444444 .resolv.conf.5555555555555555 kept resolv.conf "
            "resolv.conf.6666666666666666 ");
  EXPECT_EQ(read("err"), "");
}

}  // namespace
