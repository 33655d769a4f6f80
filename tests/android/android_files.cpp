/*
 * Turns Android build, init, ueventd and SELinux text into plain structures and answers questions
 * about them. The parsers work line by line and skip lines whose shape they do not know; they take
 * text, which read_file supplies, and keep no state between calls. Parsed policy text feeds the
 * Policy queries and proc_label, while file_label and property_label go back to the contexts files
 * on each call. The label functions return a whole context, from which context_type cuts the type
 * that the Policy queries compare. Text that does not match tends to give an empty result, whereas
 * an unreadable file throws.
 */
#include "android_files.h"

#include <selinux/label.h>
#include <selinux/selinux.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace android_files {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A line of nothing but blanks gives an empty string, which the parsers test before they look at
// the first character or word. The carriage return is in the set so that CRLF files parse alike.
std::string trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Blank lines are kept as empty strings, and a last line without its line feed still counts. A
// carriage return stays on the line, so callers that care trim it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The quoted strings of a Blueprint list value: ["a", "b"].
std::vector<std::string> quoted(const std::string& text) {
  std::vector<std::string> out;
  // The capture leaves escapes as they are written: a backslash and the character after it are
  // taken as a pair, so an escaped quote does not end the string.
  static const std::regex string_re("\"((?:[^\"\\\\]|\\\\.)*)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), string_re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

// Accepts both forms of a permission list: "{ read open };" and a bare "read" give sets of two and
// one. Being a set, it drops duplicates.
std::set<std::string> perm_set(const std::string& text) {
  std::string t = text;
  std::replace(t.begin(), t.end(), '{', ' ');
  std::replace(t.begin(), t.end(), '}', ' ');
  std::replace(t.begin(), t.end(), ';', ' ');
  const std::vector<std::string> w = words(t);
  return {w.begin(), w.end()};
}

// The text with its comments blanked out, string literals kept.
std::string without_comments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Literals are copied whole so that a "//" inside one, as in a URL, is not taken for a
    // comment. Character literals are handled too, since a quote character in one would otherwise
    // open a string.
    if (c == '"' || c == '\'') {
      const size_t start = i++;
      while (i < text.size() && text[i] != c) i += text[i] == '\\' ? 2 : 1;
      ++i;
      // An escape at the very end of the text, or a literal that is never closed, can leave i past
      // the end, hence the clamp.
      out.append(text, start, std::min(i, text.size()) - start);
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
      // One blank stands in for a block comment so that the tokens on either side of it do not run
      // together.
      out += ' ';
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string source_path(const std::string& relative) { return std::string(ORIENTD_SOURCE_DIR) + "/" + relative; }
std::string policy_path(const std::string& name) { return std::string(ORIENTD_SEPOLICY_DIR) + "/" + name; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  // For an empty file this insertion sets the fail bit of s, but str() still returns the empty
  // string, so an empty file is not an error.
  s << in.rdbuf();
  return s.str();
}

// Relies on formatted Blueprint layout: a module opens with "type {" at column 0, its own
// properties are indented by exactly four spaces, and a lone "}" at column 0 closes it. Deeper
// lines belong to the property above them. A module that is never closed is not returned.
std::vector<Module> blueprint_modules(const std::string& text) {
  std::vector<Module> out;
  static const std::regex start_re("^([A-Za-z_][A-Za-z0-9_]*) \\{$");
  static const std::regex property_re("^    ([A-Za-z_][A-Za-z0-9_]*): (.*)$");
  std::optional<Module> m;
  std::map<std::string, std::string> props;  // name -> value text (a list's lines joined)
  std::string current;
  for (const std::string& l : lines(text)) {
    std::smatch match;
    if (!m && std::regex_match(l, match, start_re)) {
      m = Module{match[1], "", "", "", {}, {}};
      props.clear();
      current.clear();
    } else if (m && l == "}") {
      // The count test keeps a lookup from inserting an empty entry for a property the module
      // lacks.
      const auto value = [&](const char* name) { return props.count(name) ? props[name] : std::string(); };
      const std::vector<std::string> name = quoted(value("name"));
      m->name = name.empty() ? "" : name[0];
      m->initRc = quoted(value("init_rc"));
      std::string partition = "/system";
      // Values keep the comma that ends the property line, hence "true,". The tests run in turn
      // and a later match overrides an earlier one, so product_specific wins over vendor.
      if (value("vendor") == "true," || value("soc_specific") == "true,") partition = "/vendor";
      if (value("device_specific") == "true,") partition = "/odm";
      if (value("product_specific") == "true,") partition = "/product";
      if (value("system_ext_specific") == "true,") partition = "/system_ext";
      const std::vector<std::string> stem = quoted(value("stem"));
      const std::vector<std::string> relative = quoted(value("relative_install_path"));
      if (m->type == "cc_binary") {
        // For example, vendor with relative_install_path "hw", name "a" and stem "b" gives
        // /vendor/bin/hw/b; without a stem it ends in /a. Other module types keep an empty
        // installPath.
        m->installPath = partition + "/bin/" + (relative.empty() ? "" : relative[0] + "/") +
                         (stem.empty() ? m->name : stem[0]);
      }
      m->initRcDir = partition + "/etc/init";
      out.push_back(*m);
      m.reset();
    } else if (m && std::regex_match(l, match, property_re)) {
      current = match[1];
      props[current] = match[2];
      m->properties.push_back(current);
    } else if (m && !current.empty()) {
      props[current] += "\n" + l;  // a list over several lines
    }
  }
  return out;
}

// A line's meaning depends on the section opened before it: options go to the last service,
// commands to the last action. Lines ahead of any section, or after an import, are dropped.
InitRc parse_init_rc(const std::string& text) {
  InitRc rc;
  enum { kNone, kService, kAction } section = kNone;
  for (const std::string& raw : lines(text)) {
    const std::string l = trim(raw);
    if (l.empty() || l[0] == '#') continue;
    std::vector<std::string> w = words(l);
    if (w[0] == "service" && w.size() >= 3) {
      Service s;
      s.name = w[1];
      s.path = w[2];
      // The size test above guarantees three words, so this range is valid and simply empty for a
      // service without arguments.
      s.args.assign(w.begin() + 3, w.end());
      rc.services.push_back(s);
      section = kService;
    } else if (w[0] == "on") {
      rc.actions.push_back(Action{trim(l.substr(2)), {}});
      section = kAction;
    } else if (w[0] == "import") {
      section = kNone;
    } else if (section == kService) {
      Service& s = rc.services.back();
      if (w[0] == "user" && w.size() == 2) {
        s.user = w[1];
      } else if (w[0] == "group") {
        s.groups.assign(w.begin() + 1, w.end());
      } else {
        // Only the option's first word is kept; its arguments are not.
        s.options.insert(w[0]);
      }
    } else if (section == kAction) {
      rc.actions.back().commands.push_back(w);
    }
  }
  return rc;
}

std::vector<DeviceNode> parse_ueventd(const std::string& text) {
  std::vector<DeviceNode> out;
  for (const std::string& raw : lines(text)) {
    const std::string l = trim(raw);
    if (l.empty() || l[0] == '#') continue;
    const std::vector<std::string> w = words(l);
    DeviceNode n;
    n.path = w[0];
    // Just the four-word form carries mode, user and group; a line of another length still yields
    // a node, with those fields at their defaults. The mode is read as octal, so "0660" becomes
    // 432.
    if (w.size() == 4) {
      n.mode = static_cast<unsigned>(std::strtoul(w[1].c_str(), nullptr, 8));
      n.user = w[2];
      n.group = w[3];
    }
    out.push_back(n);
  }
  return out;
}

bool Policy::allows_perm(const std::string& source, const std::string& target, const std::string& cls,
                         const std::string& perm) const {
  // A rule may name the type itself or an attribute the type carries, so both sides of a rule are
  // compared through this test.
  const auto is = [this](const std::string& type, const std::string& name) {
    if (type == name) return true;
    const auto a = attributes.find(type);
    return a != attributes.end() && a->second.count(name) > 0;
  };
  for (const Rule& r : allows) {
    if (r.cls != cls || r.perms.count(perm) == 0 || !is(source, r.source)) continue;
    // A "self" rule covers a source acting on its own type only. With an attribute as its source,
    // it does not let one member act on another.
    if (is(target, r.target) || (r.target == "self" && target == source)) return true;
  }
  return false;
}

std::string Policy::created_type(const std::string& source, const std::string& folder, const std::string& name) const {
  for (const NameTransition& t : transitions) {
    // The name must match exactly. A transition written without a name is stored with an empty
    // one, so it does not answer for a named file.
    if (t.source == source && t.target == folder && t.cls == "file" && t.name == name) return t.type;
  }
  return "";
}

Policy parse_policy_text(const std::string& text) {
  Policy p;
  static const std::regex type_re("^type ([A-Za-z0-9_]+);$");
  static const std::regex attribute_re("^typeattribute ([A-Za-z0-9_]+) (.*);$");
  static const std::regex allow_re("^allow ([A-Za-z0-9_]+) ([A-Za-z0-9_]+):([a-z_]+) (.*);$");
  static const std::regex xperm_re("^allowxperm ([A-Za-z0-9_]+) ([A-Za-z0-9_]+):([a-z_]+) ioctl (.*);$");
  static const std::regex transition_re(
      "^type_transition ([A-Za-z0-9_]+) ([A-Za-z0-9_]+):([a-z_]+) ([A-Za-z0-9_]+)(?: \"([^\"]*)\")?;$");
  static const std::regex genfs_re("^genfscon ([a-z0-9_]+) \"([^\"]*)\" ([^ ]+)");
  // Each statement must fill one line in exactly the shape of its pattern, with no leading blanks;
  // anything else is ignored. Only genfscon is searched rather than matched, which lets text
  // follow the context.
  for (const std::string& l : lines(text)) {
    std::smatch m;
    if (std::regex_match(l, m, type_re)) {
      p.types.insert(m[1]);
    } else if (std::regex_match(l, m, attribute_re)) {
      std::string list = m[2];
      std::replace(list.begin(), list.end(), ',', ' ');
      for (const std::string& a : words(list)) p.attributes[m[1]].insert(a);
    } else if (std::regex_match(l, m, allow_re)) {
      p.allows.push_back(Rule{m[1], m[2], m[3], perm_set(m[4])});
    } else if (std::regex_match(l, m, xperm_re)) {
      // The key reads "source target:class" with the names as the rule writes them, attributes not
      // expanded. Several rules with the same key add to one set.
      std::set<unsigned>& numbers = p.ioctls[std::string(m[1]) + " " + std::string(m[2]) + ":" + std::string(m[3])];
      for (const std::string& item : perm_set(m[4])) {
        // Items are single hexadecimal numbers or inclusive ranges: "0x10-0x12" inserts 0x10, 0x11
        // and 0x12. Without a dash, substr(0, npos) takes the whole item. Text that is not a
        // number makes stoul throw.
        const size_t dash = item.find('-');
        const unsigned first = static_cast<unsigned>(std::stoul(item.substr(0, dash), nullptr, 16));
        const unsigned last =
            dash == std::string::npos ? first : static_cast<unsigned>(std::stoul(item.substr(dash + 1), nullptr, 16));
        for (unsigned n = first; n <= last; ++n) numbers.insert(n);
      }
    } else if (std::regex_match(l, m, transition_re)) {
      p.transitions.push_back(NameTransition{m[1], m[2], m[3], m[4], m[5]});
    } else if (std::regex_search(l, m, genfs_re)) {
      p.genfs.push_back(Genfs{m[1], m[2], m[3]});
    }
  }
  return p;
}

std::string context_type(const std::string& context) {
  const size_t a = context.find(':');
  // Each search runs only if the one before succeeded, because npos + 1 wraps to 0 and would start
  // again from the front. "u:object_r:proc:s0" gives "proc"; fewer than three colons give an empty
  // string.
  const size_t b = a == std::string::npos ? a : context.find(':', a + 1);
  const size_t c = b == std::string::npos ? b : context.find(':', b + 1);
  if (c == std::string::npos) return "";
  return context.substr(b + 1, c - b - 1);
}

std::string file_label(const std::string& file_contexts, const std::string& path, unsigned mode) {
  selinux_opt options[] = {{SELABEL_OPT_PATH, file_contexts.c_str()}};
  selabel_handle* handle = selabel_open(SELABEL_CTX_FILE, options, 1);
  if (handle == nullptr) throw std::runtime_error("libselinux cannot read " + file_contexts);
  char* context = nullptr;
  std::string out;
  // The lookup is libselinux's own, so its matching rules apply. The context it hands back is
  // allocated for the caller, hence the copy and freecon; a failed lookup leaves the result empty.
  if (selabel_lookup(handle, &context, path.c_str(), static_cast<int>(mode)) == 0) {
    out = context;
    freecon(context);
  }
  selabel_close(handle);
  return out;
}

std::string proc_label(const Policy& policy, const std::string& path) {
  // The path must begin with /proc, which is not checked. Genfs paths are relative to the mount,
  // so /proc/sys/kernel is looked up as /sys/kernel.
  const std::string relative = path.substr(std::string("/proc").size());
  std::string best_path, best;
  for (const Genfs& g : policy.genfs) {
    // The longest prefix wins: for /sys/kernel, an entry "/sys" beats "/". Between equal lengths
    // the later entry is taken.
    if (g.fs == "proc" && relative.rfind(g.path, 0) == 0 && g.path.size() >= best_path.size()) {
      best_path = g.path;
      best = g.context;
    }
  }
  return best;
}

std::string property_label(const std::string& property_contexts, const std::string& name) {
  std::string best_prefix, best;
  for (const std::string& raw : lines(read_file(property_contexts))) {
    const std::string l = trim(raw);
    if (l.empty() || l[0] == '#') continue;
    const std::vector<std::string> w = words(l);
    if (w.size() < 2) continue;
    const bool exact = w.size() >= 3 && w[2] == "exact";
    if (exact) {
      // An exact entry for the name ends the search at once, even if a prefix has matched already.
      // Otherwise the longest prefix wins, with "*" counted as the empty prefix.
      if (w[0] == name) return w[1];
    } else if ((w[0] == "*" || name.rfind(w[0], 0) == 0) && (best.empty() || w[0].size() > best_prefix.size())) {
      best_prefix = w[0] == "*" ? "" : w[0];
      best = w[1];
    }
  }
  return best;
}

// The pattern must match a whole literal, not a part of it. Quoted include paths count as literals
// too, and a missing folder makes the iterator throw.
std::set<std::string> source_literals(const std::string& pattern) {
  namespace fs = std::filesystem;
  const std::regex wanted(pattern);
  static const std::regex literal_re("\"((?:[^\"\\\\\\n]|\\\\.)*)\"");
  std::set<std::string> out;
  for (const char* folder :
       {"compasslib", "device", "messages", "measure", "settings", "combo", "console", "daemon", "platform"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(source_path(folder))) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      // Comments go first so that quoted words in them are not collected. The text needs a name of
      // its own because the regex iterators below point into it.
      const std::string text = without_comments(read_file(e.path().string()));
      for (auto it = std::sregex_iterator(text.begin(), text.end(), literal_re); it != std::sregex_iterator(); ++it) {
        const std::string literal = (*it)[1];
        if (std::regex_match(literal, wanted)) out.insert(literal);
      }
    }
  }
  return out;
}

}  // namespace android_files
