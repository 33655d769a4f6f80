// The project's scripts as a newcomer meets them: scripts/test refuses a stage
// it does not know before it installs or builds anything; scripts/install-deps
// told not to install names what is missing and how to install it;
// scripts/vphone takes relative paths as the caller's.
#include <string>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

const std::string kSource = ORIENTD_SOURCE_DIR;

// Runs a shell command line in the folder.
ProcessResult shell(const TempFolder& folder, const std::string& command, double timeoutS = 60) {
  ProcessOptions options;
  options.timeoutS = timeoutS;
  options.hostProgram = true;
  return run_process({"/bin/sh", "-c", "cd '" + folder.path() + "' && " + command}, folder.path(), "sh", options);
}

// Stubs first on PATH: a dpkg that knows no package at all and no
// architecture but its own, and a cmake and a ctest that fail at once, so that
// nothing is installed or built should a script get past its checks.
const char kStubs[] = "PATH=\"$PWD/stubs:$PATH\" ";
void write_stubs(const TempFolder& folder) {
  ASSERT_TRUE(ended_with(shell(folder, "mkdir stubs"), 0));
  write_file(folder.file("stubs/dpkg-query"), "#!/bin/sh\nexit 1\n");
  write_file(folder.file("stubs/dpkg"), "#!/bin/sh\n[ \"$1\" = --print-architecture ] && echo amd64\nexit 0\n");
  write_file(folder.file("stubs/cmake"), "#!/bin/sh\necho cmake stub >&2\nexit 99\n");
  write_file(folder.file("stubs/ctest"), "#!/bin/sh\necho ctest stub >&2\nexit 99\n");
  ASSERT_TRUE(ended_with(shell(folder, "chmod +x stubs/*"), 0));
}

TEST(Scripts, TestRefusesAnUnknownOrEmptyStageSelection) {
  TempFolder folder;
  write_stubs(folder);
  struct Row {
    const char* stages;
    const char* message;
  };
  const Row rows[] = {
      {"clnag", "unknown test stage \"clnag\""},
      {"gcc clnag", "unknown test stage \"clnag\""},
      {"gcc,clang", "unknown test stage \"gcc,clang\""},
      {"", "ORIENTD_TEST_STAGES is empty"},
      {"   ", "ORIENTD_TEST_STAGES is empty"},
  };
  for (const Row& row : rows) {
    const ProcessResult p =
        shell(folder, kStubs + std::string("ORIENTD_INSTALL=no ORIENTD_TEST_STAGES='") + row.stages + "' " + kSource +
                          "/scripts/test");
    EXPECT_TRUE(p.exited && p.exitStatus == 2) << row.stages << ": " << p.exitStatus << " " << p.out << p.err;
    EXPECT_NE(p.err.find(row.message), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("gcc c++17 android clang tsan armhf fuzz"), std::string::npos) << p.err;  // the known ones
    EXPECT_EQ(p.out.find("==="), std::string::npos) << "a stage ran: " << p.out;
  }
}

TEST(Scripts, InstallDepsToldNotToInstallNamesWhatIsMissing) {
  TempFolder folder;
  write_stubs(folder);
  const std::string run = kStubs + std::string("ORIENTD_INSTALL=no ") + kSource + "/scripts/install-deps ";

  ProcessResult p = shell(folder, run + "vphone");
  EXPECT_TRUE(p.exited && p.exitStatus == 1) << p.exitStatus << " " << p.err;
  EXPECT_NE(p.err.find("missing Debian packages for vphone: g++ cmake make android-liblog-dev"), std::string::npos)
      << p.err;
  EXPECT_NE(p.err.find("apt-get install g++ cmake make android-liblog-dev nlohmann-json3-dev libcli11-dev"),
            std::string::npos)
      << p.err;
  EXPECT_NE(p.err.find("scripts/install-deps vphone without ORIENTD_INSTALL=no"), std::string::npos) << p.err;
  EXPECT_EQ(p.err.find("qemu-user"), std::string::npos) << "the virtual phone needs no emulator: " << p.err;

  // The armhf stage also needs the armhf architecture: said, and how to add it.
  p = shell(folder, run + "test:armhf");
  EXPECT_TRUE(p.exited && p.exitStatus == 1) << p.err;
  EXPECT_NE(p.err.find("g++-arm-linux-gnueabihf qemu-user"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("whole machine"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("dpkg --add-architecture armhf"), std::string::npos) << p.err;

  p = shell(folder, run + "vphone tset:gcc");
  EXPECT_TRUE(p.exited && p.exitStatus == 2) << p.err;
  EXPECT_NE(p.err.find("unknown name \"tset:gcc\""), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("test:gcc"), std::string::npos) << p.err;
}

TEST(Scripts, VphoneTakesRelativePathsAsTheCallers) {
  if (!std::string(ORIENTD_TEST_EMULATOR).empty()) GTEST_SKIP() << "scripts/vphone runs the host's build";
  TempFolder folder;
  const std::string bin = ORIENTD_VPHONE_BIN;
  const std::string build = bin.substr(0, bin.rfind("/vphone/"));
  write_file(folder.file("short.json"),
             scenario(Json::array({hold(3, 40)}), Json::array({activation(0.5, 2.5)})).dump());
  const ProcessResult p =
      shell(folder,
            "ORIENTD_INSTALL=no JOBS=1 ORIENTD_BUILD_DIR='" + build + "' " + kSource +
                "/scripts/vphone --scenario short.json --speed 0 --quiet --record mine.csv --summary summary.txt",
            120);
  ASSERT_TRUE(ended_with(p, 0)) << p.out << p.err;
  EXPECT_NE(read_file(folder.file("mine.csv")).find("time,azimuth"), std::string::npos);
  EXPECT_NE(read_file(folder.file("summary.txt")).find("orientd-vphone summary"), std::string::npos);
  EXPECT_FALSE(file_exists(kSource + "/mine.csv"));
}

}  // namespace
}  // namespace e2e
