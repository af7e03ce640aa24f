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
#include <vector>

#include "start/scratch_test.h"

namespace {

const char kDropped[] =
    "kelvorn-start: a name server of the lease is not an IPv4 address, or does not fit: "
    "dropped\n";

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
  // What is in `folder` but the test's own files, sorted, the random part
  // of a name beside another as HEX.
  static std::string names(const char *folder) {
    std::set<std::string> sorted;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name == "err") continue;
      size_t dot = name.rfind('.');
      if (name[0] == '.' && dot != std::string::npos && name.size() - dot == 17)
        name.resize(dot), name += ".HEX";
      sorted.insert(name);
    }
    std::string all;
    for (const std::string &name : sorted) all += name + " ";
    return all;
  }
  // resolv.conf at `path` with the name servers `servers`; true when written.
  static bool write(const char *path, const std::vector<const char *> &servers,
                    const char *domain = "") {
    return resolv_conf(domain, const_cast<char *const *>(servers.data()),
                       static_cast<int>(servers.size()), path) == 0;
  }
  // The text for `domain` and one `server`, in `room` bytes; "none" if none.
  static std::string made(const std::string &domain, const char *server, size_t room = 2048) {
    std::vector<char> out(room);
    char *servers[] = {const_cast<char *>(server)};
    return resolv_text(domain.c_str(), servers, 1, out.data(), room) ? out.data() : "none";
  }
  // What was said, the random part of each name beside another as HEX.
  static std::string said() {
    std::string said = read("err");
    for (size_t at = 0; (at = said.find(".resolv.conf.", at)) != std::string::npos; at += 16)
      said.replace(at, 13 + 16, ".resolv.conf.HEX");
    return said;
  }
  static mode_t mode(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 ? st.st_mode & 07777 : 0;
  }
  int stderr_ = dup(2);
};

// Quads without leading zeros (ifconfig reads 010 as octal).
TEST_F(ResolvTest, ServersChecked) {
  for (const char *good : {"0.0.0.0", "192.0.2.53", "255.255.255.255", "10.0.0.1", "1.20.100.0"})
    EXPECT_EQ(made("", good), std::string("nameserver ") + good + "\n");
  for (const char *bad : {"", "1.2.3", "1.2.3.4.5", "010.1.2.3", "1.2.3.04", "00.1.2.3",
                          "256.1.1.1", "1.2.3.1000", "1.2.3.4 ", " 1.2.3.4", "1..2.3", ".1.2.3",
                          "1.2.3.", "1.2.3.4\n", "*", "0x1.2.3.4", "1.2.3.-4", "1.2.3.4/24"})
    EXPECT_EQ(made("", bad), "none") << bad;
  // What does not fit is dropped too.
  EXPECT_EQ(made("", "192.0.2.53", 28), "nameserver 192.0.2.53\n");
  EXPECT_EQ(made("", "192.0.2.53", 27), "none");
}

// A domain of DNS labels, 253 bytes at most (a root's dot aside).
TEST_F(ResolvTest, DomainsChecked) {
  std::string label63(63, 'a');
  std::string long253 = (label63 + "." + label63 + "." + label63 + "." + label63);
  long253.resize(253);
  for (const std::string &good :
       {std::string("wan.test"), std::string("a"), std::string("x-1.EXAMPLE"),
        std::string("123.example"), label63 + ".net", long253, std::string("wan.test."),
        std::string("wan."), long253 + "."})
    EXPECT_EQ(made(good, "192.0.2.53"), "search " + good + "\nnameserver 192.0.2.53\n");
  for (const std::string &bad :
       {std::string("wan..test"), std::string(".wan"), std::string("."), std::string("wan.test.."),
        std::string(".."), label63 + "a.net", long253 + "a", long253 + "a.",
        std::string("wan test"), std::string("wan_test"),
        std::string("wan.test\nnameserver 203.0.113.66"), std::string("*"), std::string("a/b")})
    EXPECT_EQ(made(bad, "192.0.2.53"), "nameserver 192.0.2.53\n") << bad;
}

// The file replaced whole, 0644 whatever it was; a value dropped said.
TEST_F(ResolvTest, LeaseWrittenItsBadValuesDropped) {
  ASSERT_EQ(close(open("etc/resolv.conf", O_CREAT | O_WRONLY, 0666)), 0);
  ASSERT_EQ(chmod("etc/resolv.conf", 0666), 0);
  EXPECT_TRUE(write("etc/resolv.conf", {"192.0.2.53", "010.1.2.3", "198.51.100.53"}, "wan.test"));
  EXPECT_EQ(read("etc/resolv.conf"),
            "search wan.test\nnameserver 192.0.2.53\nnameserver 198.51.100.53\n");
  EXPECT_EQ(mode("etc/resolv.conf"), 0644U);
  EXPECT_TRUE(write("etc/resolv.conf", {"192.0.2.53"}, "a..b"));
  EXPECT_EQ(read("etc/resolv.conf"), "nameserver 192.0.2.53\n");
  // No server left: nothing written.
  EXPECT_FALSE(write("etc/resolv.conf", {"010.1.2.3"}));
  EXPECT_EQ(read("etc/resolv.conf"), "nameserver 192.0.2.53\n");
  EXPECT_EQ(names("etc"), "resolv.conf ");
  EXPECT_EQ(read("err"), std::string(kDropped) +
                             "kelvorn-start: the lease's domain is not a DNS name: dropped\n" +
                             kDropped);
}

// Our link at the name is followed, relative to its folder, and the folders
// missing on its way made; a link at its target (the second) is replaced,
// never followed.
TEST_F(ResolvTest, RenamedOverAPlantedLink) {
  ASSERT_EQ(symlink("../run/a/b/resolv.conf", "etc/resolv.conf"), 0);
  EXPECT_TRUE(write("etc/resolv.conf", {"192.0.2.53"}));
  EXPECT_EQ(read("run/a/b/resolv.conf"), "nameserver 192.0.2.53\n");
  EXPECT_EQ(mode("run/a"), 0755U);
  ASSERT_EQ(close(open("secret", O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(unlink("run/a/b/resolv.conf"), 0);
  ASSERT_EQ(symlink("../../../secret", "run/a/b/resolv.conf"), 0);
  EXPECT_TRUE(write("etc/resolv.conf", {"192.0.2.54"}));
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
  EXPECT_FALSE(write("etc/resolv.conf", {"192.0.2.53"}));
  EXPECT_EQ(names("etc"), "resolv.conf ");
  EXPECT_EQ(names("etc/resolv.conf"), "");
  ASSERT_EQ(mkdir("tmp", 0777), 0);
  ASSERT_EQ(chmod("tmp", 0777), 0);
  EXPECT_FALSE(write("tmp/d/resolv.conf", {"192.0.2.53"}));
  EXPECT_EQ(names("tmp"), "");
  EXPECT_EQ(read("err"),
            "kelvorn-start: etc/resolv.conf is not a file of root's alone: the lease's name "
            "servers are not written\n"
            "kelvorn-start: tmp/d/resolv.conf: a folder on its way is not root's alone, or cannot "
            "be made: the lease's name servers are not written\n");
}

// In a sticky folder, what is not a file of ours alone at the name (here a
// link of ours, where the first was followed) is never what the resolver
// reads: replaced by a lease, and moved aside, kept, by one without a
// server, the name left empty.
TEST_F(ResolvTest, LeaseWithoutAServerMovesAsideWhatIsNotOurs) {
  ASSERT_EQ(mkdir("tmp", 0700) | chmod("tmp", 01777), 0);
  ASSERT_EQ(symlink("../tmp/resolv.conf", "etc/resolv.conf"), 0);
  ASSERT_EQ(symlink("../secret", "tmp/resolv.conf"), 0);
  EXPECT_FALSE(write("etc/resolv.conf", {"010.1.2.3"}));
  EXPECT_EQ(names("tmp"), ".resolv.conf.HEX ");
  EXPECT_FALSE(write("etc/resolv.conf", {"010.1.2.3"}));  // nothing there: nothing said
  EXPECT_TRUE(write("etc/resolv.conf", {"192.0.2.53"}));
  EXPECT_FALSE(write("etc/resolv.conf", {"010.1.2.3"}));  // ours stays
  EXPECT_EQ(read("tmp/resolv.conf"), "nameserver 192.0.2.53\n");
  EXPECT_EQ(said(), std::string(kDropped) +
                        "kelvorn-start: etc/../tmp/resolv.conf was not root's to use: moved aside "
                        "to .resolv.conf.HEX; etc/../tmp/resolv.conf is left empty: the lease's "
                        "name servers are not written\n" +
                        kDropped + kDropped);
}

}  // namespace
