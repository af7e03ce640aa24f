#include "start/start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
TEST(Start, BoundEndsTheReportsGroup) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pid_t report = fork();
  if (report == 0) {
    setpgid(0, 0);  // a group of its own, as the detached report's
    pid_t agent = endless_agent(ends[1]);
    close(ends[1]);
    start_bound(1);
    waitpid(agent, nullptr, 0);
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

// A report's rounds: news left while its agent runs gives one run more,
// however many starts left it; none, none.
class StartReport : public Scratch<testing::TestWithParam<int>> {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_EQ(mkdir("run", 0755) | mkdir("tmp", 01777), 0);
    // The agent: a run counted, then held until the test lets it go.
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
  // The report, in a child, its lock taken here, once its agent first
  // runs; -1 if not.
  pid_t report() {
    Lock lock;
    lock_open(&lock, places);
    if (lock_take(&lock, false) != LOCK_TAKEN) return -1;
    pid_t pid = fork();
    if (pid == 0) start_report(&lock, places, -1, "./agent");
    lock_close(&lock);
    char line[2];
    return pid > 0 && read(ran, line, 1) == 1 ? pid : -1;
  }
  // A start's news left, and what it finds of the lock.
  LockTaken news() {
    Lock lock;
    lock_open(&lock, places);
    LockTaken taken = lock_news(&lock, 1) == 1 ? lock_take(&lock, false) : LOCK_NONE;
    lock_close(&lock);
    return taken;
  }
  static std::string runs() {
    std::ifstream in("runs");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  int ran = -1;
  int gate = -1;
  const char *places[LOCK_PLACES] = {"run/kelvorn", "tmp/kelvorn"};
};

TEST_P(StartReport, NewsGivesOneRunMore) {
  pid_t pid = report();
  ASSERT_GT(pid, 0);
  for (int i = 0; i < GetParam(); ++i) EXPECT_EQ(news(), LOCK_IN_FLIGHT);
  ASSERT_EQ(write(gate, "\n\n", 2), 2);  // lets it go, and a second run
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(runs(), GetParam() == 0 ? "\n" : "\n\n");
}
INSTANTIATE_TEST_SUITE_P(Start, StartReport, testing::Values(0, 1, 3));

}  // namespace
