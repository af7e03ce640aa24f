#include "start/offset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>

namespace {

std::array<unsigned char, 6> mac_of(unsigned long long address) {
  std::array<unsigned char, 6> mac{};
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<unsigned char>(address >> (40 - 8 * i));
  return mac;
}

TEST(Offset, OffsetsAreTheShellStartsOwn) {
  EXPECT_EQ(offset_of(mac_of(0x021122334456).data(), 10), 6U);
  EXPECT_EQ(offset_of(mac_of(0x001a2b3c4d5e).data(), 1800), 628U);
  EXPECT_EQ(offset_of(mac_of(0xffffffffffff).data(), 86400), 66002U);
  EXPECT_EQ(offset_of(mac_of(0x000000000001).data(), 3600), 2224U);
  EXPECT_LT(offset_of(mac_of(0xffffffffffff).data(), 999999999), 999999999U);
}

// Fleets of 3,600 routers, addresses in sequence, in steps of 4 (vendors
// that give each router several) and at random: the busiest minute of the
// half hour gets at most 1.35 times the mean.
class OffsetFleet : public testing::TestWithParam<int> {};
TEST_P(OffsetFleet, Spreads) {
  std::mt19937_64 seeded(20261209);  // NOLINT(cert-msc32-c,cert-msc51-cpp): reproducible on purpose
  int minutes[30] = {};
  for (unsigned long long i = 0; i < 3600; ++i) {
    unsigned long long mac =
        GetParam() != 0 ? 0x001a2b3c4d00ULL + (GetParam() * i) : seeded() >> 16;
    unsigned long o = offset_of(mac_of(mac).data(), 1800);
    ASSERT_LT(o, 1800U);
    ++minutes[o / 60];
  }
  EXPECT_LE(*std::max_element(minutes, minutes + 30), 1.35 * 120);
}
INSTANTIATE_TEST_SUITE_P(Offset, OffsetFleet, testing::Values(1, 4, 0));

TEST(Offset, WindowsRefused) {
  for (const char *bad : {"0", "01", "x", "12x", "1234567890", "", "-1"})
    EXPECT_EQ(offset_window(bad), 0U) << bad;
  EXPECT_EQ(offset_window("999999999"), 999999999U);
  EXPECT_EQ(offset_window("1800"), 1800U);
}

// Names beside another in folders others can write: ".NAME." and 16 hex
// digits, no two alike within a second, from /dev/urandom or, without it,
// from the clock mixed.
class OffsetName : public testing::TestWithParam<bool> {};
TEST_P(OffsetName, NeverTheSameTwice) {
  std::set<std::string> names;
  char name[64];
  for (int i = 0; i < 1000; ++i) {
    offset_name(name, "resolv.conf", GetParam());
    ASSERT_EQ(std::string(name).substr(0, 13), ".resolv.conf.");
    ASSERT_EQ(std::string(name).size(), 13U + 16);
    ASSERT_EQ(std::string(name).find_first_not_of("0123456789abcdef", 13), std::string::npos);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000U);
}
INSTANTIATE_TEST_SUITE_P(Offset, OffsetName, testing::Bool());

}  // namespace
