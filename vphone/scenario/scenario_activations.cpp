// The scenario's user: a client's activations of the compass, key presses,
// system properties and the console's scripted lines.
#include "vphone/scenario/scenario_reader.h"

namespace vphone::scenario_reading {

// Each reader here turns one JSON section of a scenario into plain records in the caller's
// container. It checks the section's shape first, then its entries in turn, and returns false at
// the first bad one. Entries accepted before that stay in the container, so it is complete only
// when the result is true. Activations and keys must also follow one another in time, while
// properties go into a map where a name already present is overwritten.
bool read_activations(Reader& r, const json& j, std::vector<Activation>* out) {
  if (!j.is_array()) return r.fail("activations", "expected an array");
  double last_close = 0;
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("activations", i);
    if (!r.object(j[i], f, {"open", "close", "opened"})) return false;
    Activation a;
    if (!j[i].contains("open")) return r.fail(Reader::join(f, "open"), "missing");
    if (!j[i].contains("close")) return r.fail(Reader::join(f, "close"), "missing");
    if (!r.time(j[i]["open"], Reader::join(f, "open"), &a.open)) return false;
    if (!r.time(j[i]["close"], Reader::join(f, "close"), &a.close)) return false;
    if (j[i].contains("opened") && !r.boolean(j[i]["opened"], Reader::join(f, "opened"), &a.opened)) return false;
    // A close equal to its open passes, so an activation may have zero length.
    if (a.close < a.open) return r.fail(Reader::join(f, "close"), "before its open");
    // Activations may touch but not overlap: after one from 2 to 5, an open at 5 passes and one at
    // 4 fails. Since last_close starts at 0, the first open may be 0 but not negative.
    if (a.open < last_close) return r.fail(Reader::join(f, "open"), "before the previous close");
    last_close = a.close;
    out->push_back(a);
  }
  return true;
}

bool read_keys(Reader& r, const json& j, std::vector<KeyEvent>* out) {
  if (!j.is_array()) return r.fail("keys", "expected an array");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("keys", i);
    if (!r.object(j[i], f, {"time", "type", "code", "value"})) return false;
    KeyEvent k;
    if (!j[i].contains("time")) return r.fail(Reader::join(f, "time"), "missing");
    if (!r.time(j[i]["time"], Reader::join(f, "time"), &k.time)) return false;
    // The three numbers are optional, and one left out keeps KeyEvent's own default. Each range
    // given to integer_in is that of the field's type, so the narrowing cast cannot change the
    // number.
    long long v = 0;
    if (j[i].contains("type")) {
      if (!r.integer_in(j[i]["type"], Reader::join(f, "type"), 0, UINT16_MAX, &v)) return false;
      k.type = static_cast<uint16_t>(v);
    }
    if (j[i].contains("code")) {
      if (!r.integer_in(j[i]["code"], Reader::join(f, "code"), 0, UINT16_MAX, &v)) return false;
      k.code = static_cast<uint16_t>(v);
    }
    if (j[i].contains("value")) {
      if (!r.integer_in(j[i]["value"], Reader::join(f, "value"), INT32_MIN, INT32_MAX, &v)) return false;
      k.value = static_cast<int32_t>(v);
    }
    // The comparison is with the last event in out, so events the caller had already put there
    // count too. Equal times pass and keep their listed order.
    if (!out->empty() && k.time < out->back().time) return r.fail(Reader::join(f, "time"), "times must not decrease");
    out->push_back(k);
  }
  return true;
}

bool read_properties(Reader& r, const json& j, std::map<std::string, std::string>* out) {
  if (!j.is_object()) return r.fail("properties", "expected an object of strings");
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string v;
    if (!r.text(it.value(), "properties." + it.key(), &v)) return false;
    if (v.size() >= static_cast<size_t>(91)) return r.fail("properties." + it.key(), "longer than 91 characters");
    (*out)[it.key()] = v;
  }
  return true;
}

bool read_console(Reader& r, const json& j, std::vector<ConsoleLine>* out) {
  if (!j.is_array()) return r.fail("console", "expected an array of lines");
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string f = Reader::index("console", i);
    ConsoleLine line;
    // A bare string is the short form of an object with only a line; line.time then keeps the
    // value ConsoleLine gives it.
    if (j[i].is_string()) {
      line.text = j[i].get<std::string>();
    } else {
      if (!r.object(j[i], f, {"time", "line"})) return false;
      if (j[i].contains("time") && !r.time(j[i]["time"], Reader::join(f, "time"), &line.time)) return false;
      if (!j[i].contains("line")) return r.fail(Reader::join(f, "line"), "missing");
      if (!r.text(j[i]["line"], Reader::join(f, "line"), &line.text)) return false;
    }
    // Checked after both forms have filled line.text, so one test covers them; a line feed at the
    // very end fails too.
    if (line.text.find('\n') != std::string::npos) return r.fail(f, "a line must not contain a line feed");
    out->push_back(line);
  }
  return true;
}

}  // namespace vphone::scenario_reading
