// The phone's backend of the seam against the real thing: files in a
// temporary folder, a pipe standing in for a device and for standard input,
// and real threads. Each call must behave as the system call it stands for,
// failures included (-1 and errno).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

class LinuxBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orientd-linux-backend-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(LinuxBackend, FileCallsAreTheSystemCalls) {
  const std::string a = Path("a"), b = Path("b");
  // GIVEN a file created and written through the seam.
  const int fd = platform_open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform_write(fd, "hello", 5), 5);
  EXPECT_EQ(platform_fsync(fd), 0);
  EXPECT_EQ(platform_fchmod(fd, 0600), 0);
  struct stat st {};
  EXPECT_EQ(platform_fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(platform_close(fd), 0);

  // THEN it reads back, renames, and a link is seen as a link by lstat only.
  EXPECT_EQ(platform_rename(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(platform_stat(a.c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  const int in = platform_open(b.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  char buf[8] = {};
  EXPECT_EQ(platform_read(in, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(platform_close(in), 0);
  ASSERT_EQ(::symlink(b.c_str(), a.c_str()), 0);
  EXPECT_EQ(platform_stat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(platform_lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(platform_open(a.c_str(), O_RDONLY | O_NOFOLLOW), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(platform_unlink(a.c_str()), 0);
  EXPECT_EQ(platform_unlink(b.c_str()), 0);
  EXPECT_EQ(platform_unlink(b.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform_close(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

// GIVEN two opens of one file
// THEN an exclusive lock on the first refuses one on the second (EWOULDBLOCK)
// until the first is unlocked or closed; a shared lock admits another shared
// one; a bad descriptor is EBADF.
TEST_F(LinuxBackend, FlockContendsBetweenTwoOpensOfOneFile) {
  const std::string lock = Path("lock");
  const int first = platform_open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  const int second = platform_open(lock.c_str(), O_RDONLY);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(platform_flock(first, LOCK_EX | LOCK_NB), 0);
  errno = 0;
  EXPECT_EQ(platform_flock(second, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(platform_flock(second, LOCK_SH | LOCK_NB), -1);
  EXPECT_EQ(platform_flock(first, LOCK_UN), 0);
  EXPECT_EQ(platform_flock(second, LOCK_EX | LOCK_NB), 0);
  // The lock goes with the last descriptor of its open.
  EXPECT_EQ(platform_flock(first, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(platform_close(second), 0);
  EXPECT_EQ(platform_flock(first, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(platform_flock(first, LOCK_SH), 0);
  const int third = platform_open(lock.c_str(), O_RDONLY);
  ASSERT_GE(third, 0);
  EXPECT_EQ(platform_flock(third, LOCK_SH | LOCK_NB), 0);
  platform_close(third);
  platform_close(first);
  errno = 0;
  EXPECT_EQ(platform_flock(first, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(LinuxBackend, RequestsGoToTheDescriptor) {
  // A pipe answers FIONREAD with the bytes waiting in it; a regular file is no
  // terminal (ENOTTY), as a device refuses a request of another driver.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "abc", 3), 3);
  int waiting = -1;
  EXPECT_EQ(platform_ioctl(p[0], FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 3);
  ::close(p[0]);
  ::close(p[1]);
  const int fd = platform_open(Path("f").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct termios tio {};
  EXPECT_EQ(platform_ioctl(fd, TCGETS, &tio), -1);
  EXPECT_EQ(errno, ENOTTY);
  platform_close(fd);
}

TEST(LinuxBackendPaths, FixedPathsAndProperties) {
  EXPECT_STREQ(platform_path(FixedPath::AppInfo), "/proc/app_info");
  EXPECT_STREQ(platform_path(FixedPath::Settings), "/data/misc/magd_set.txt");
  EXPECT_STREQ(platform_path(FixedPath::SettingsTemp), "/data/misc/magd_set.txt.tmp");
  EXPECT_STREQ(platform_path(FixedPath::SettingsLock), "/data/misc/magd_set.txt.lock");
  // A host build has no property service: the default comes back, cut to
  // the property buffer.
  char value[kPropertyValueMax];
  EXPECT_EQ(platform_property_get("ro.runmode", value, "factory"), 7);
  EXPECT_STREQ(value, "factory");
  EXPECT_EQ(platform_property_get("ro.runmode", value, nullptr), 0);
  EXPECT_STREQ(value, "");
  const std::string long_default(200, 'x');
  EXPECT_EQ(platform_property_get("ro.runmode", value, long_default.c_str()), kPropertyValueMax - 1);
  EXPECT_EQ(std::strlen(value), static_cast<size_t>(kPropertyValueMax - 1));
}

TEST(LinuxBackendConsole, ReadsCharactersFromStandardInputToItsEnd) {
  // GIVEN standard input on a pipe holding two lines, the last one unended.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "ab\ncd", 5), 5);
  ::close(p[1]);
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(p[0], 0), 0);
  ::close(p[0]);
  std::clearerr(stdin);

  const int expected[] = {'a', 'b', '\n', 'c', 'd', EOF, EOF};
  for (const int c : expected) EXPECT_EQ(platform_read_char(), c);

  ASSERT_EQ(::dup2(saved, 0), 0);
  ::close(saved);
  std::clearerr(stdin);
}

TEST(LinuxBackendThreads, StartAndJoinARealThread) {
  static std::atomic<int> ran{0};
  ran = 0;
  pthread_t t{};
  ASSERT_EQ(platform_thread_create(
                &t, [](void*) -> void* {
                  ran = 1;
                  return nullptr;
                },
                nullptr),
            0);
  EXPECT_EQ(platform_thread_join(t), 0);
  EXPECT_EQ(ran.load(), 1);
}

TEST(LinuxBackendTime, SleepsAtLeastTheTimeAsked) {
  struct timespec a {}, b {};
  clock_gettime(CLOCK_MONOTONIC, &a);
  platform_usleep(2000);
  clock_gettime(CLOCK_MONOTONIC, &b);
  const long long us = (b.tv_sec - a.tv_sec) * 1000000LL + (b.tv_nsec - a.tv_nsec) / 1000;
  EXPECT_GE(us, 2000);
}

}  // namespace
