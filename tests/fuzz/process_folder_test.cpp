// The fuzz targets' temporary folder is gone after its process ends, however
// it ends: a normal exit, _Exit past the atexit handlers (libFuzzer's ending
// on a crash, a timeout or Ctrl-C), a signal, or SIGKILL.
#include "fuzz/process_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Polls for the guardian's work: it removes the folder just after the owner ends.
bool gone_soon(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (!exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

enum class Ending { Exit, QuickExit, Abort, Terminate, Interrupt, Kill };

struct Case {
  const char* name;
  Ending ending;
};

// A child makes the folder with a few files and a subfolder in it, tells the
// parent its path, then ends as the case says (the parent sends the signals).
TEST(ProcessFolder, IsRemovedHoweverItsProcessEnds) {
  const Case cases[] = {
      {"exit", Ending::Exit},         {"_Exit", Ending::QuickExit}, {"abort", Ending::Abort},
      {"SIGTERM", Ending::Terminate}, {"SIGINT to the group", Ending::Interrupt}, {"SIGKILL", Ending::Kill},
  };
  for (const Case& c : cases) {
    int report[2], go[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      ::close(go[1]);
      ::setpgid(0, 0);  // a group of its own, as a shell gives a job
      const std::string folder = fuzz::process_folder("test-fuzz");
      if (folder.empty()) ::_exit(3);
      for (const char* name : {"/magd_set.txt", "/magd_set.txt.tmp.2", "/magd_set.txt.lock"}) {
        if (FILE* f = std::fopen((folder + name).c_str(), "w")) {
          std::fputs("x\n", f);
          std::fclose(f);
        }
      }
      ::mkdir((folder + "/empty").c_str(), 0700);
      const std::string line = folder + "\n";
      if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
      char byte;
      if (::read(go[0], &byte, 1) != 1) ::_exit(5);  // the parent has seen the folder
      switch (c.ending) {
        case Ending::Exit: std::exit(0);
        case Ending::QuickExit: std::_Exit(0);
        case Ending::Abort: {
          struct sigaction plain = {};
          plain.sa_handler = SIG_DFL;
          ::sigaction(SIGABRT, &plain, nullptr);  // no sanitizer's handler in the way
          std::abort();
        }
        default:
          for (;;) ::pause();
      }
    }
    ::close(report[1]);
    ::close(go[0]);
    std::string folder;
    char ch;
    while (::read(report[0], &ch, 1) == 1 && ch != '\n') folder += ch;
    ::close(report[0]);
    ASSERT_FALSE(folder.empty()) << c.name << ": the child made no folder";
    EXPECT_NE(folder.find("/orientd-test-fuzz-" + std::to_string(child) + "-"), std::string::npos) << folder;
    EXPECT_TRUE(exists(folder + "/magd_set.txt")) << c.name;
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    if (c.ending == Ending::Terminate) ::kill(child, SIGTERM);
    if (c.ending == Ending::Interrupt) ::kill(-child, SIGINT);  // Ctrl-C: the whole group
    if (c.ending == Ending::Kill) ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(gone_soon(folder)) << c.name << ": " << folder << " is still there";
  }
}

}  // namespace
