// The two halves of orientd's policy. A vendor's policy is compiled against the
// public half alone (compile-sepolicy's vendor view, which fails on a vendor
// rule that names a private type); what is public cannot change without
// breaking the vendors that name it, so it holds only the types a vendor
// names: the device nodes its sensors HAL opens. The README shows the vendor
// rule that the android stage compiles.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "android_test_support.h"

namespace android_files {
namespace {

const char* const kVendorStub = "tests/android/sepolicy-vendor/hal_sensors_default.te";

// The rule lines of a policy file (no comment, no declaration).
std::vector<std::string> rule_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("allow ", 0) == 0) out.push_back(l);
  }
  return out;
}

TEST(PolicyHalves, ThePublicHalfDeclaresOnlyTypesAVendorNames) {
  std::string vendor_rules;
  for (const std::string& r : rule_lines(read_file(source_path(kVendorStub)))) vendor_rules += r + "\n";
  ASSERT_FALSE(vendor_rules.empty());
  static const std::regex declaration_re("^(type|attribute|typeattribute) ([A-Za-z0-9_]+)");
  std::set<std::string> declared;
  for (const auto& entry : std::filesystem::directory_iterator(source_path("sepolicy/public"))) {
    std::istringstream in(read_file(entry.path().string()));
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_search(l, m, declaration_re)) declared.insert(m[2]);
    }
  }
  ASSERT_TRUE(declared.count("orientd_compass_device") && declared.count("orientd_accel_device"));
  for (const std::string& type : declared) {
    EXPECT_TRUE(std::regex_search(vendor_rules, std::regex("\\b" + type + "\\b")))
        << type << " is public, but no vendor rule names it: declare it in the private half";
  }
}

TEST(PolicyHalves, TheReadmeShowsTheVendorRuleThatCompiles) {
  const std::string readme = read_file(source_path("README.md"));
  const std::vector<std::string> rules = rule_lines(read_file(source_path(kVendorStub)));
  ASSERT_EQ(rules.size(), 1u) << "one rule for the board's HAL";
  EXPECT_NE(readme.find(rules[0]), std::string::npos) << "README shows another rule than\n" << rules[0];
}

}  // namespace
}  // namespace android_files
