// Transcripts of the bench console ("-s") on the virtual phone: the console's
// own texts, a transcript made of literal pieces and of a few variable parts
// (the factory test table, measurement blocks) whose shape is checked line by
// line, and the console's standard output.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_harness.h"

namespace e2e {

// ---------------------------------------------------------------- the console's texts
// Each prompt that reads a line is followed by the line feed the console prints
// after the read.
inline const std::string kBanner =
    "BenchConsole for MZ3107/S v4.0.0.123 (Library version : 2.0.0.119)\n"
    "This program is compiled for ";
inline const std::string kFactoryQuestion =
    "\n"
    " -------------------- Factory shipment test -------------------- \n"
    "  Execute factory shipment test ?\n\n"
    "   Y/y : Yes, start factory shipment test.\n"
    "   N/n : No, factory shipment test DOES NOT need to be executed.\n"
    " --------------------------------------------------------------- \n\n";
inline const std::string kAskYesNo = " Please input Y[y] or N[n]. \n   ---> \n";
inline const std::string kAnswered = "\n";  // after a valid Y/N answer
inline const std::string kInvalidAnswer = " The input value is invalid!!\n\n";
inline const std::string kMenu =
    " ----------  MZ3107 Console Application ---------- \n"
    "   T. Start Factory Shipment Test. \n"
    "   h. Start ZELO calibration. \n"
    "   1. Start measurement. \n"
    "   2. Start acceleration sensor calibration. \n"
    "   Q. Quit application. \n"
    " ------------------------------------------------- \n\n"
    " Please select a number.\n"
    "   ---> \n";
inline const std::string kInvalidSelection = "Selected operation mode is invalid.\n\n";
inline const std::string kEnter = "Please hit ENTER key.\n";
inline const std::string kHoldLevel =
    "Hold the sensor box horizontally.\n"
    "Confirm that there is no strong magnetic object around the sensor box.\n\n" +
    kEnter;
inline const std::string kFigureEight = "Please turn the sensor box like the character of 8.\n\n" + kEnter;
inline const std::string kInputEnded = "Standard input ended before Q.\n";
// The line of a save at quit that failed, for the settings file at path.
inline std::string not_saved(const std::string& path, const std::string& reason) {
  return "Failed to save the calibration: it was not saved (" + path + ": " + reason + ").\n";
}
// The line of a save at quit whose file was written without its folder's sync.
inline std::string not_durable(const std::string& path, const std::string& folder, const std::string& reason) {
  return "The calibration was written to " + path + " but may not survive a power cut: its folder " + folder +
         " could not be synced (" + reason + ").\n";
}
inline const std::string kGoodBye = "Good bye ;)\n";
// The start of a session that declines the factory test, up to the first menu.
inline const std::string kStartNoTest = kBanner + kFactoryQuestion + kAskYesNo + kAnswered;

// Exit statuses of the console.
inline constexpr int kStatusQuit = 0;
inline constexpr int kStatusNoDriver = 1;
inline constexpr int kStatusNotSaved = 2;
inline constexpr int kStatusInputEnded = 3;

// ---------------------------------------------------------------- transcripts
enum class Part {
  Text,          // the piece's text, byte for byte
  FactoryTable,  // head, ten rows, foot: "passed"
  Measurement,   // one or more measurement blocks, DAC search messages between them
};

struct Piece {
  Part part = Part::Text;
  std::string text;
};
using Transcript = std::vector<Piece>;

inline Transcript operator+(Transcript t, const std::string& text) {
  t.push_back({Part::Text, text});
  return t;
}
inline Transcript operator+(Transcript t, Part part) {
  t.push_back({part, ""});
  return t;
}
inline Transcript transcript(const std::string& text) { return {{Part::Text, text}}; }

namespace detail {

// Whether text matches pattern, where "%d" stands for blanks, an optional minus
// and digits, "%f" for the same with a decimal point and decimals, "%c" for
// any one character and "%s" for any run of one or more characters; all else
// stands for itself.
inline bool shape_matches(const char* p, const char* s) {
  auto digits = [](const char** t) {
    const char* start = *t;
    while (**t >= '0' && **t <= '9') ++*t;
    return *t > start;
  };
  auto number = [&](const char** t) {
    while (**t == ' ') ++*t;
    if (**t == '-') ++*t;
    return digits(t);
  };
  for (;;) {
    if (*p == '\0') return *s == '\0';
    if (p[0] == '%' && p[1] == 'd') {
      if (!number(&s)) return false;
    } else if (p[0] == '%' && p[1] == 'f') {
      if (!number(&s) || *s != '.') return false;
      ++s;
      if (!digits(&s)) return false;
    } else if (p[0] == '%' && p[1] == 'c') {
      if (*s == '\0') return false;
      ++s;
    } else if (p[0] == '%' && p[1] == 's') {
      for (const char* t = s + 1; t <= s + std::char_traits<char>::length(s); ++t) {
        if (shape_matches(p + 2, t)) return true;
      }
      return false;
    } else {
      if (*p != *s) return false;
      ++p;
      ++s;
      continue;
    }
    p += 2;
  }
}

// The line at pos (without its line feed) and the position after it, or false
// when no complete line is left.
inline bool next_line(const std::string& s, size_t* pos, std::string* line) {
  const size_t end = s.find('\n', *pos);
  if (end == std::string::npos) return false;
  *line = s.substr(*pos, end - *pos);
  *pos = end + 1;
  return true;
}

// Consumes lines at *pos that match the shapes in turn; false (and *pos
// unchanged) on the first line that does not.
inline bool take_lines(const std::string& s, size_t* pos, const std::vector<std::string>& shapes) {
  size_t p = *pos;
  std::string line;
  for (const std::string& shape : shapes) {
    if (!next_line(s, &p, &line) || !shape_matches(shape.c_str(), line.c_str())) return false;
  }
  *pos = p;
  return true;
}

inline size_t take_factory_table(const std::string& s, size_t pos) {
  const std::string dash(68, '-');
  std::vector<std::string> lines = {dash, " Test No. Test Name    Fail    Test Data    [      Low         High]", dash};
  // " %7s  %-9s      %c     %9d    [%9d    %9d]": 68 characters; the table
  // passes only when its foot says so.
  for (int i = 0; i < 10; ++i) lines.push_back(" %s  %s      %c     %d    [%d    %d]");
  lines.push_back(dash);
  lines.push_back("Factory shipment test was passed.");
  lines.push_back("");
  return take_lines(s, &pos, lines) ? pos : std::string::npos;
}

inline size_t take_measurements(const std::string& s, size_t pos) {
  const std::vector<std::string> block = {
      "FORMATION = 0",
      "GS_X=%d, GS_Y=%d, GS_Z=%d",
      "M_X=%d, M_Y=%d, M_Z=%d",
      "THETA=%f, PITCH=%f, ROLL=%f",
      "RUDDER=%d",
      "ZELO Parameter Set:Normal",
      "",
  };
  int blocks = 0;
  for (;;) {
    if (take_lines(s, &pos, block)) {
      ++blocks;
    } else if (!take_lines(s, &pos, {"DAC Search algorithm is started."}) &&
               !take_lines(s, &pos, {"DAC Search algorithm is finished."})) {
      break;
    }
  }
  return blocks > 0 ? pos : std::string::npos;
}

inline std::string excerpt(const std::string& s, size_t pos) {
  const size_t from = pos > 200 ? pos - 200 : 0;
  return "...[" + s.substr(from, pos - from) + "]<<here>>[" + s.substr(pos, 200) + "]...";
}

}  // namespace detail

// Passes when out is exactly the transcript.
inline ::testing::AssertionResult matches(const std::string& out, const Transcript& expected) {
  size_t pos = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const Piece& piece = expected[i];
    size_t next = std::string::npos;
    switch (piece.part) {
      case Part::Text:
        if (out.compare(pos, piece.text.size(), piece.text) == 0) next = pos + piece.text.size();
        break;
      case Part::FactoryTable:
        next = detail::take_factory_table(out, pos);
        break;
      case Part::Measurement:
        next = detail::take_measurements(out, pos);
        break;
    }
    if (next == std::string::npos) {
      ::testing::AssertionResult failure = ::testing::AssertionFailure();
      failure << "piece " << i << " does not match at byte " << pos << ": " << detail::excerpt(out, pos);
      if (piece.part == Part::Text) failure << "\nexpected: [" << piece.text << "]";
      return failure;
    }
    pos = next;
  }
  if (pos != out.size()) {
    return ::testing::AssertionFailure() << "more output after the transcript: " << detail::excerpt(out, pos);
  }
  return ::testing::AssertionSuccess();
}

// The console's standard output: in a console run the runner writes its
// status lines and summary to standard error, so standard output is the
// console's alone.
inline std::string console_output(const std::string& out) { return out; }

// A scripted console: each entry a line (available at time 0) or {time, line}.
inline Json console_line(double time, const std::string& line) { return {{"time", time}, {"line", line}}; }

// The settings file's value of key, or "" when it has none.
inline std::string settings_value(const std::string& settings, const std::string& key) {
  const std::string prefix = "\n" + key + "=";
  const size_t at = ("\n" + settings).find(prefix);
  if (at == std::string::npos) return "";
  const size_t begin = at + prefix.size() - 1;
  const size_t end = settings.find('\n', begin);
  return settings.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace e2e
