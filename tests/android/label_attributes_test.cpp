// The attributes that an AOSP build requires of a type by the place of the
// paths it labels. checkpolicy and setfiles accept a type without them; the
// tree's own policy tests do not, and at run time a device type without
// dev_type, or a /proc type without proc_type, falls outside the base rules
// that init, ueventd and the tools apply to every device or /proc file. Every
// label of orientd's own files (file_contexts and genfs_contexts) and every
// path the code opens or Android.bp installs is held to the row of its place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "android_test_support.h"

namespace android_files {
namespace {

struct Place {
  const char* prefix;
  std::set<std::string> required;
  std::set<std::string> forbidden;
};

// The longest matching prefix decides. A file of ours in a bin folder is a
// daemon's executable, which init enters through exec_type. Only /data/vendor
// (and its _ce and _de forms) may hold data types without
// core_data_file_type, and only vendor processes may use those.
const std::vector<Place> kPlaces = {
    {"/dev/", {"dev_type"}, {}},
    {"/proc/", {"fs_type", "proc_type"}, {}},
    {"/data/", {"file_type", "data_file_type", "core_data_file_type"}, {}},
    {"/data/vendor/", {"file_type", "data_file_type"}, {"core_data_file_type"}},
    {"/data/vendor_ce/", {"file_type", "data_file_type"}, {"core_data_file_type"}},
    {"/data/vendor_de/", {"file_type", "data_file_type"}, {"core_data_file_type"}},
    {"/system/", {"file_type", "system_file_type"}, {}},
    {"/system/bin/", {"file_type", "system_file_type", "exec_type"}, {}},
    {"/system_ext/", {"file_type", "system_file_type"}, {}},
    {"/system_ext/bin/", {"file_type", "system_file_type", "exec_type"}, {}},
    {"/system/system_ext/", {"file_type", "system_file_type"}, {}},
    {"/system/system_ext/bin/", {"file_type", "system_file_type", "exec_type"}, {}},
};

const Place* place_of(const std::string& path) {
  const Place* best = nullptr;
  for (const Place& p : kPlaces) {
    const std::string prefix = p.prefix;
    if (path.rfind(prefix, 0) == 0 && (best == nullptr || prefix.size() > std::string(best->prefix).size())) best = &p;
  }
  return best;
}

// The paths that a file_contexts regular expression names, as literal paths:
// a trailing "(/.*)?" (the folder's contents) dropped, "\." read as ".", and a
// group of alternatives, "(system_ext|system/system_ext)", expanded. Empty for
// an expression this reader cannot turn into paths.
std::vector<std::string> regex_paths(std::string re) {
  for (const std::string tail : {"(/.*)?", "/.*"}) {
    if (re.size() > tail.size() && re.compare(re.size() - tail.size(), tail.size(), tail) == 0) {
      re.erase(re.size() - tail.size());
    }
  }
  std::vector<std::string> out = {""};
  for (size_t i = 0; i < re.size(); ++i) {
    std::vector<std::string> pieces;
    if (re[i] == '\\' && i + 1 < re.size()) {
      pieces = {std::string(1, re[++i])};
    } else if (re[i] == '(') {
      const size_t end = re.find(')', i);
      if (end == std::string::npos) return {};
      const std::string group = re.substr(i + 1, end - i - 1);
      if (group.find_first_of("()\\.*+?[]^$") != std::string::npos) return {};
      for (size_t a = 0, b; a <= group.size(); a = b + 1) {
        b = group.find('|', a);
        if (b == std::string::npos) b = group.size();
        pieces.push_back(group.substr(a, b - a));
      }
      i = end;
    } else if (std::string(".*+?[]^$|)").find(re[i]) != std::string::npos) {
      return {};
    } else {
      pieces = {std::string(1, re[i])};
    }
    std::vector<std::string> next;
    for (const std::string& head : out) {
      for (const std::string& piece : pieces) next.push_back(head + piece);
    }
    out = std::move(next);
  }
  return out;
}

TEST(RegexPaths, ReadsTheFormsOfOurFileContexts) {
  using Paths = std::vector<std::string>;
  EXPECT_EQ(regex_paths("/data/misc/magd_set\\.txt\\.tmp\\.1"), Paths{"/data/misc/magd_set.txt.tmp.1"});
  EXPECT_EQ(regex_paths("/(system_ext|system/system_ext)/bin/orientd"),
            (Paths{"/system_ext/bin/orientd", "/system/system_ext/bin/orientd"}));
  EXPECT_EQ(regex_paths("/data/vendor/orientd(/.*)?"), Paths{"/data/vendor/orientd"});
  EXPECT_TRUE(regex_paths("/data/misc/magd_set.txt").empty()) << "an unescaped dot matches any character";
  EXPECT_TRUE(regex_paths("/dev/accel[0-9]").empty());
}

struct Label {
  std::string path, type, from;
};

// Our own lines: file_contexts (each path its expression names) and
// genfs_contexts (under /proc).
std::vector<Label> own_labels() {
  std::vector<Label> out;
  std::istringstream fc(read_file(own_file_contexts()));
  for (std::string line; std::getline(fc, line);) {
    std::istringstream words(line);
    std::string re, second, third;
    if (!(words >> re) || re[0] == '#') continue;
    words >> second >> third;
    const std::string context = third.empty() ? second : third;  // an optional file type between them
    const std::vector<std::string> paths = regex_paths(re);
    if (paths.empty()) ADD_FAILURE() << "file_contexts: " << re << " names no path this test can read";
    for (const std::string& p : paths) out.push_back({p, context_type(context), "file_contexts " + re});
  }
  std::istringstream genfs(read_file(own_genfs_contexts()));
  for (std::string line; std::getline(genfs, line);) {
    std::istringstream words(line);
    std::string keyword, fs, path, context;
    if (!(words >> keyword) || keyword != "genfscon") continue;
    words >> fs >> path >> context;
    if (fs != "proc") ADD_FAILURE() << "genfs_contexts: a file system this test has no row for: " << fs;
    out.push_back({"/proc" + path, context_type(context), "genfs_contexts " + fs + " " + path});
  }
  return out;
}

// The paths the code opens and the one Android.bp installs, as the policy
// labels them.
std::vector<Label> code_labels() {
  std::set<std::string> paths = source_literals("/[A-Za-z0-9_./-]+");
  for (const std::string& p : fixed_paths()) paths.insert(p);
  for (const std::string& p : settings_folder_names()) paths.insert(p);
  std::vector<Label> out;
  for (const std::string& p : paths) {
    const bool device = p.rfind("/dev/", 0) == 0;
    out.push_back({p, type_of(p, device ? S_IFCHR : S_IFREG), "opened by the code"});
  }
  const std::string exec = orientd_module().installPath;
  out.push_back({exec, type_of(exec, S_IFREG), "installed by Android.bp"});
  return out;
}

TEST(LabelAttributes, EachTypeHasWhatItsPlaceRequires) {
  std::vector<Label> labels = own_labels();
  ASSERT_GE(labels.size(), 10u) << "file_contexts and genfs_contexts read";
  for (const Label& l : code_labels()) labels.push_back(l);
  for (const Label& l : labels) {
    SCOPED_TRACE(l.path + " (" + l.from + "): " + l.type);
    const Place* place = place_of(l.path);
    if (place == nullptr) {
      ADD_FAILURE() << "a place this table has no row for: say what AOSP requires of a type there";
      continue;
    }
    const auto found = policy().attributes.find(l.type);
    const std::set<std::string> none;
    const std::set<std::string>& attributes = found == policy().attributes.end() ? none : found->second;
    for (const std::string& a : place->required) {
      EXPECT_TRUE(attributes.count(a)) << "a type under " << place->prefix << " needs " << a;
    }
    for (const std::string& a : place->forbidden) {
      EXPECT_FALSE(attributes.count(a)) << "a type under " << place->prefix << " must not have " << a;
    }
  }
}

}  // namespace
}  // namespace android_files
