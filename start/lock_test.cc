#include "start/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

// The lock's places in a folder of the test's own, named from there: under
// qemu-user "/" is the target's sysroot.
class LockTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmp[] = "/tmp/kelvorn-lock-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmp));
    top = tmp;
    ASSERT_EQ(chdir(tmp), 0);
    (void)snprintf(places[0], sizeof places[0], "run");
    (void)snprintf(places[1], sizeof places[1], "tmp");
  }
  void TearDown() override {
    EXPECT_EQ(fchdir(here), 0);
    close(here);
    std::error_code error;
    std::filesystem::remove_all(top, error);
    EXPECT_FALSE(error) << error.message();
  }
  // A start's view: taken, in flight or none, its lock left open in `l`.
  LockTaken start(Lock *l, bool news = false) {
    lock_open(l, places, true);
    if (news) lock_write(l, '1');
    return lock_take(l, false);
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
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string top;
  char places[LOCK_PLACES][40];
};

TEST_F(LockTest, OneReportInFlightAndNewsForIt) {
  Lock report;
  Lock other;
  ASSERT_EQ(start(&report), LOCK_TAKEN);
  EXPECT_FALSE(lock_news(&report));
  EXPECT_EQ(start(&other, true), LOCK_IN_FLIGHT);
  EXPECT_TRUE(lock_news(&report));
  // The report lets go before it looks: the next start takes it.
  lock_close(&report);
  EXPECT_EQ(start(&other), LOCK_TAKEN);
  lock_close(&other);
  struct stat st;
  ASSERT_EQ(stat((std::string(places[0]) + "/lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(st.st_size, 1);
}

TEST_F(LockTest, PlantedNamesAreNeverUsed) {
  // A folder at the lock's name; a link at the second place's.
  ASSERT_EQ(mkdir(places[0], 0755), 0);
  ASSERT_EQ(mkdir((std::string(places[0]) + "/lock").c_str(), 0755), 0);
  ASSERT_EQ(symlink(top.c_str(), places[1]), 0);
  Lock l;
  EXPECT_EQ(start(&l), LOCK_NONE);
  // A folder others can write is not ours either.
  ASSERT_EQ(unlink(places[1]), 0);
  ASSERT_EQ(mkdir(places[1], 0777), 0);
  ASSERT_EQ(chmod(places[1], 0777), 0);
  EXPECT_EQ(start(&l), LOCK_NONE);
  ASSERT_EQ(chmod(places[1], 0755), 0);
  EXPECT_EQ(start(&l), LOCK_TAKEN);
  lock_close(&l);
}

TEST_F(LockTest, ReportOfTheSecondPlaceSeenOnceTheFirstCanTakeIt) {
  // At boot the first place cannot hold the lock: a file at its name.
  ASSERT_EQ(close(open(places[0], O_CREAT | O_WRONLY, 0644)), 0);
  Lock report;
  Lock later;
  ASSERT_EQ(start(&report), LOCK_TAKEN);
  ASSERT_EQ(unlink(places[0]), 0);
  EXPECT_EQ(start(&later, true), LOCK_IN_FLIGHT);
  EXPECT_TRUE(lock_news(&report));
  lock_close(&report);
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
  lock_open(&report, places, true);
  ASSERT_TRUE(lock_news(&report));
  close(release);
  EXPECT_EQ(lock_take(&report, true), LOCK_TAKEN);
  EXPECT_TRUE(lock_news(&report));
  lock_write(&report, '0');
  lock_close(&report);
  lock_open(&report, places, true);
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
  (void)snprintf(places[0], sizeof places[0], "var/run/kelvorn");
  (void)snprintf(places[1], sizeof places[1], "loop/kelvorn");
  Lock l;
  EXPECT_EQ(start(&l), LOCK_TAKEN);
  lock_close(&l);
  EXPECT_EQ(access("to/kelvorn/lock", F_OK), 0);
  ASSERT_EQ(chmod("to", 0777), 0);
  EXPECT_EQ(start(&l), LOCK_NONE);
}

// Another user's start sees root's report by the beacon it holds shared,
// and only while it does; a beacon others could write is not root's.
TEST_F(LockTest, AnotherUserSeesTheOwnersReportByItsBeacon) {
  Lock report;
  ASSERT_EQ(start(&report), LOCK_TAKEN);
  EXPECT_FALSE(lock_owner_in_flight(geteuid(), places));
  lock_beacons(&report);
  EXPECT_TRUE(lock_owner_in_flight(geteuid(), places));
  EXPECT_FALSE(lock_owner_in_flight(geteuid() + 1, places));
  // A moment's test by another user does not take the beacon from it.
  EXPECT_TRUE(lock_owner_in_flight(geteuid(), places));
  std::string beacon = std::string(places[0]) + "/beacon";
  ASSERT_EQ(chmod(beacon.c_str(), 0666), 0);
  EXPECT_FALSE(lock_owner_in_flight(geteuid(), places));
  ASSERT_EQ(chmod(beacon.c_str(), 0644), 0);
  lock_close(&report);
  EXPECT_FALSE(lock_owner_in_flight(geteuid(), places));
}

}  // namespace
