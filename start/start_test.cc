#include "start/start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <string>

namespace {

std::array<unsigned char, 6> mac_of(unsigned long long address) {
  std::array<unsigned char, 6> mac{};
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(address >> (40 - 8 * i));
  return mac;
}

TEST(Start, OffsetsAreTheShellStartsOwn) {
  EXPECT_EQ(start_offset(mac_of(0x021122334456).data(), 10), 6U);
  EXPECT_EQ(start_offset(mac_of(0x001a2b3c4d5e).data(), 1800), 628U);
  EXPECT_EQ(start_offset(mac_of(0xffffffffffff).data(), 86400), 66002U);
  EXPECT_EQ(start_offset(mac_of(0x000000000001).data(), 3600), 2224U);
  EXPECT_LT(start_offset(mac_of(0xffffffffffff).data(), 999999999), 999999999U);
}

// Fleets of 3,600 routers, addresses in sequence, in steps of 4 (vendors
// that give each router several) and at random: the busiest minute of the
// half hour gets at most 1.35 times the mean.
class StartFleet : public testing::TestWithParam<int> {};
TEST_P(StartFleet, Spreads) {
  std::mt19937_64 seeded(20261209);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible on purpose
  int minutes[30] = {};
  for (unsigned long long i = 0; i < 3600; ++i) {
    unsigned long long mac =
        GetParam() != 0 ? 0x001a2b3c4d00ULL + (GetParam() * i) : seeded() >> 16;
    unsigned long o = start_offset(mac_of(mac).data(), 1800);
    ASSERT_LT(o, 1800U);
    ++minutes[o / 60];
  }
  EXPECT_LE(*std::max_element(minutes, minutes + 30), 1.35 * 120);
}
INSTANTIATE_TEST_SUITE_P(Start, StartFleet, testing::Values(1, 4, 0));

TEST(Start, WindowsRefused) {
  for (const char *bad : {"0", "01", "x", "12x", "1234567890", "", "-1"})
    EXPECT_EQ(start_window(bad), 0U) << bad;
  EXPECT_EQ(start_window("999999999"), 999999999U);
  EXPECT_EQ(start_window("1800"), 1800U);
}

TEST(Start, AddressesParsed) {
  unsigned char mac[6];
  EXPECT_TRUE(start_parse_mac("02:11:22:33:44:5F\n", mac));
  EXPECT_EQ(mac[5], 0x5f);
  for (const char *bad :
       {"", "02:11:22:33:44", "02:11:22:33:44:5", "02-11-22-33-44-55", "02:11:22:33:44:55:66"})
    EXPECT_FALSE(start_parse_mac(bad, mac)) << bad;
}

// The lock's places in a folder of the test's own, named from there: under
// qemu-user "/" is the target's sysroot.
class StartLock : public testing::Test {
 protected:
  void SetUp() override {
    char tmp[] = "/tmp/kelvorn-start-test.XXXXXX";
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
  start_taken start(start_lock *l, bool news = false) {
    start_lock_open(l, places, true);
    if (news) start_lock_write(l, '1');
    return start_lock_take(l, false);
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
  char places[START_PLACES][40];
};

TEST_F(StartLock, OneReportInFlightAndNewsForIt) {
  start_lock report;
  start_lock other;
  ASSERT_EQ(start(&report), START_TAKEN);
  EXPECT_FALSE(start_lock_news(&report));
  EXPECT_EQ(start(&other, true), START_IN_FLIGHT);
  EXPECT_TRUE(start_lock_news(&report));
  // The report lets go before it looks: the next start takes it.
  start_lock_close(&report);
  EXPECT_EQ(start(&other), START_TAKEN);
  start_lock_close(&other);
  struct stat st;
  ASSERT_EQ(stat((std::string(places[0]) + "/lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(st.st_size, 1);
}

TEST_F(StartLock, PlantedNamesAreNeverUsed) {
  // A folder at the lock's name; a link at the second place's.
  ASSERT_EQ(mkdir(places[0], 0755), 0);
  ASSERT_EQ(mkdir((std::string(places[0]) + "/lock").c_str(), 0755), 0);
  ASSERT_EQ(symlink(top.c_str(), places[1]), 0);
  start_lock l;
  EXPECT_EQ(start(&l), START_NO_LOCK);
  // A folder others can write is not ours either.
  ASSERT_EQ(unlink(places[1]), 0);
  ASSERT_EQ(mkdir(places[1], 0777), 0);
  ASSERT_EQ(chmod(places[1], 0777), 0);
  EXPECT_EQ(start(&l), START_NO_LOCK);
  ASSERT_EQ(chmod(places[1], 0755), 0);
  EXPECT_EQ(start(&l), START_TAKEN);
  start_lock_close(&l);
}

TEST_F(StartLock, ReportOfTheSecondPlaceSeenOnceTheFirstCanTakeIt) {
  // At boot the first place cannot hold the lock: a file at its name.
  ASSERT_EQ(close(open(places[0], O_CREAT | O_WRONLY, 0644)), 0);
  start_lock report;
  start_lock later;
  ASSERT_EQ(start(&report), START_TAKEN);
  ASSERT_EQ(unlink(places[0]), 0);
  EXPECT_EQ(start(&later, true), START_IN_FLIGHT);
  EXPECT_TRUE(start_lock_news(&report));
  start_lock_close(&report);
}

// A killed agent's curl keeps the lock: the report waits for it, then finds
// the news a start left meanwhile, once.
TEST_F(StartLock, OrphanHoldsTheLockUntilItEnds) {
  start_lock report;
  start_lock other;
  ASSERT_EQ(start(&report), START_TAKEN);
  int release = -1;
  pid_t curl = orphan(&release);
  ASSERT_GT(curl, 0);
  start_lock_close(&report);
  EXPECT_EQ(start(&other, true), START_IN_FLIGHT);
  start_lock_open(&report, places, true);
  ASSERT_TRUE(start_lock_news(&report));
  close(release);
  EXPECT_EQ(start_lock_take(&report, true), START_TAKEN);
  EXPECT_TRUE(start_lock_news(&report));
  start_lock_write(&report, '0');
  start_lock_close(&report);
  start_lock_open(&report, places, true);
  EXPECT_FALSE(start_lock_news(&report));
  start_lock_close(&report);
  waitpid(curl, nullptr, 0);
}

// A link of ours on the way is followed from its own folder (/var/run to
// ../tmp); a folder on the way that others can write is not, nor links
// without end.
TEST_F(StartLock, OurLinksOnTheWayFollowedNotAFolderOthersWrite) {
  ASSERT_EQ(mkdir("to", 0755), 0);
  ASSERT_EQ(mkdir("var", 0755), 0);
  ASSERT_EQ(symlink("../to", "var/run"), 0);
  ASSERT_EQ(symlink("loop", "loop"), 0);
  (void)snprintf(places[0], sizeof places[0], "var/run/kelvorn");
  (void)snprintf(places[1], sizeof places[1], "loop/kelvorn");
  start_lock l;
  EXPECT_EQ(start(&l), START_TAKEN);
  start_lock_close(&l);
  EXPECT_EQ(access("to/kelvorn/lock", F_OK), 0);
  ASSERT_EQ(chmod("to", 0777), 0);
  EXPECT_EQ(start(&l), START_NO_LOCK);
}

// Another user's start sees root's report by the beacon it holds shared,
// and only while it does; a beacon others could write is not root's.
TEST_F(StartLock, AnotherUserSeesTheOwnersReportByItsBeacon) {
  start_lock report;
  ASSERT_EQ(start(&report), START_TAKEN);
  EXPECT_FALSE(start_owner_in_flight(geteuid(), places));
  start_lock_beacons(&report);
  EXPECT_TRUE(start_owner_in_flight(geteuid(), places));
  EXPECT_FALSE(start_owner_in_flight(geteuid() + 1, places));
  // A moment's test by another user does not take the beacon from it.
  EXPECT_TRUE(start_owner_in_flight(geteuid(), places));
  std::string beacon = std::string(places[0]) + "/beacon";
  ASSERT_EQ(chmod(beacon.c_str(), 0666), 0);
  EXPECT_FALSE(start_owner_in_flight(geteuid(), places));
  ASSERT_EQ(chmod(beacon.c_str(), 0644), 0);
  start_lock_close(&report);
  EXPECT_FALSE(start_owner_in_flight(geteuid(), places));
}

}  // namespace
