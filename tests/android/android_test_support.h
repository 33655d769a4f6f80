// What the tests of the Android tree's files share: the compiled policy, the
// labels, and the names the code opens.
#pragma once

#include <string>
#include <vector>

#include "android_files.h"

namespace android_files {

// The daemon's domain, as orientd.rc's service enters it.
inline constexpr const char* kDomain = "orientd";

// The compiled policy and the label files of compile-sepolicy's OUT_DIR (the
// base stub's lines first, then those of sepolicy/'s halves).
const Policy& policy();
inline std::string all_file_contexts() { return policy_path("file_contexts"); }
inline std::string all_property_contexts() { return policy_path("property_contexts"); }
// sepolicy/'s own file_contexts and genfs_contexts (in its private half).
inline std::string own_file_contexts() { return source_path("sepolicy/private/file_contexts"); }
inline std::string own_genfs_contexts() { return source_path("sepolicy/private/genfs_contexts"); }

// The type of a path's label (file_contexts, or genfs_contexts under /proc).
std::string type_of(const std::string& path, unsigned mode);

// The settings folder ("/data/misc") and the names the daemon creates or opens
// in it: every fixed path of the seam that lies there, and the names of
// extra_settings_names().
std::string settings_folder();
std::vector<std::string> settings_folder_names();
// Names in the settings folder that the seam's fixed paths do not list (the
// settings file's temporary files and lock file), where the code provides them.
std::vector<std::string> extra_settings_names();

// The seam's fixed paths, platform_path over every FixedPath.
std::vector<std::string> fixed_paths();

// The orientd module of Android.bp and the service of its init_rc.
Module orientd_module();
Service orientd_service();
InitRc orientd_rc();

}  // namespace android_files
