// The scenario's faults: missing devices, failing requests, the settings
// folder, signals, a hang-up and a closed output.
#include "vphone/scenario/scenario_reader.h"

namespace vphone::scenario_reading {
namespace {

// Builds the list of things that are to go wrong in a scenario, from switches and moments to lists
// of failing requests, signals and file creations. The main reader checks its section's keys, then
// fills the caller's FaultConfig one key at a time, passing signals and createsMet to helpers. An
// absent key leaves its setting alone, and the first error ends the reading with false, with
// earlier settings kept. Names of signals, requests and errors are turned into numbers by lookups
// whose 0 means unknown, so 0 is never stored for a name.
bool read_signals(Reader& r, const json& j, std::vector<SignalFault>* out) {
  if (!j.is_array()) return r.fail("faults.signals", "expected an array");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("faults.signals", i);
    if (!r.object(j[i], f, {"time", "signal", "beforeNextWait"})) return false;
    SignalFault signal;
    if (!j[i].contains("time")) return r.fail(Reader::join(f, "time"), "missing");
    if (!r.time(j[i]["time"], Reader::join(f, "time"), &signal.time)) return false;
    std::string name;
    if (!j[i].contains("signal")) return r.fail(Reader::join(f, "signal"), "missing");
    if (!r.text(j[i]["signal"], Reader::join(f, "signal"), &name)) return false;
    signal.signal = signal_code(name);
    if (signal.signal == 0) return r.fail(Reader::join(f, "signal"), "unknown signal \"" + name + "\"");
    if (j[i].contains("beforeNextWait") &&
        !r.boolean(j[i]["beforeNextWait"], Reader::join(f, "beforeNextWait"), &signal.beforeNextWait)) {
      return false;
    }
    // Signals must be listed in time order. Two at the same time are allowed and stay in the order
    // given.
    if (!out->empty() && signal.time < out->back().time) {
      return r.fail(Reader::join(f, "time"), "times must not decrease");
    }
    out->push_back(signal);
  }
  return true;
}

// Entries are appended in their listed order, and a path named twice yields two entries.
bool read_creates_met(Reader& r, const json& j, std::vector<CreateMet>* out) {
  if (!j.is_array()) return r.fail("faults.createsMet", "expected an array");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("faults.createsMet", i);
    if (!r.object(j[i], f, {"path", "times"})) return false;
    CreateMet met;
    if (!j[i].contains("path")) return r.fail(Reader::join(f, "path"), "missing");
    if (!r.text(j[i]["path"], Reader::join(f, "path"), &met.path)) return false;
    // rfind with position 0 tests only the start of the path. The prefix is 11 characters long, so
    // a size of 11 is the bare folder with no file name: "/data/misc/" fails and "/data/misc/a",
    // at 12, passes.
    if (met.path.rfind("/data/misc/", 0) != 0 || met.path.size() == 11) {
      return r.fail(Reader::join(f, "path"), "not a file of the settings folder (/data/misc/...)");
    }
    // Without this key met.times keeps CreateMet's default. A count of 0 is refused, so an entry
    // cannot be switched off that way.
    if (j[i].contains("times")) {
      long long times = 0;
      if (!r.integer_in(j[i]["times"], Reader::join(f, "times"), 1, 1000000000, &times)) return false;
      met.times = times;
    }
    out->push_back(met);
  }
  return true;
}

}  // namespace

// Keys are handled in the order of the code, not of the JSON, which decides the error reported
// when there are several.
bool read_faults(Reader& r, const json& j, FaultConfig* out) {
  if (!r.object(j, "faults",
                {"missing", "requests", "accelVanishAt", "accelIsFolder", "settingsReadOnly",
                 "settingsFolderSyncFails", "statusStaysZero", "signals", "hangUpAt", "outputClosedAt",
                 "signalledTransfersInterrupted", "threadsRefused", "createsMet"})) {
    return false;
  }
  if (j.contains("missing")) {
    const json& m = j["missing"];
    if (!m.is_array()) return r.fail("faults.missing", "expected an array of device paths");
    for (size_t i = 0; i < m.size(); ++i) {
      std::string path;
      const std::string f = Reader::index("faults.missing", i);
      if (!r.text(m[i], f, &path)) return false;
      // The path must match one of the three names in full, so a misspelt device is an error and
      // not a fault without effect. Repeated paths are kept as repeated entries.
      if (path != "/dev/compass_dev" && path != "/dev/accel" && path != "/dev/input/event0") {
        return r.fail(f, "not a device of the phone (/dev/compass_dev, /dev/accel, /dev/input/event0)");
      }
      out->missing.push_back(path);
    }
  }
  if (j.contains("requests")) {
    const json& q = j["requests"];
    if (!q.is_array()) return r.fail("faults.requests", "expected an array");
    for (size_t i = 0; i < q.size(); ++i) {
      const std::string f = Reader::index("faults.requests", i);
      if (!r.object(q[i], f, {"request", "errno", "from", "until"})) return false;
      RequestFault fault;
      std::string name;
      if (!q[i].contains("request")) return r.fail(Reader::join(f, "request"), "missing");
      if (!r.text(q[i]["request"], Reader::join(f, "request"), &name)) return false;
      // The name is resolved to its code here, so a stored fault holds only the number.
      fault.request = request_code(name);
      if (fault.request == 0) return r.fail(Reader::join(f, "request"), "unknown request \"" + name + "\"");
      // Set before the optional key is looked at, so a request fault without errno fails with EIO.
      fault.error = EIO;
      if (q[i].contains("errno")) {
        const json& e = q[i]["errno"];
        // An error may be given by name or by number. The numeric form starts at 1 because 0
        // stands for no error, matching the refusal of 0 from errno_code.
        if (e.is_string()) {
          fault.error = errno_code(e.get<std::string>());
          if (fault.error == 0) return r.fail(Reader::join(f, "errno"), "unknown errno \"" + e.get<std::string>() + "\"");
        } else {
          long long v = 0;
          if (!r.integer_in(e, Reader::join(f, "errno"), 1, 4095, &v)) return false;
          fault.error = static_cast<int>(v);
        }
      }
      // The two ends are independent: either may be left out and then keeps RequestFault's
      // default.
      if (q[i].contains("from") && !r.time(q[i]["from"], Reader::join(f, "from"), &fault.from)) return false;
      if (q[i].contains("until") && !r.time(q[i]["until"], Reader::join(f, "until"), &fault.until)) return false;
      out->requests.push_back(fault);
    }
  }
  if (j.contains("accelVanishAt")) {
    // The time goes through a local, so accelVanishAt is assigned only once a valid time has been
    // read.
    double t = 0;
    if (!r.time(j["accelVanishAt"], "faults.accelVanishAt", &t)) return false;
    out->accelVanishAt = t;
  }
  if (j.contains("accelIsFolder") && !r.boolean(j["accelIsFolder"], "faults.accelIsFolder", &out->accelIsFolder)) {
    return false;
  }
  if (j.contains("settingsReadOnly") &&
      !r.boolean(j["settingsReadOnly"], "faults.settingsReadOnly", &out->settingsReadOnly)) {
    return false;
  }
  if (j.contains("settingsFolderSyncFails") &&
      !r.boolean(j["settingsFolderSyncFails"], "faults.settingsFolderSyncFails", &out->settingsFolderSyncFails)) {
    return false;
  }
  if (j.contains("createsMet") && !read_creates_met(r, j["createsMet"], &out->createsMet)) return false;
  if (j.contains("signalledTransfersInterrupted") &&
      !r.boolean(j["signalledTransfersInterrupted"], "faults.signalledTransfersInterrupted",
                 &out->signalledTransfersInterrupted)) {
    return false;
  }
  if (j.contains("threadsRefused")) {
    const json& t = j["threadsRefused"];
    if (!r.object(t, "faults.threadsRefused", {"from", "until"})) return false;
    // The key's presence alone turns the fault on, and the defaults stretch it over practically
    // all time. An empty object gives 0 to 1e300, and a from of 3 gives 3 to 1e300.
    std::pair<double, double> window{0, 1e300};
    if (t.contains("from") && !r.time(t["from"], "faults.threadsRefused.from", &window.first)) return false;
    if (t.contains("until") && !r.time(t["until"], "faults.threadsRefused.until", &window.second)) return false;
    // Stored only after both ends have been read, so a bad until does not leave half a window
    // behind.
    out->threadsRefused = window;
  }
  if (j.contains("statusStaysZero") &&
      !r.boolean(j["statusStaysZero"], "faults.statusStaysZero", &out->statusStaysZero)) {
    return false;
  }
  if (j.contains("signals") && !read_signals(r, j["signals"], &out->signals)) return false;
  // Two keys share one reading path. The key is turned into a std::string for the comparison
  // because == on two char pointers would compare addresses. Whatever is not hangUpAt goes to
  // outputClosedAt, so a third key in this list would need its own branch.
  for (const char* key : {"hangUpAt", "outputClosedAt"}) {
    if (!j.contains(key)) continue;
    double t = 0;
    if (!r.time(j[key], std::string("faults.") + key, &t)) return false;
    (std::string(key) == "hangUpAt" ? out->hangUpAt : out->outputClosedAt) = t;
  }
  return true;
}

}  // namespace vphone::scenario_reading
