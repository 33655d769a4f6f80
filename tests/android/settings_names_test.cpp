// The settings file's temporary files and its lock file, as the code names
// them, join the settings folder's names that the other tests check (label,
// name transition, permissions, restorecon at start).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "android_test_support.h"
#include "platform/platform.h"
#include "settings/settings_file.h"

namespace android_files {

std::vector<std::string> extra_settings_names() {
  const char* settings = platform_path(FixedPath::Settings);
  std::vector<std::string> out;
  for (int i = 0; i < kSettingsTemporaryNames; ++i) out.push_back(settings_temporary_path(settings, i));
  out.push_back(platform_path(FixedPath::SettingsLock));
  return out;
}

namespace {

TEST(Labels, SettingsFolderNamesIncludeTheTemporariesAndTheLock) {
  const std::vector<std::string> names = settings_folder_names();
  EXPECT_EQ(names.size(), 1u + static_cast<size_t>(kSettingsTemporaryNames) + 1u) << "settings file, temporaries, lock";
  for (const std::string& n : extra_settings_names()) {
    EXPECT_EQ(n.rfind(settings_folder() + "/", 0), 0u) << n << " lies outside the settings folder";
  }
}

}  // namespace
}  // namespace android_files
