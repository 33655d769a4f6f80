// The project's scripts as a newcomer meets them: scripts/test refuses a stage
// it does not know, and any argument but --help, before it installs or builds
// anything, and condenses a stage's ctest output to its closing lines and what
// failed; scripts/fuzz refuses a time that is no positive whole number;
// scripts/install-deps told not to install names what is missing and how to
// install it; scripts/vphone takes relative paths as the caller's and refuses a
// build folder that holds another compiler's build than its preset's.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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
    EXPECT_TRUE(p.exited && p.exitStatus == 64) << row.stages << ": " << p.exitStatus << " " << p.out << p.err;
    EXPECT_NE(p.err.find(row.message), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("gcc c++17 android clang tsan armhf fuzz"), std::string::npos) << p.err;  // the known ones
    EXPECT_EQ(p.out.find("==="), std::string::npos) << "a stage ran: " << p.out;
  }
}

// --help prints the usage and runs nothing; any other argument is refused with
// 64, and so is a fuzz time that libFuzzer would read as no limit.
TEST(Scripts, UsageTextsAndRefusedArguments) {
  TempFolder folder;
  write_stubs(folder);
  ProcessResult p = shell(folder, kStubs + std::string("ORIENTD_INSTALL=no ") + kSource + "/scripts/test --help");
  EXPECT_TRUE(ended_with(p, 0)) << p.out << p.err;
  EXPECT_NE(p.out.find("usage: scripts/test"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("ORIENTD_TEST_STAGES"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("==="), std::string::npos) << "a stage ran: " << p.out;
  EXPECT_EQ(p.err.find("stub"), std::string::npos) << "it built or tested: " << p.err;

  struct Row {
    const char* environment;
    const char* command;
    const char* message;
  };
  const Row rows[] = {
      {"", "scripts/test gcc", "unexpected argument \"gcc\""},
      {"", "scripts/test --help extra", "unexpected argument \"extra\""},
      {"ORIENTD_TEST_STAGES=fuzz ORIENTD_FUZZ_SECONDS=abc ", "scripts/test", "ORIENTD_FUZZ_SECONDS must be a positive"},
      {"", "scripts/fuzz abc", "positive whole number of seconds, not \"abc\""},
      {"", "scripts/fuzz 0", "not \"0\""},
      {"", "scripts/fuzz -5", "not \"-5\""},
      {"", "scripts/fuzz 1.5", "not \"1.5\""},
      {"", "scripts/fuzz 10 20", "unexpected argument \"20\""},
  };
  for (const Row& row : rows) {
    p = shell(folder, kStubs + std::string("ORIENTD_INSTALL=no ") + row.environment + kSource + "/" + row.command);
    EXPECT_TRUE(p.exited && p.exitStatus == 64) << row.command << ": " << p.exitStatus << " " << p.out << p.err;
    EXPECT_NE(p.err.find(row.message), std::string::npos) << row.command << ": " << p.err;
    EXPECT_EQ(p.err.find("stub"), std::string::npos) << row.command << ": it built or tested: " << p.err;
    EXPECT_EQ(p.out.find("==="), std::string::npos) << row.command << ": a stage ran: " << p.out;
  }
}

// A project of the scripts alone, with stubs of what they call, so that a
// script can run its whole course here without building anything: scripts/NAME
// copied from the sources, scripts/install-deps that installs nothing,
// and the presets file.
void fake_project(const TempFolder& folder, const std::vector<std::string>& scripts) {
  ASSERT_TRUE(ended_with(shell(folder, "mkdir -p project/scripts"), 0));
  for (const std::string& name : scripts) {
    write_file(folder.file("project/scripts/" + name), read_file(kSource + "/scripts/" + name));
  }
  write_file(folder.file("project/scripts/install-deps"), "#!/bin/sh\nexit 0\n");
  write_file(folder.file("project/CMakePresets.json"), read_file(kSource + "/CMakePresets.json"));
  ASSERT_TRUE(ended_with(shell(folder, "chmod +x project/scripts/*"), 0));
}

// A stage's ctest output is its closing lines and, when a test failed, that
// test's output and ctest's list of failures: never every test's line.
TEST(Scripts, TestPrintsAFewLinesPerStage) {
  TempFolder folder;
  fake_project(folder, {"test"});
  ASSERT_TRUE(ended_with(shell(folder, "mkdir stubs"), 0));
  // cmake makes the preset's folder; ctest passes 1500 tests, or fails one.
  write_file(folder.file("stubs/cmake"),
             "#!/bin/sh\n[ \"$1\" = --preset ] && mkdir -p build-$2\nexit 0\n");
  write_file(folder.file("stubs/ctest"),
             "#!/bin/sh\n"
             "i=1; while [ $i -le 1500 ]; do\n"
             "  echo \"      Start $i: Suite.Case$i\"\n"
             "  if [ $i = 700 ] && [ -n \"$FAIL\" ]; then\n"
             "    echo \"$i/1500 Test  #$i: Suite.Case$i ....***Failed    0.10 sec\"\n"
             "    echo \"case.cpp:12: Failure: the offset drifted\"\n"
             "  else\n"
             "    echo \"$i/1500 Test  #$i: Suite.Case$i ....   Passed    0.01 sec\"\n"
             "  fi\n"
             "  i=$((i + 1))\n"
             "done\n"
             "echo\n"
             "if [ -n \"$FAIL\" ]; then\n"
             "  echo '99% tests passed, 1 tests failed out of 1500'; echo; echo 'Total Test time (real) =  12.00 sec'\n"
             "  echo; echo 'The following tests FAILED:'; echo '\t700 - Suite.Case700 (Failed)'\n"
             "  echo 'Errors while running CTest'; exit 8\n"
             "fi\n"
             "echo '100% tests passed, 0 tests failed out of 1500'\n"
             "echo; echo 'Total Test time (real) =  12.00 sec'\n");
  ASSERT_TRUE(ended_with(shell(folder, "chmod +x stubs/*"), 0));
  const std::string run = "cd project && PATH=\"$PWD/../stubs:$PATH\" ORIENTD_TEST_STAGES=tsan JOBS=1 ";

  ProcessResult p = shell(folder, run + "scripts/test");
  ASSERT_TRUE(ended_with(p, 0)) << p.out << p.err;
  EXPECT_NE(p.out.find("100% tests passed, 0 tests failed out of 1500"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("tsan: passed in "), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("Suite.Case"), std::string::npos) << p.out;
  EXPECT_LT(std::count(p.out.begin(), p.out.end(), '\n'), 12) << p.out;
  EXPECT_NE(read_file(folder.file("project/build-tsan/ctest.log")).find("Suite.Case1500 "), std::string::npos);

  p = shell(folder, run + "FAIL=1 scripts/test");
  EXPECT_TRUE(p.exited && p.exitStatus == 1) << p.exitStatus << p.out << p.err;
  EXPECT_NE(p.out.find("Suite.Case700 ....***Failed"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("the offset drifted"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("1 tests failed out of 1500"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("700 - Suite.Case700 (Failed)"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("=== tsan failed"), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find("Suite.Case699 "), std::string::npos) << p.out;
  EXPECT_LT(std::count(p.out.begin(), p.out.end(), '\n'), 16) << p.out;
}

// A folder that is a preset's (build-clang) but holds another compiler's
// build is refused before anything is built; one that holds its preset's
// compiler is used, and a new one is configured by its preset.
TEST(Scripts, VphoneRefusesAFolderOfAnotherCompiler) {
  TempFolder folder;
  fake_project(folder, {"vphone"});
  ASSERT_TRUE(ended_with(shell(folder, "mkdir stubs project/build-clang project/build-mine"), 0));
  write_file(folder.file("stubs/cmake"),
             "#!/bin/sh\necho \"cmake $*\" >>\"$CMAKE_CALLS\"\n[ \"$1\" = --build ] && exit 99\nexit 0\n");
  ASSERT_TRUE(ended_with(shell(folder, "chmod +x stubs/*"), 0));
  const std::string run = "cd project && CMAKE_CALLS=\"$PWD/../calls\" PATH=\"$PWD/../stubs:$PATH\" ";

  write_file(folder.file("project/build-clang/CMakeCache.txt"),
             "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++\nCMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n");
  ProcessResult p = shell(folder, run + "ORIENTD_BUILD_DIR=build-clang scripts/vphone --speed 0");
  EXPECT_TRUE(p.exited && p.exitStatus == 73) << p.exitStatus << p.out << p.err;
  EXPECT_NE(p.err.find("holds a build by /usr/bin/c++, made by the default preset"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("preset clang's folder"), std::string::npos) << p.err;
  EXPECT_FALSE(file_exists(folder.file("calls"))) << read_file(folder.file("calls"));

  // Its own compiler: built (the stub's build fails, 1).
  write_file(folder.file("project/build-clang/CMakeCache.txt"), "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/clang++\n");
  p = shell(folder, run + "ORIENTD_BUILD_DIR=build-clang scripts/vphone --speed 0");
  EXPECT_TRUE(p.exited && p.exitStatus == 1) << p.exitStatus << p.out << p.err;
  EXPECT_NE(read_file(folder.file("calls")).find("cmake --build"), std::string::npos);

  // A folder of no preset holds whatever it holds; a new preset folder is
  // configured by that preset.
  write_file(folder.file("project/build-mine/CMakeCache.txt"), "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/clang++\n");
  p = shell(folder, run + "ORIENTD_BUILD_DIR=build-mine scripts/vphone --speed 0");
  EXPECT_TRUE(p.exited && p.exitStatus == 1) << p.exitStatus << p.out << p.err;
  p = shell(folder, run + "ORIENTD_BUILD_DIR=build-tsan scripts/vphone --speed 0");
  EXPECT_NE(read_file(folder.file("calls")).find("cmake --preset tsan -B"), std::string::npos)
      << read_file(folder.file("calls"));
  EXPECT_NE(p.err.find("configuring"), std::string::npos) << p.err;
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
  EXPECT_TRUE(p.exited && p.exitStatus == 64) << p.err;
  EXPECT_NE(p.err.find("unknown name \"tset:gcc\""), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("test:gcc"), std::string::npos) << p.err;
}

// scripts/readme-samples --check names the block whose sample no longer is what
// the program prints, and a picture drawn from another record.
TEST(Scripts, ReadmeSamplesNameTheBlockThatDiffers) {
  if (!std::string(ORIENTD_TEST_EMULATOR).empty()) GTEST_SKIP() << "the samples are the host build's";
  if (std::system("/usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-matplotlib is not installed (scripts/install-deps plot)";
  const std::string bin = ORIENTD_VPHONE_BIN;
  const std::string build = bin.substr(0, bin.rfind("/vphone/"));
  const std::string readme = read_file(kSource + "/README.md");
  const std::string checksum = read_file(kSource + "/docs/default-scenario.record.sha256");
  struct Row {
    std::string from, to;  // a change to the README
    bool otherRecord;      // the picture's checksum changed instead
    const char* message;
  };
  const Row rows[] = {
      {"", "", false, "sample blocks and docs/default-scenario.png are current"},
      {"\n## Coverage\n", "\n## Coverage of the tests\n", false, "the block \"contents\" differs"},
      {"reports               696 in", "reports               695 in", false, "the block \"combo-summary\" differs"},
      {"Please hit ENTER key.\n[02]", "Please hit ENTER.\n[02]", false, "the block \"bench-transcript\" differs"},
      {"| 71 | ", "| 70 | ", false, "the block \"runner-statuses\" differs"},
      {"", "", true, "docs/default-scenario.png was not drawn from the default scenario's record"},
  };
  for (const Row& row : rows) {
    TempFolder folder;
    ASSERT_TRUE(ended_with(shell(folder, "mkdir docs"), 0));
    std::string changed = readme;
    if (!row.from.empty()) {
      const size_t at = changed.find(row.from);
      ASSERT_NE(at, std::string::npos) << row.from;
      changed.replace(at, row.from.size(), row.to);
    }
    write_file(folder.file("README.md"), changed);
    std::string sum = checksum;
    if (row.otherRecord) sum[sum.rfind("  ") - 1] ^= 1;
    write_file(folder.file("docs/default-scenario.record.sha256"), sum);
    const ProcessResult p = shell(folder, kSource + "/scripts/readme-samples --check --no-build --readme README.md --build '" +
                                              build + "'", 120);
    EXPECT_TRUE(p.exited && p.exitStatus == (row.from.empty() && !row.otherRecord ? 0 : 1))
        << row.message << ": " << p.exitStatus << p.out << p.err;
    EXPECT_NE(p.out.find(row.message), std::string::npos) << p.out << p.err;
    if (!row.from.empty()) {
      EXPECT_EQ(p.out.find("default-scenario.png was not"), std::string::npos) << p.out;
    }
  }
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
