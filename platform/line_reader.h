// Reading one line of console input from a character source, shared by the
// seam's backends (standard input on a phone, a scenario's script on the
// virtual phone).
#pragma once

#include <cstdio>
#include <string>

// Appends characters from get() to *line up to the line feed (not stored) or
// the end of input. False when the input had ended before the first character.
template <typename GetChar>
bool read_line_from(GetChar get, std::string* line) {
  int c = get();
  if (c == EOF) return false;
  while (c != EOF && c != '\n') {
    line->push_back(static_cast<char>(c));
    c = get();
  }
  return true;
}
