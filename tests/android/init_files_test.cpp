// The init service (android/orientd.rc), the ueventd lines
// (android/ueventd.orientd.rc) and Android.bp against each other, the policy
// and the paths the daemon opens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "android_test_support.h"

namespace android_files {
namespace {

std::vector<DeviceNode> ueventd_nodes() { return parse_ueventd(read_file(source_path("android/ueventd.orientd.rc"))); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(InitFiles, ServiceRunsTheBinaryOfAndroidBpInTheDaemonsDomain) {
  const Module m = orientd_module();
  EXPECT_EQ(m.type, "cc_binary");
  // Products built on the generic system image refuse a module of their own
  // in /system: the daemon and its init file lie on system_ext.
  EXPECT_EQ(m.installPath, "/system_ext/bin/orientd");
  EXPECT_EQ(m.initRcDir, "/system_ext/etc/init");
  const Service s = orientd_service();
  EXPECT_EQ(s.name, m.name);
  EXPECT_EQ(s.path, m.installPath) << "the service runs what Android.bp installs";
  EXPECT_TRUE(s.args.empty()) << "the service is the daemon: no \"-s\", no \"-d\"";

  // Init may run it only through a domain transition: its label is an exec
  // type that init's transition turns into the daemon's domain.
  const std::string exec = type_of(s.path, S_IFREG);
  ASSERT_FALSE(exec.empty()) << s.path << " has no label";
  EXPECT_TRUE(policy().attributes.at(exec).count("exec_type")) << exec;
  EXPECT_TRUE(policy().attributes.at(exec).count("system_file_type")) << exec << " lies on a system-side partition";
  bool entered = false;
  for (const NameTransition& t : policy().transitions) {
    entered |= t.source == "init" && t.target == exec && t.cls == "process" && t.type == kDomain && t.name.empty();
  }
  EXPECT_TRUE(entered) << "no transition from init through " << exec << " to " << kDomain;
  EXPECT_TRUE(policy().attributes.at(kDomain).count("coredomain"));
}

TEST(InitFiles, ServiceRestartsAndStartsOnlyOnABoardThatSaysItHasTheChip) {
  const Service s = orientd_service();
  EXPECT_FALSE(s.options.count("oneshot")) << "a crashed daemon must be restarted";
  ASSERT_TRUE(s.options.count("disabled")) << "a board without the chip would restart it for ever";
  // So an action starts it, on a trigger that a property of the board decides.
  int starts = 0;
  for (const Action& a : orientd_rc().actions) {
    for (const std::vector<std::string>& c : a.commands) {
      if (c == std::vector<std::string>{"start", s.name}) {
        ++starts;
        EXPECT_NE(a.trigger.find("property:ro.vendor."), std::string::npos) << "on " << a.trigger;
      }
    }
  }
  EXPECT_EQ(starts, 1);
}

TEST(InitFiles, StartRelabelsEveryNameOfTheSettingsFolderFirst) {
  // A file stored before the policy has the folder's type until restorecon.
  const Service s = orientd_service();
  for (const Action& a : orientd_rc().actions) {
    std::vector<std::string> relabelled;
    bool started = false;
    for (const std::vector<std::string>& c : a.commands) {
      if (c.size() == 2 && c[0] == "restorecon") {
        EXPECT_FALSE(started) << "restorecon " << c[1] << " after the start";
        relabelled.push_back(c[1]);
      }
      started |= c == std::vector<std::string>{"start", s.name};
    }
    if (!started) continue;
    for (const std::string& name : settings_folder_names()) {
      EXPECT_TRUE(contains(relabelled, name)) << "on " << a.trigger << ": no restorecon " << name;
    }
  }
}

TEST(InitFiles, ServiceCanOpenEveryDeviceNodeAndHasNoGroupItDoesNotUse) {
  const Service s = orientd_service();
  ASSERT_TRUE(s.user.has_value()) << "a service without user runs as root";
  EXPECT_NE(*s.user, "root");
  ASSERT_FALSE(s.groups.empty()) << "a service without group runs with group root";
  // The primary group is the group of the files it creates (the settings folder's).
  EXPECT_EQ(s.groups[0], *s.user);
  std::set<std::string> used;
  for (const DeviceNode& n : ueventd_nodes()) {
    SCOPED_TRACE(n.path);
    const bool as_user = n.user == *s.user && (n.mode & 0600) == 0600;
    const bool as_group = contains(s.groups, n.group) && (n.mode & 0060) == 0060;
    EXPECT_TRUE(as_user || as_group) << "the service cannot open it read-write";
    if (!as_user && as_group) used.insert(n.group);
    EXPECT_EQ(n.mode & 0007, 0u) << "open to every user";
  }
  for (size_t i = 1; i < s.groups.size(); ++i) {
    EXPECT_TRUE(used.count(s.groups[i])) << "group " << s.groups[i] << " opens nothing the service uses";
  }
}

TEST(InitFiles, UeventdNodesAreTheDriversTheDaemonOpens) {
  // The device paths of the daemon's sources: those that our policy labels
  // are our drivers' nodes and need a ueventd line; the rest are the
  // platform's own (/dev/null, the input devices).
  const std::set<std::string> opened = source_literals("/dev/[A-Za-z0-9_./-]+");
  ASSERT_TRUE(opened.count("/dev/compass_dev") && opened.count("/dev/accel")) << "the scan misses the drivers";
  std::set<std::string> lines;
  for (const DeviceNode& n : ueventd_nodes()) {
    EXPECT_TRUE(opened.count(n.path)) << n.path << ": a node the daemon never opens";
    EXPECT_TRUE(lines.insert(n.path).second) << n.path << " twice";
  }
  for (const std::string& p : opened) {
    if (!file_label(own_file_contexts(), p, S_IFCHR).empty()) {
      EXPECT_TRUE(lines.count(p)) << p << " has no ueventd line";
    }
  }
}

}  // namespace
}  // namespace android_files
