// The files the runner writes into the phone's root (the board file, a
// scenario's settings file) replace whatever stands at their names: a FIFO
// would hold the runner's open, and a link would lead its write, and the
// daemon's read, elsewhere (a link to /dev/zero: a board file without end).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

TEST(RootFiles, TheBoardFileReplacesWhatStandsAtItsName) {
  struct Row {
    const char* what;
    std::string (*make)(const TempFolder& folder, const std::string& path);
  };
  const Row rows[] = {
      {"a FIFO", [](const TempFolder&, const std::string& path) {
         EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
         return std::string();
       }},
      {"a link to /dev/zero", [](const TempFolder&, const std::string& path) {
         EXPECT_EQ(::symlink("/dev/zero", path.c_str()), 0);
         return std::string();
       }},
      {"a link to a file outside the root", [](const TempFolder& folder, const std::string& path) {
         write_file(folder.file("outside.txt"), "not the board\n");
         EXPECT_EQ(::symlink(folder.file("outside.txt").c_str(), path.c_str()), 0);
         return folder.file("outside.txt");
       }},
  };
  for (const Row& row : rows) {
    TempFolder folder;
    PhoneOptions options;
    options.root = folder.file("root");
    options.recordAndTrace = false;
    ASSERT_EQ(::mkdir(options.root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((options.root + "/proc").c_str(), 0755), 0);
    const std::string board = options.root + "/proc/app_info";
    const std::string outside = row.make(folder, board);
    Json s = scenario(Json::array({hold(3, 40)}), Json::array({activation(0.5, 2.5)}));
    s["device"]["board"] = "MSM7X25_K3200.X";
    const PhoneRun run = run_phone(folder, s, options);
    EXPECT_TRUE(ended_with(run.process, 0)) << row.what << ": " << run.context();
    struct stat st {};
    ASSERT_EQ(::lstat(board.c_str(), &st), 0) << row.what;
    ASSERT_TRUE(S_ISREG(st.st_mode)) << row.what;  // (a FIFO left there would hold the read below)
    EXPECT_EQ(read_file(board), "board_id\nMSM7X25_K3200.X\n") << row.what;
    if (!outside.empty()) {
      EXPECT_EQ(read_file(outside), "not the board\n") << row.what;
    }
  }
}

}  // namespace
}  // namespace e2e
