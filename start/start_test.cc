#include "start/start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "start/scratch_test.h"

namespace {

// Root's start holds its beacon as soon as it has the lock, before it forks
// its report: another user's start or round that looks in between sees
// root's report in flight. Another user's start takes none. (The test's
// user plays both; the places are in the test's folder.)
class StartLock : public Scratch<testing::TestWithParam<bool>> {};

TEST_P(StartLock, RootsBeaconHeldWithTheLock) {
  bool roots = GetParam();
  ASSERT_EQ(mkdir("run", 0755) | mkdir("tmp", 0755), 0);
  LockNames names;
  names.uid = geteuid();
  (void)snprintf(names.run, sizeof names.run, "run/kelvorn");
  (void)snprintf(names.tmp, sizeof names.tmp, "tmp/kelvorn");
  Lock lock;
  ASSERT_EQ(start_lock(&lock, &names, START_NEWS, roots), LOCK_TAKEN);
  EXPECT_EQ(lock_owner_in_flight(&names), roots);
  lock_close(&lock);
  EXPECT_FALSE(lock_owner_in_flight(&names));
}
INSTANTIATE_TEST_SUITE_P(Start, StartLock, testing::Bool());

}  // namespace
