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
#include <functional>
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

// Every file call on what makes it fail, and on what it must do: a call that
// does nothing, or another call in its place, answers one of these rows wrong.
TEST_F(LinuxBackend, FileCallsFailAsTheSystemCallsDo) {
  const std::string file = Path("file"), other = Path("other"), folder = Path("folder"), link = Path("link");
  const auto make = [](const std::string& path, const char* text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    ::close(fd);
  };
  make(file, "file");
  make(other, "other");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), link.c_str()), 0);
  // A descriptor number that is open nowhere (and that no open here reaches).
  const int closed = 1000;
  ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
  char buf[16] = {};
  struct stat st {};

  struct Row {
    const char* what;
    std::function<long()> call;
    int error;  // expected errno of a failure; 0: the call succeeds
  };
  const Row rows[] = {
      {"open of a missing file", [&] { return long{platform_open(Path("missing").c_str(), O_RDONLY)}; }, ENOENT},
      {"exclusive create of an existing file",
       [&] { return long{platform_open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)}; }, EEXIST},
      {"exclusive create on a dangling link",
       [&] { return long{platform_open(link.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)}; }, EEXIST},
      {"open of a folder for writing", [&] { return long{platform_open(folder.c_str(), O_WRONLY)}; }, EISDIR},
      {"open of a file as a folder", [&] { return long{platform_open(file.c_str(), O_RDONLY | O_DIRECTORY)}; }, ENOTDIR},
      {"read of a closed descriptor", [&] { return long{platform_read(closed, buf, sizeof buf)}; }, EBADF},
      {"write of a closed descriptor", [&] { return long{platform_write(closed, "x", 1)}; }, EBADF},
      {"fsync of a closed descriptor", [&] { return long{platform_fsync(closed)}; }, EBADF},
      {"fstat of a closed descriptor", [&] { return long{platform_fstat(closed, &st)}; }, EBADF},
      {"fchmod of a closed descriptor", [&] { return long{platform_fchmod(closed, 0600)}; }, EBADF},
      {"fsync of a folder opened for reading",
       [&] {
         const int fd = platform_open(folder.c_str(), O_RDONLY | O_DIRECTORY);
         const long r = fd < 0 ? -1 : platform_fsync(fd);
         if (fd >= 0) ::close(fd);
         return r;
       },
       0},
      {"stat through a dangling link", [&] { return long{platform_stat(link.c_str(), &st)}; }, ENOENT},
      {"lstat of a dangling link", [&] { return long{platform_lstat(link.c_str(), &st)}; }, 0},
      {"rename of a missing file", [&] { return long{platform_rename(Path("missing").c_str(), other.c_str())}; },
       ENOENT},
      {"rename into a missing folder",
       [&] { return long{platform_rename(file.c_str(), Path("no/such/name").c_str())}; }, ENOENT},
      {"rename of a file over a folder", [&] { return long{platform_rename(file.c_str(), folder.c_str())}; }, EISDIR},
      {"unlink of a missing file", [&] { return long{platform_unlink(Path("missing").c_str())}; }, ENOENT},
      {"unlink of a folder", [&] { return long{platform_unlink(folder.c_str())}; }, EISDIR},
  };
  for (const Row& r : rows) {
    errno = 0;
    const long rc = r.call();
    if (r.error == 0) {
      EXPECT_EQ(rc, 0) << r.what << ": " << std::strerror(errno);
    } else {
      EXPECT_EQ(rc, -1) << r.what;
      EXPECT_EQ(errno, r.error) << r.what << ": " << std::strerror(errno);
    }
  }

  // Writes and reads are bounded by the descriptor's access.
  const int ro = platform_open(file.c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  errno = 0;
  EXPECT_EQ(platform_write(ro, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(platform_read(ro, buf, sizeof buf), 4);
  EXPECT_EQ(platform_read(ro, buf, sizeof buf), 0) << "at its end";
  EXPECT_EQ(platform_fsync(ro), 0) << "a descriptor open for reading can be synced";
  EXPECT_EQ(platform_close(ro), 0);
  const int wo = platform_open(other.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(wo, 0);
  errno = 0;
  EXPECT_EQ(platform_read(wo, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(platform_close(wo), 0);

  // A rename over an existing file replaces it: the new name holds the moved
  // file (its inode and content), the old name is gone.
  struct stat moved {};
  ASSERT_EQ(::stat(file.c_str(), &moved), 0);
  EXPECT_EQ(platform_rename(file.c_str(), other.c_str()), 0);
  EXPECT_EQ(::access(file.c_str(), F_OK), -1);
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, moved.st_ino);
  const int in = ::open(other.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(::read(in, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "file");
  ::close(in);
  // A link renamed is the link itself, not its target.
  EXPECT_EQ(platform_rename(link.c_str(), Path("link2").c_str()), 0);
  EXPECT_EQ(platform_lstat(Path("link2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // An unlink removes the name only: an open descriptor still reads the file.
  const int held = platform_open(other.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  EXPECT_EQ(platform_unlink(other.c_str()), 0);
  EXPECT_EQ(::access(other.c_str(), F_OK), -1);
  EXPECT_EQ(platform_fstat(held, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(platform_read(held, buf, sizeof buf), 4);
  EXPECT_EQ(platform_close(held), 0);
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

// The service is known by the marker its init file gives (setenv
// ORIENTD_SERVICE 1), not by its parent: a daemon left to init by "setsid" or
// "nohup ... &" has no marker.
TEST(LinuxBackendProcess, TheServiceIsKnownByItsMarker) {
  struct {
    const char* value;  // nullptr: unset
    bool service;
  } const cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"11", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr) {
      ASSERT_EQ(::setenv("ORIENTD_SERVICE", c.value, 1), 0);
    } else {
      ASSERT_EQ(::unsetenv("ORIENTD_SERVICE"), 0);
    }
    EXPECT_EQ(platform_started_by_init(), c.service);
  }
  ::unsetenv("ORIENTD_SERVICE");
  // A live process of this user and of another (init), and none.
  EXPECT_TRUE(platform_process_alive(::getpid()));
  EXPECT_TRUE(platform_process_alive(1));
  EXPECT_FALSE(platform_process_alive(0));
  EXPECT_FALSE(platform_process_alive(0x7ffffff0));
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
