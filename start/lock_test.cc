#include "start/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "start/scratch_test.h"

namespace {

// The lock's places in the test's folder; `tmp` plays /tmp.
class LockTest : public Scratch<> {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_EQ(mkdir("run", 0755), 0);
    ASSERT_EQ(mkdir("tmp", 0755), 0);
    ASSERT_EQ(chmod("tmp", 01777), 0);
    names.uid = geteuid();
    (void)snprintf(names.run, sizeof names.run, "run/kelvorn");
    (void)snprintf(names.tmp, sizeof names.tmp, "tmp/kelvorn");
  }
  // A start's view: taken, in flight or none, its lock left open in `l`.
  LockTaken start(Lock *l, bool news = false) {
    lock_open(l, &names, true);
    if (news) lock_write(l, true);
    return lock_take(l, false);
  }
  // The folders in tmp/ named kelvorn.SUFFIX.
  static std::vector<std::string> fresh_folders() {
    std::vector<std::string> all;
    for (const auto &entry : std::filesystem::directory_iterator("tmp")) {
      std::string name = entry.path().filename().string();
      if (entry.is_directory() && !entry.is_symlink() && name.rfind("kelvorn.", 0) == 0)
        all.push_back(name);
    }
    std::sort(all.begin(), all.end());
    return all;
  }
  // The folder `name` its maker made, and its report's lock, held until
  // the descriptor returned is closed.
  static int maker(const char *name) {
    int fd = mkdir(name, 0755) == 0
                 ? open((std::string(name) + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)
                 : -1;
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
    return fd;
  }
  // A killed agent's curl: a child holding what is open now, until
  // `release` is closed.
  static pid_t orphan(int *release) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      char c = 0;
      close(ends[1]);
      ssize_t n = read(ends[0], &c, 1);  // until the end is closed
      _exit(n == 0 ? 0 : 1);
    }
    close(ends[0]);
    *release = ends[1];
    return pid;
  }
  LockNames names;
};

// One report in flight, and news for it. The lock file, found 0644, is
// made ours alone; another name of it, made from elsewhere, changes
// nothing: no one else could have put it in a folder of ours.
TEST_F(LockTest, OneReportInFlightAndNewsForIt) {
  ASSERT_EQ(mkdir("run/kelvorn", 0755), 0);
  ASSERT_EQ(close(open("run/kelvorn/lock", O_CREAT | O_WRONLY, 0644)), 0);
  ASSERT_EQ(chmod("run/kelvorn/lock", 0644), 0);
  Lock report;
  Lock other;
  ASSERT_EQ(start(&report), LOCK_TAKEN);
  EXPECT_FALSE(lock_news(&report));
  ASSERT_EQ(link("run/kelvorn/lock", "tmp/x"), 0);
  EXPECT_EQ(start(&other, true), LOCK_IN_FLIGHT);
  EXPECT_TRUE(lock_news(&report));
  // The report lets go before it looks: the next start takes it.
  lock_close(&report);
  EXPECT_EQ(start(&other), LOCK_TAKEN);
  EXPECT_EQ(lock_write(&other, false), 1);
  lock_close(&other);
  struct stat st;
  ASSERT_EQ(stat("run/kelvorn/lock", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(st.st_size, 0);
  // Nothing in /tmp while /var/run holds the lock.
  EXPECT_FALSE(std::filesystem::exists("tmp/kelvorn"));
}

// A folder at the lock's name; at the /tmp place's name a link, a file or
// a folder others can write (another user's, as far as the test can make
// one): never used. A folder of ours under a fresh name, 0755, is, and the
// next start finds it.
class LockPlanted : public LockTest, public testing::WithParamInterface<int> {
 protected:
  static int plant(int kind) {
    if (kind == 0) return symlink("../elsewhere", "tmp/kelvorn");
    if (kind == 1) return close(open("tmp/kelvorn", O_CREAT | O_WRONLY, 0600));
    return mkdir("tmp/kelvorn", 0755) | chmod("tmp/kelvorn", 0777);
  }
  static mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
};

TEST_P(LockPlanted, PlantedNamesAreNeverUsed) {
  ASSERT_EQ(mkdir("run/kelvorn", 0755) | mkdir("run/kelvorn/lock", 0755), 0);
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(plant(GetParam()), 0);
  Lock l;
  EXPECT_EQ(start(&l), LOCK_TAKEN);
  lock_close(&l);
  std::vector<std::string> made = fresh_folders();
  ASSERT_EQ(made.size(), 1U);
  EXPECT_EQ(made[0].size(), std::string("kelvorn.123456").size()) << made[0];
  EXPECT_EQ(mode_of("tmp/" + made[0]), 0755U);
  EXPECT_EQ(mode_of("tmp/" + made[0] + "/lock"), 0600U);
  EXPECT_EQ(start(&l), LOCK_TAKEN);
  lock_close(&l);
  EXPECT_EQ(fresh_folders(), made);
  EXPECT_TRUE(std::filesystem::is_empty("elsewhere"));
}
INSTANTIATE_TEST_SUITE_P(Lock, LockPlanted, testing::Values(0, 1, 2));

// Two starts that found no place in /tmp and each made one: each start
// counts both, so the report holding either is in flight for all.
TEST_F(LockTest, EveryFolderOfOursInTmpCounts) {
  ASSERT_EQ(close(open("run/kelvorn", O_CREAT | O_WRONLY, 0644)), 0);
  Lock l;
  int held = maker("tmp/kelvorn.aaaaaa");
  EXPECT_EQ(start(&l, true), LOCK_IN_FLIGHT);
  close(held);
  held = maker("tmp/kelvorn.bbbbbb");
  EXPECT_EQ(start(&l, true), LOCK_IN_FLIGHT);
  close(held);
  EXPECT_EQ(start(&l), LOCK_TAKEN);
  EXPECT_TRUE(lock_news(&l));
  lock_close(&l);
  EXPECT_EQ(fresh_folders(), std::vector<std::string>({"kelvorn.aaaaaa", "kelvorn.bbbbbb"}));
  EXPECT_FALSE(std::filesystem::exists("tmp/kelvorn"));
}

TEST_F(LockTest, ReportOfTheSecondPlaceSeenOnceTheFirstCanTakeIt) {
  // At boot the first place cannot hold the lock: a file at its name.
  ASSERT_EQ(close(open("run/kelvorn", O_CREAT | O_WRONLY, 0644)), 0);
  Lock report;
  Lock later;
  ASSERT_EQ(start(&report), LOCK_TAKEN);
  ASSERT_EQ(unlink("run/kelvorn"), 0);
  EXPECT_EQ(start(&later, true), LOCK_IN_FLIGHT);
  EXPECT_TRUE(lock_news(&report));
  lock_close(&report);
  EXPECT_EQ(access("tmp/kelvorn/lock", F_OK), 0);
}

// A killed agent's curl keeps the lock: the report waits for it, then finds
// the news a start left meanwhile, once.
TEST_F(LockTest, OrphanHoldsTheLockUntilItEnds) {
  Lock report;
  Lock other;
  ASSERT_EQ(start(&report), LOCK_TAKEN);
  int release = -1;
  pid_t curl = orphan(&release);
  ASSERT_GT(curl, 0);
  lock_close(&report);
  EXPECT_EQ(start(&other, true), LOCK_IN_FLIGHT);
  lock_open(&report, &names, true);
  ASSERT_TRUE(lock_news(&report));
  close(release);
  EXPECT_EQ(lock_take(&report, true), LOCK_TAKEN);
  EXPECT_TRUE(lock_news(&report));
  lock_write(&report, false);
  lock_close(&report);
  lock_open(&report, &names, true);
  EXPECT_FALSE(lock_news(&report));
  lock_close(&report);
  waitpid(curl, nullptr, 0);
}

// A link of ours on the way is followed from its own folder (/var/run to
// ../tmp); a folder on the way that others can write is not, nor links
// without end.
TEST_F(LockTest, OurLinksOnTheWayFollowedNotAFolderOthersWrite) {
  ASSERT_EQ(mkdir("to", 0755), 0);
  ASSERT_EQ(mkdir("var", 0755), 0);
  ASSERT_EQ(symlink("../to", "var/run"), 0);
  ASSERT_EQ(symlink("loop", "loop"), 0);
  (void)snprintf(names.run, sizeof names.run, "var/run/kelvorn");
  (void)snprintf(names.tmp, sizeof names.tmp, "loop/kelvorn");
  Lock l;
  EXPECT_EQ(start(&l), LOCK_TAKEN);
  lock_close(&l);
  EXPECT_EQ(access("to/kelvorn/lock", F_OK), 0);
  ASSERT_EQ(chmod("to", 0777), 0);
  EXPECT_EQ(start(&l), LOCK_NONE);
}

// Another user's start sees root's report by the beacon it holds shared,
// in any of its places, and only while it does; a beacon others could
// write is not root's.
TEST_F(LockTest, AnotherUserSeesTheOwnersReportByItsBeacon) {
  Lock report;
  ASSERT_EQ(close(open("run/kelvorn", O_CREAT | O_WRONLY, 0644)), 0);
  ASSERT_EQ(start(&report), LOCK_TAKEN);
  EXPECT_FALSE(lock_owner_in_flight(&names));
  lock_beacons(&report);
  EXPECT_TRUE(lock_owner_in_flight(&names));
  LockNames others = names;
  others.uid = geteuid() + 1;
  EXPECT_FALSE(lock_owner_in_flight(&others));
  // A moment's test by another user does not take the beacon from it.
  EXPECT_TRUE(lock_owner_in_flight(&names));
  ASSERT_EQ(chmod("tmp/kelvorn/beacon", 0666), 0);
  EXPECT_FALSE(lock_owner_in_flight(&names));
  ASSERT_EQ(chmod("tmp/kelvorn/beacon", 0644), 0);
  lock_close(&report);
  EXPECT_FALSE(lock_owner_in_flight(&names));
}

}  // namespace
