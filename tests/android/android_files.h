// Readers of the Android tree's files (Android.bp, the init and ueventd .rc
// files, the SELinux policy compiled by compile-sepolicy, file_contexts,
// genfs_contexts, property_contexts) and of the daemon's sources, for the tests
// that hold them against each other and against the code.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace android_files {

// The source folder and the compiled policy's folder (compile-sepolicy's OUT_DIR).
std::string source_path(const std::string& relative);
std::string policy_path(const std::string& name);
std::string read_file(const std::string& path);

// ---------------------------------------------------------------- Android.bp
struct Module {
  std::string type;  // "cc_binary"
  std::string name;
  std::string installPath;              // "/system_ext/bin/orientd"; "" for a module that is no binary
  std::string initRcDir;                // where init_rc installs: "/system_ext/etc/init"
  std::vector<std::string> initRc;      // init_rc
  std::vector<std::string> properties;  // the names of its top-level properties, in order
};
// The modules of a bpfmt-formatted Blueprint file.
std::vector<Module> blueprint_modules(const std::string& text);

// ---------------------------------------------------------------- init .rc
struct Service {
  std::string name, path;
  std::vector<std::string> args;
  std::optional<std::string> user;
  std::vector<std::string> groups;  // the primary group first
  std::set<std::string> options;    // the other option lines' first words ("class", "disabled", ...)
};
struct Action {
  std::string trigger;                            // what follows "on"
  std::vector<std::vector<std::string>> commands;  // each command's words
};
struct InitRc {
  std::vector<Service> services;
  std::vector<Action> actions;
};
InitRc parse_init_rc(const std::string& text);

// ---------------------------------------------------------------- ueventd
struct DeviceNode {
  std::string path;
  unsigned mode = 0;
  std::string user, group;
};
std::vector<DeviceNode> parse_ueventd(const std::string& text);

// ---------------------------------------------------------------- the compiled policy
struct Rule {
  std::string source, target, cls;
  std::set<std::string> perms;
};
struct NameTransition {
  std::string source, target, cls, type, name;  // name "" for a plain type transition
};
struct Genfs {
  std::string fs, path, context;
};
struct Policy {
  std::set<std::string> types;
  std::map<std::string, std::set<std::string>> attributes;  // type -> its attributes
  std::vector<Rule> allows;
  std::map<std::string, std::set<unsigned>> ioctls;  // "source target:class" -> allowed request numbers
  std::vector<NameTransition> transitions;
  std::vector<Genfs> genfs;

  // Whether a rule allows source perm on target:cls, through the types'
  // attributes too.
  bool allows_perm(const std::string& source, const std::string& target, const std::string& cls,
                   const std::string& perm) const;
  // The type that a file named `name` created by source in a folder of type
  // folder gets, or "" when no transition names it.
  std::string created_type(const std::string& source, const std::string& folder, const std::string& name) const;
};
// The policy as checkpolicy -b -F writes it out (compile-sepolicy's policy.text).
Policy parse_policy_text(const std::string& text);

// The type of a context "u:object_r:TYPE:s0".
std::string context_type(const std::string& context);

// ---------------------------------------------------------------- labels
// The file_contexts label of path for a file of this mode (S_IFREG, S_IFCHR,
// S_IFDIR), looked up as Android does (libselinux); "" when no line matches.
std::string file_label(const std::string& file_contexts, const std::string& path, unsigned mode);
// The genfs_contexts label of a path under /proc (the longest matching prefix).
std::string proc_label(const Policy& policy, const std::string& path);
// The property_contexts label of a property: an exact line, else the longest
// prefix line; "" when none.
std::string property_label(const std::string& property_contexts, const std::string& name);

// ---------------------------------------------------------------- the daemon's sources
// The string literals of the daemon's sources (its folders' .cpp and .h files)
// that match the pattern (std::regex, whole literal).
std::set<std::string> source_literals(const std::string& pattern);

}  // namespace android_files
