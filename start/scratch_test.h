// A fixture's folder of its own, made afresh for each test and entered, then
// removed: the start's paths are named from there, as under qemu-user "/"
// is the target's sysroot. Umask 022, as the start's.
#ifndef KELVORN_START_SCRATCH_TEST_H_
#define KELVORN_START_SCRATCH_TEST_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

template <class Base = testing::Test>
class Scratch : public Base {
 protected:
  void SetUp() override {
    char tmp[] = "/tmp/kelvorn-test.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmp));
    top = tmp;
    ASSERT_EQ(chdir(tmp), 0);
    mask = umask(022);
  }
  void TearDown() override {
    EXPECT_EQ(fchdir(here), 0);
    close(here);
    umask(mask);
    std::error_code error;
    std::filesystem::remove_all(top, error);
    EXPECT_FALSE(error) << error.message();
  }
  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string top;
  mode_t mask = 0;
};

#endif  // KELVORN_START_SCRATCH_TEST_H_
