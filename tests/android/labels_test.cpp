// Every path the daemon or the bench console opens, every request it issues on
// a driver and every property it reads has a label of its own in the policy
// (sepolicy/'s two halves over the base stub), and the daemon's domain may do
// there what its calls do. The upper bound, nothing broader, is the stub's neverallow rules,
// which the compilation enforces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "android_test_support.h"

namespace android_files {
namespace {

using Perms = std::set<std::string>;

void expect_allowed(const std::string& type, const std::string& cls, const Perms& perms) {
  for (const std::string& perm : perms) {
    EXPECT_TRUE(policy().allows_perm(kDomain, type, cls, perm)) << kDomain << " " << type << ":" << cls << " " << perm;
  }
}

// What the daemon does on each device it opens (open(O_RDWR) and the drivers'
// requests; /dev/null fills a closed standard descriptor). The bench console
// alone opens the key device, and it does not run in the daemon's domain.
struct DeviceUse {
  Perms perms;
  bool service = true;
};
const std::map<std::string, DeviceUse> kDevices = {
    {"/dev/compass_dev", {{"open", "read", "write", "ioctl"}}},
    {"/dev/accel", {{"open", "read", "write", "ioctl"}}},
    {"/dev/null", {{"open", "read", "write"}}},
    {"/dev/input/event0", {{}, /*service=*/false}},
};

// What the calls of a save, a load and the lock do on the settings folder's
// names and on the folder (see sepolicy/private/orientd.te).
const Perms kSettingsFilePerms = {"open", "read", "getattr", "write", "create", "setattr", "rename", "unlink", "lock"};
const Perms kSettingsFolderPerms = {"search", "add_name", "remove_name", "write", "open", "read"};

TEST(Labels, EveryPathTheCodeOpensHasItsOwnType) {
  // The absolute paths in the daemon's sources and the seam's fixed paths.
  std::set<std::string> paths = source_literals("/[A-Za-z0-9_./-]+");
  for (const std::string& p : fixed_paths()) paths.insert(p);
  for (const std::string& p : settings_folder_names()) paths.insert(p);
  ASSERT_TRUE(paths.count("/dev/compass_dev") && paths.count("/dev/null") && paths.count("/proc/app_info"));

  // A folder's own type (/dev's "device", /proc's, the settings folder's) is
  // one that no daemon may use: every path needs a type of its own.
  const std::string dev_type = type_of("/dev", S_IFDIR);
  const std::string proc_type = context_type(proc_label(policy(), "/proc/"));
  const std::string folder_type = type_of(settings_folder(), S_IFDIR);
  std::string settings_type;
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    if (p.rfind("/dev/", 0) == 0) {
      const std::string type = type_of(p, S_IFCHR);
      EXPECT_NE(type, dev_type) << "a device without a type of its own: only init and ueventd may open it";
      const auto use = kDevices.find(p);
      if (use == kDevices.end()) {
        ADD_FAILURE() << "a device this test does not know: say here what the daemon does on it";
      } else if (use->second.service) {
        expect_allowed(type, "chr_file", use->second.perms);
      }
    } else if (p.rfind("/proc/", 0) == 0) {
      const std::string type = type_of(p, S_IFREG);
      EXPECT_NE(type, proc_type) << "no genfs_contexts line of its own";
      expect_allowed(type, "file", {"open", "read"});
    } else if (p.rfind(settings_folder() + "/", 0) == 0) {
      const std::string type = type_of(p, S_IFREG);
      EXPECT_NE(type, folder_type);
      if (settings_type.empty()) settings_type = type;
      EXPECT_EQ(type, settings_type) << "the settings folder's names share one type";
      // Created by the daemon, the name gets its type from a name transition.
      const std::string name = p.substr(settings_folder().size() + 1);
      EXPECT_EQ(policy().created_type(kDomain, folder_type, name), type) << "no name transition for " << name;
      expect_allowed(type, "file", kSettingsFilePerms);
    } else {
      ADD_FAILURE() << "a path in a place this test does not know";
    }
  }
  expect_allowed(folder_type, "dir", kSettingsFolderPerms);
}

// The request codes of platform/driver_codes.h by driver: name -> code.
std::map<std::string, std::map<std::string, unsigned long>> driver_requests() {
  static const std::regex code_re("inline constexpr unsigned long ([A-Z_]+) = (0x[0-9a-fA-F]+)UL;");
  const std::string text = read_file(source_path("platform/driver_codes.h"));
  std::map<std::string, std::map<std::string, unsigned long>> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), code_re); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::string driver = name.rfind("COMPASS_", 0) == 0 ? "/dev/compass_dev"
                               : name.rfind("ACCEL_", 0) == 0 ? "/dev/accel"
                                                              : "";
    out[driver][name] = std::stoul((*it)[2], nullptr, 16);
  }
  return out;
}

TEST(Labels, EachDriverAllowsExactlyItsRequests) {
  const auto requests = driver_requests();
  ASSERT_EQ(requests.count(""), 0u) << "a request of no known driver";
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& [device, codes] : requests) {
    SCOPED_TRACE(device);
    std::set<unsigned> numbers;
    for (const auto& [name, code] : codes) numbers.insert(static_cast<unsigned>(code & 0xFFFFu));
    const auto allowed = policy().ioctls.find(std::string(kDomain) + " " + type_of(device, S_IFCHR) + ":chr_file");
    ASSERT_NE(allowed, policy().ioctls.end()) << "no allowxperm: every request would be allowed";
    EXPECT_EQ(allowed->second, numbers);
  }
  // The names of sepolicy/private/ioctl_defines are the header's, with its numbers.
  static const std::regex define_re("define\\(`([A-Z_]+)', `(0x[0-9a-fA-F]+)'\\)");
  const std::string defines = read_file(source_path("sepolicy/private/ioctl_defines"));
  size_t defined = 0;
  for (auto it = std::sregex_iterator(defines.begin(), defines.end(), define_re); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    unsigned long code = 0;
    for (const auto& [device, codes] : requests) {
      if (codes.count(name)) code = codes.at(name);
    }
    EXPECT_NE(code, 0u) << name << " is no request of platform/driver_codes.h";
    EXPECT_EQ(std::stoul((*it)[2], nullptr, 16), code & 0xFFFFu) << name;
    ++defined;
  }
  EXPECT_EQ(defined, requests.at("/dev/compass_dev").size() + requests.at("/dev/accel").size());
}

TEST(Labels, EveryPropertyTheDaemonReadsHasItsOwnType) {
  const std::set<std::string> properties = source_literals("(ro|persist|sys|vendor)\\.[A-Za-z0-9_.]+");
  ASSERT_TRUE(properties.count("ro.runmode")) << "the scan misses the combined chip's property";
  const std::string default_type = context_type(property_label(all_property_contexts(), "no.such.property"));
  for (const std::string& name : properties) {
    SCOPED_TRACE(name);
    const std::string type = context_type(property_label(all_property_contexts(), name));
    EXPECT_NE(type, default_type) << "no property_contexts line of its own";
    ASSERT_TRUE(policy().attributes.count(type)) << type;
    EXPECT_TRUE(policy().attributes.at(type).count("property_type"));
    expect_allowed(type, "file", {"open", "read", "getattr", "map"});
  }
}

}  // namespace
}  // namespace android_files
