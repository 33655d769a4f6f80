// Scenario files: JSON into the Scenario record, with an error that names the
// file, the field and the reason. Only nlohmann's non-throwing calls are used
// (type checks before every get), so a malformed file can never throw.
#include "vphone/scenario/scenario.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vphone/scenario/default_scenario.h"
#include "vphone/scenario/recording_key.h"
#include "vphone/scenario/scenario_reader.h"

namespace vphone {
namespace {

using nlohmann::json;
using scenario_reading::Reader;

// Records the parser's message for a text that is not JSON.
struct SyntaxErrorSax : nlohmann::json_sax<json> {
  std::string message;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    // "[json.exception.parse_error.101] parse error at line 2, ...": keep the text after the tag.
    const size_t tag_end = message.find("] ");
    if (message.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos) {
      message = message.substr(tag_end + 2);
    }
    return false;
  }
};

// Turns "dir/spin.json" into "spin". Without a slash, find_last_of gives npos and adding 1 wraps
// to 0, so the whole string is kept. A name that is just ".json" is left alone, as the size must
// exceed 5.
std::string file_stem(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) name.resize(name.size() - 5);
  return name;
}

}  // namespace

// Fills a local Scenario and moves it to *out only after every section has passed, so a failure
// leaves *out untouched and sets *error.
bool parse_scenario(const std::string& text, const std::string& source, Scenario* out, std::string* error) {
  Reader r{source, {}};
  const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The non-throwing parse yields a discarded value without a reason, so the text is parsed a
  // second time through the SAX handler just to get the message.
  if (j.is_discarded()) {
    SyntaxErrorSax sax;
    json::sax_parse(text, &sax);
    *error = source + ": not valid JSON: " + (sax.message.empty() ? "syntax error" : sax.message);
    return false;
  }
  Scenario s;
  s.source = source;
  s.name = file_stem(source);
  // From here on ok guards each step, so the first failure skips the rest and its error is the one
  // reported. The empty field name makes an unknown key appear bare, as "sead" rather than
  // ".sead".
  bool ok = r.object(j, "",
                     {"description", "seed", "world", "device", "combo", "motion", "formation", "activations",
                      "keys", "properties", "console", "settings", "startedByInit", "faults", "recording"});
  if (ok && j.contains("description")) ok = r.text(j["description"], "description", &s.description);
  if (ok && j.contains("seed")) {
    long long v = 0;
    ok = r.integer_in(j["seed"], "seed", 0, UINT32_MAX, &v);
    s.seed = static_cast<uint32_t>(v);
  }
  if (ok && j.contains("world")) ok = scenario_reading::read_world(r, j["world"], &s.world);
  // Unlike the other sections, the device is read even when its key is absent, from an empty
  // object, so read_device still gets to fill or reject it.
  if (ok) ok = scenario_reading::read_device(r, j.contains("device") ? j["device"] : json::object(), &s.device);
  if (ok && j.contains("combo")) ok = scenario_reading::read_combo(r, j["combo"], &s.combo);
  if (ok && j.contains("motion")) ok = scenario_reading::read_motion(r, j["motion"], &s.motion);
  if (ok && j.contains("formation")) ok = scenario_reading::read_formation(r, j["formation"], &s.formation);
  if (ok && j.contains("activations")) ok = scenario_reading::read_activations(r, j["activations"], &s.activations);
  if (ok && j.contains("keys")) ok = scenario_reading::read_keys(r, j["keys"], &s.keys);
  if (ok && j.contains("properties")) ok = scenario_reading::read_properties(r, j["properties"], &s.properties);
  if (ok && j.contains("console")) {
    // Emplaced before reading so that a present but empty "console" stays distinct from an absent
    // one.
    s.console.emplace();
    ok = scenario_reading::read_console(r, j["console"], &*s.console);
  }
  if (ok && j.contains("settings")) {
    std::string content;
    ok = r.text(j["settings"], "settings", &content);
    s.settings = content;
  }
  if (ok && j.contains("startedByInit")) ok = r.boolean(j["startedByInit"], "startedByInit", &s.startedByInit);
  if (ok && j.contains("faults")) ok = scenario_reading::read_faults(r, j["faults"], &s.faults);
  // Takes the whole document rather than one section, and reports into r.error directly, so the
  // shared failure branch below picks its message up.
  if (ok && j.contains("recording")) ok = read_recording_key(j, source, &s, &r.error);
  if (!ok) {
    *error = r.error;
    return false;
  }
  *out = std::move(s);
  return true;
}

// A slash or a ".json" ending makes the argument a path, used as it is; otherwise it is a name
// looked up in dir: "spin" opens dir/spin.json, while "spin.json" opens that file in the current
// directory.
bool load_scenario(const std::string& nameOrPath, const std::string& dir, Scenario* out, std::string* error) {
  const bool is_path = nameOrPath.find('/') != std::string::npos ||
                       (nameOrPath.size() > 5 && nameOrPath.compare(nameOrPath.size() - 5, 5, ".json") == 0);
  const std::string path = is_path ? nameOrPath : dir + "/" + nameOrPath + ".json";
  std::ifstream in(path, std::ios::binary);
  // A default.json in dir wins, since this branch needs the open to have failed; "./default.json"
  // counts as a path and never gets the built-in text.
  if (!in && !is_path && nameOrPath == "default") {
    // The shipped scenario folder is not there (an installed binary): the
    // default scenario is built in.
    if (!parse_scenario(kBuiltInDefaultScenario, "default (built in)", out, error)) return false;
    // The source label has no slash or ".json", so parse_scenario named the scenario "default
    // (built in)"; the plain name is put back.
    out->name = nameOrPath;
    return true;
  }
  if (!in) {
    *error = path + ": cannot read the scenario file" + (is_path ? "" : " (no scenario of that name)");
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!parse_scenario(text.str(), path, out, error)) return false;
  if (!is_path) out->name = nameOrPath;
  return true;
}

const char* scenario_dir() {
  // Beside the program in a build tree (vphone/scenarios), in
  // ../share/orientd/scenarios once installed; never a path of the machine it
  // was built on.
  static const std::string dir = [] {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read the program's place is unknown, so the folder is taken relative
    // to the current directory.
    if (ec) return std::string("scenarios");
    const std::filesystem::path bin = self.parent_path();
    for (const std::filesystem::path& candidate : {bin / "scenarios", bin / ".." / "share" / "orientd" / "scenarios"}) {
      if (std::filesystem::is_directory(candidate, ec)) return candidate.lexically_normal().string();
    }
    // With neither folder present, the installed path is still returned: for a program in
    // /usr/bin, /usr/share/orientd/scenarios.
    return (bin / ".." / "share" / "orientd" / "scenarios").lexically_normal().string();
  }();
  return dir.c_str();
}

}  // namespace vphone
