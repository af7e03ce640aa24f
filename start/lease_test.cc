/*
 * Tables of accepted and refused inputs for lease_quad and lease_domain, each failure naming its
 * input. The refused ones include leading zeros, hexadecimal forms, stray spaces or line ends, and
 * a domain carrying a newline and a nameserver line.
 */
#include "start/lease.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Lease, QuadsWithoutLeadingZeros) {
  for (const char *good : {"0.0.0.0", "192.0.2.53", "255.255.255.255", "10.0.0.1", "1.20.100.0"})
    EXPECT_TRUE(lease_quad(good)) << good;
  for (const char *bad : {"", "1.2.3", "1.2.3.4.5", "010.1.2.3", "1.2.3.04", "00.1.2.3",
                          "256.1.1.1", "1.2.3.1000", "1.2.3.4 ", " 1.2.3.4", "1..2.3", ".1.2.3",
                          "1.2.3.", "1.2.3.4\n", "*", "0x1.2.3.4", "1.2.3.-4", "1.2.3.4/24"})
    EXPECT_FALSE(lease_quad(bad)) << bad;
}

// One dot may end a name (absolute); the length less that dot.
TEST(Lease, DomainsAreDnsNames) {
  std::string label63(63, 'a');
  // Four 63-character labels and three dots make 255 characters; cut to 253, this is the longest
  // name accepted, ending in a 61-character label.
  std::string long253 = (label63 + "." + label63 + "." + label63 + "." + label63).substr(0, 253);
  for (const std::string &good :
       {std::string("wan.test"), std::string("a"), std::string("x-1.EXAMPLE"),
        std::string("123.example"), label63 + ".net", long253, std::string("wan.test."),
        std::string("wan."), long253 + "."})
    EXPECT_TRUE(lease_domain(good.c_str())) << good;
  // long253 + "a." is 255 characters with its dot, one more than an absolute name may have.
  for (const std::string &bad :
       {std::string(""), std::string("wan..test"), std::string(".wan"), std::string("."),
        std::string("wan.test.."), std::string(".."), label63 + "a.net", long253 + "a",
        long253 + "a.", std::string("wan test"), std::string("wan_test"),
        std::string("wan.test\nnameserver 203.0.113.66"), std::string("*"), std::string("a/b")})
    EXPECT_FALSE(lease_domain(bad.c_str())) << bad;
}

}  // namespace
