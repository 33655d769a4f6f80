// A temporary folder for settings-file tests, removed with everything in it at
// the end of each test. Its name is deliberately long: the settings path must
// never be cut, whatever its length.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class SettingsFolder : public ::testing::Test {
 public:
  static void write_file_at(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string read_file_at(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() /
                           "orientd_settings_test_folder_with_a_name_well_beyond_any_fixed_buffer_XXXXXX")
                              .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "magd_set.txt").string();
    temp_path_ = path_ + ".tmp";
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void write_file(const std::string& text) const { write_file_at(path_, text); }
  std::string read_file() const { return read_file_at(path_); }
  bool exists() const { return std::filesystem::exists(std::filesystem::symlink_status(path_)); }
  bool temp_exists() const { return std::filesystem::exists(std::filesystem::symlink_status(temp_path_)); }

  std::filesystem::path folder_;
  std::string path_;
  std::string temp_path_;
};

// The daemon's error lines (tag "ORIENTD") in what liblog wrote to standard
// error, whole and in order.
inline std::vector<std::string> orientd_error_lines(const std::string& err) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(pos, end - pos);
    if (line.rfind("ORIENTD E ", 0) == 0) out.push_back(line);
    pos = end + 1;
  }
  return out;
}
