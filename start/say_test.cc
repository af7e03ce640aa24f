#include "start/say.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// A line too long for its buffer (a long path, a long name moved aside) is
// cut, never dropped; the next one is whole.
TEST(Say, ALongLineIsCutNotLost) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int saved = dup(2);
  ASSERT_EQ(dup2(ends[1], 2), 2);
  say(std::string(400, 'x').c_str(), " moved aside");
  say_flush();
  say("short");
  say_flush();
  EXPECT_EQ(dup2(saved, 2), 2);
  close(saved);
  close(ends[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  close(ends[0]);
  EXPECT_EQ(got.substr(0, 16), "kelvorn-start: x");
  EXPECT_EQ(got.find('\n'), 319U);
  EXPECT_EQ(got.substr(320), "kelvorn-start: short\n");
}

}  // namespace
