// Android.bp's property names. bpfmt parses any name; Soong rejects a module
// with a property its module type does not have ("unrecognized property"), so
// a misspelt one ("shared_lib") would pass the android stage and stop a tree's
// build.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "android_test_support.h"

namespace android_files {
namespace {

// The cc_binary properties this project may use: a short list taken from
// Soong's module reference, section cc_binary (the soong_build.html that
// "m soong_docs" writes from build/soong, and that ci.android.com publishes
// for the aosp-build-tools branch). A property not listed here is checked
// against that reference before it joins the list.
const std::set<std::string> kCcBinaryProperties = {
    // the module and where it installs
    "name", "defaults", "enabled", "visibility", "licenses", "owner", "stem", "suffix", "relative_install_path",
    "system_ext_specific", "product_specific", "vendor", "soc_specific", "device_specific", "proprietary",
    "host_supported", "device_supported", "installable", "required", "init_rc", "vintf_fragments", "symlinks",
    // sources and flags
    "srcs", "exclude_srcs", "cflags", "cppflags", "conlyflags", "asflags", "ldflags", "cpp_std", "c_std",
    "local_include_dirs", "include_dirs", "rtti", "stl", "static_executable", "strip", "sanitize", "lto", "tidy",
    "tidy_checks",
    // libraries
    "shared_libs", "static_libs", "whole_static_libs", "header_libs", "runtime_libs",
    // targets and variants
    "compile_multilib", "multilib", "arch", "target", "min_sdk_version", "sdk_version",
};

TEST(Blueprint, EveryPropertyIsOneSoongKnowsForItsModuleType) {
  const std::vector<Module> modules = blueprint_modules(read_file(source_path("Android.bp")));
  ASSERT_FALSE(modules.empty());
  for (const Module& m : modules) {
    SCOPED_TRACE(m.type + " " + m.name);
    ASSERT_EQ(m.type, "cc_binary") << "a module type this test has no vocabulary for";
    ASSERT_TRUE(std::find(m.properties.begin(), m.properties.end(), "srcs") != m.properties.end())
        << "the reader found the module's properties";
    std::set<std::string> seen;
    for (const std::string& p : m.properties) {
      EXPECT_TRUE(kCcBinaryProperties.count(p)) << "Soong's cc_binary has no property \"" << p << "\"";
      EXPECT_TRUE(seen.insert(p).second) << "\"" << p << "\" twice: Blueprint rejects it";
    }
  }
}

}  // namespace
}  // namespace android_files
