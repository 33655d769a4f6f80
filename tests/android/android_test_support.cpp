/*
 * Feeds the tests from the parsed policy, label files, Blueprint module and init file, and from
 * the paths platform_path yields. The orientd lookups chain: the module names the init file, whose
 * parse gives the service. They throw unless exactly one init file and one service turn up, so a
 * test never runs on a guess.
 */
#include "android_test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "platform/platform.h"

namespace android_files {

const Policy& policy() {
  // Parsed once, on the first call; later calls share the same object.
  static const Policy p = parse_policy_text(read_file(policy_path("policy.text")));
  return p;
}

std::string type_of(const std::string& path, unsigned mode) {
  // The mode plays no part under /proc, and "/proc" without a trailing slash takes the
  // file_contexts route.
  if (path.rfind("/proc/", 0) == 0) return context_type(proc_label(policy(), path));
  return context_type(file_label(all_file_contexts(), path, mode));
}

std::vector<std::string> fixed_paths() {
  // FixedPath counts up from 0; the phone's backend answers "" past its last.
  std::vector<std::string> out;
  for (int i = 0; i < 64; ++i) {
    const std::string p = platform_path(static_cast<FixedPath>(i));
    if (p.empty()) break;
    out.push_back(p);
  }
  return out;
}

std::string settings_folder() {
  const std::string settings = platform_path(FixedPath::Settings);
  return settings.substr(0, settings.rfind('/'));
}

std::vector<std::string> settings_folder_names() {
  std::vector<std::string> out;
  for (const std::string& p : fixed_paths()) {
    // The added slash keeps a sibling such as "/data/misc2/x" out of "/data/misc".
    if (p.rfind(settings_folder() + "/", 0) == 0) out.push_back(p);
  }
  for (const std::string& p : extra_settings_names()) {
    // A name already listed as a fixed path is not repeated.
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

Module orientd_module() {
  for (const Module& m : blueprint_modules(read_file(source_path("Android.bp")))) {
    if (m.name == "orientd") return m;
  }
  throw std::runtime_error("Android.bp has no module orientd");
}

InitRc orientd_rc() {
  const Module m = orientd_module();
  if (m.initRc.size() != 1) throw std::runtime_error("the orientd module does not name one init_rc");
  return parse_init_rc(read_file(source_path(m.initRc[0])));
}

Service orientd_service() {
  const InitRc rc = orientd_rc();
  if (rc.services.size() != 1) throw std::runtime_error("the init_rc does not define one service");
  return rc.services[0];
}

}  // namespace android_files
