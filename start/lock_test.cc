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

#include "start/say.h"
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
  }
  // A start's view: taken, in flight or none, its lock left open in `l`.
  LockTaken start(Lock *l, bool news = false) {
    lock_open(l, places);
    if (news) lock_news(l, 1);
    return lock_take(l, false);
  }
  // The names in tmp/, sorted, the random part of a claimed one as HEX.
  static std::vector<std::string> in_tmp() {
    std::vector<std::string> all;
    for (const auto &entry : std::filesystem::directory_iterator("tmp")) {
      std::string name = entry.path().filename().string();
      all.push_back(name.size() == 8 + 1 + 16 ? name.substr(0, 9) + "HEX" : name);
    }
    std::sort(all.begin(), all.end());
    return all;
  }
  static mode_t mode_of(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 ? st.st_mode & 07777 : 0;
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
  const char *places[LOCK_PLACES] = {"run/kelvorn", "tmp/kelvorn"};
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
  EXPECT_EQ(lock_news(&report, LOCK_LOOK), 0);
  ASSERT_EQ(link("run/kelvorn/lock", "tmp/x"), 0);
  EXPECT_EQ(start(&other, true), LOCK_IN_FLIGHT);
  EXPECT_EQ(lock_news(&report, LOCK_LOOK), 1);
  // The report lets go before it looks: the next start takes it.
  lock_close(&report);
  EXPECT_EQ(start(&other), LOCK_TAKEN);
  EXPECT_EQ(lock_news(&other, 0), 1);
  lock_close(&other);
  EXPECT_EQ(mode_of("run/kelvorn/lock"), 0600U);
  EXPECT_EQ(std::filesystem::file_size("run/kelvorn/lock"), 0U);
  // Nothing in /tmp while /var/run holds the lock.
  EXPECT_FALSE(std::filesystem::exists("tmp/kelvorn"));
}

// Where /var/run's place cannot be had (a folder at the lock's name), /tmp's
// is: what stands at its name (a file, a folder others can write) is moved
// aside, kept, and a folder of ours, 0755, takes its place; the next start
// finds it.
class LockPlanted : public LockTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    ASSERT_EQ(plant(GetParam()), 0);
  }
  // A folder at /var/run's lock; at /tmp's place a file (0), a folder
  // others can write (1) or nothing (2).
  static int plant(int kind) {
    int run = mkdir("run/kelvorn", 0755) | mkdir("run/kelvorn/lock", 0755);
    if (kind == 0) return run | close(open("tmp/kelvorn", O_CREAT | O_WRONLY, 0600));
    return kind == 1 ? run | mkdir("tmp/kelvorn", 0700) | chmod("tmp/kelvorn", 0777) : run;
  }
  // Taken and let go, what is said sent to /dev/null.
  LockTaken start_quietly() {
    int err = dup(2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 2);
    close(null);
    Lock l;
    LockTaken taken = start(&l);
    lock_close(&l);
    say_flush();
    dup2(err, 2);
    close(err);
    return taken;
  }
};

TEST_P(LockPlanted, TmpsPlaceTakenBack) {
  std::vector<std::string> want = {"kelvorn"};
  if (GetParam() < 2) want.insert(want.begin(), ".kelvorn.HEX");
  for (int start = 0; start < 2; ++start) {  // the next start finds it
    EXPECT_EQ(start_quietly(), LOCK_TAKEN);
    EXPECT_EQ(in_tmp(), want);
  }
  EXPECT_EQ(mode_of("tmp/kelvorn"), 0755U);
  EXPECT_EQ(mode_of("tmp/kelvorn/lock"), 0600U);
}
INSTANTIATE_TEST_SUITE_P(Lock, LockPlanted, testing::Values(0, 1, 2));

// A report that took /tmp's place at boot is seen once /var/run's can be
// had; /var/run linked to /tmp is one place, not two in flight.
TEST_F(LockTest, ReportOfTheSecondPlaceSeenOnceTheFirstCanTakeIt) {
  ASSERT_EQ(close(open("run/kelvorn", O_CREAT | O_WRONLY, 0644)), 0);
  Lock report;
  Lock later;
  ASSERT_EQ(start(&report), LOCK_TAKEN);
  ASSERT_EQ(unlink("run/kelvorn"), 0);
  EXPECT_EQ(start(&later, true), LOCK_IN_FLIGHT);
  EXPECT_EQ(lock_news(&report, LOCK_LOOK), 1);
  lock_close(&report);
  EXPECT_EQ(access("tmp/kelvorn/lock", F_OK), 0);
  std::filesystem::remove_all("run");
  ASSERT_EQ(symlink("tmp", "run"), 0);
  EXPECT_EQ(start(&report), LOCK_TAKEN);
  EXPECT_EQ(report.fd[1], -1);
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
  lock_open(&report, places);
  ASSERT_EQ(lock_news(&report, LOCK_LOOK), 1);
  close(release);
  EXPECT_EQ(lock_take(&report, true), LOCK_TAKEN);
  EXPECT_EQ(lock_news(&report, LOCK_LOOK), 1);
  lock_news(&report, 0);
  lock_close(&report);
  lock_open(&report, places);
  EXPECT_EQ(lock_news(&report, LOCK_LOOK), 0);
  lock_close(&report);
  waitpid(curl, nullptr, 0);
}

// A link of ours on the way is followed from its own folder (/var/run to
// ../tmp); a folder on the way that others can write is not.
TEST_F(LockTest, OurLinksOnTheWayFollowedNotAFolderOthersWrite) {
  ASSERT_EQ(mkdir("to", 0755), 0);
  ASSERT_EQ(mkdir("var", 0755), 0);
  ASSERT_EQ(symlink("../to", "var/run"), 0);
  places[0] = "var/run/kelvorn";
  places[1] = "loop/kelvorn";
  ASSERT_EQ(symlink("loop", "loop"), 0);
  Lock l;
  EXPECT_EQ(start(&l), LOCK_TAKEN);
  lock_close(&l);
  EXPECT_EQ(access("to/kelvorn/lock", F_OK), 0);
  ASSERT_EQ(chmod("to", 0777), 0);
  EXPECT_EQ(start(&l), LOCK_NONE);
}

}  // namespace
