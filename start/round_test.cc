#include "start/round.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "start/scratch_test.h"

namespace {

// A stand-in agent that never ends, in the group of its report, with a
// curl of its own holding `hold`. Runs in a child.
pid_t endless_agent(int hold) {
  pid_t agent = fork();
  if (agent == 0) {
    if (fork() != 0) close(hold);
    for (;;) pause();
  }
  return agent;
}

// A report without a lock, its agent and curl never ending, and a bound of
// 1 second: the group ends, the report with it. The test waits for that
// end, it does not time it.
TEST(Round, BoundEndsTheReportsGroup) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pid_t report = fork();
  if (report == 0) {
    setpgid(0, 0);  // a group of its own, as the detached report's
    pid_t agent = endless_agent(ends[1]);
    close(ends[1]);
    round_bound(1);
    (void)round_wait(agent);
    _exit(0);
  }
  close(ends[1]);
  char c = 0;
  EXPECT_EQ(read(ends[0], &c, 1), 0);  // until the curl has ended
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(report, &status, 0), report);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// Another user's report runs its news round only while root's report is
// not in flight, looked at before each run: root's may have started during
// its first. (Both users are the test's; root's places are elsewhere.)
class RoundOfAnotherUser : public Scratch<testing::TestWithParam<bool>> {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    for (const char *d : {"run", "tmp", "root", "roottmp"}) ASSERT_EQ(mkdir(d, 0755), 0);
    mine.uid = root.uid = geteuid();
    (void)snprintf(mine.run, sizeof mine.run, "run/kelvorn");
    (void)snprintf(mine.tmp, sizeof mine.tmp, "tmp/kelvorn");
    (void)snprintf(root.run, sizeof root.run, "root/kelvorn");
    (void)snprintf(root.tmp, sizeof root.tmp, "roottmp/kelvorn");
    // The agent: a run counted and said, then held until the test lets it go.
    std::ofstream("agent") << "#!/bin/sh\necho >>runs\necho >ran\nread line <gate\n";
    ASSERT_EQ(chmod("agent", 0755), 0);
    ASSERT_EQ(mkfifo("ran", 0600) | mkfifo("gate", 0600), 0);
    ran = open("ran", O_RDWR | O_CLOEXEC);
    gate = open("gate", O_RDWR | O_CLOEXEC);
  }
  void TearDown() override {
    close(ran);
    close(gate);
    Scratch::TearDown();
  }
  // The report, forked with the lock taken.
  pid_t report() {
    Lock lock;
    lock_open(&lock, &mine, true);
    EXPECT_EQ(lock_take(&lock, false), LOCK_TAKEN);
    pid_t pid = fork();
    if (pid == 0) {
      round_report(&lock, &mine, -1, "./agent", &root);
      _exit(0);
    }
    lock_close(&lock);
    return pid;
  }
  // A start with news, which finds the report in flight.
  void news() {
    Lock lock;
    lock_open(&lock, &mine, true);
    EXPECT_EQ(lock_write(&lock, true), 1);
    EXPECT_EQ(lock_take(&lock, false), LOCK_IN_FLIGHT);
  }
  static std::string runs() {
    std::ifstream in("runs");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  int ran = -1;
  int gate = -1;
  LockNames mine;
  LockNames root;
};

TEST_P(RoundOfAnotherUser, NewsRoundNeverBesideRoots) {
  bool roots = GetParam();
  pid_t pid = report();
  char line[2];
  ASSERT_EQ(read(ran, line, 1), 1);  // its first run
  news();
  Lock roots_report;
  lock_open(&roots_report, &root, roots);
  if (roots) {
    ASSERT_EQ(lock_take(&roots_report, false), LOCK_TAKEN);
    lock_beacons(&roots_report);
  }
  ASSERT_EQ(write(gate, "\n\n", 2), 2);  // lets it go, and a news round
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  lock_close(&roots_report);
  EXPECT_EQ(runs(), roots ? "\n" : "\n\n");
}
INSTANTIATE_TEST_SUITE_P(Round, RoundOfAnotherUser, testing::Bool());

}  // namespace
