// Reading the console's answers from standard input.
//
// The console looks only at the first character of a line. A line may have any
// length (a pasted block, "orientd -s < /dev/zero"), so the reader keeps that
// first character and discards the rest as it reads: constant memory, whatever
// the input. Standard output is flushed before every read, so that a prompt
// without a line end is on the screen while the console waits.
#pragma once

#include <cstdio>

// What read_console_line gives besides a first character (0..255).
inline constexpr int kEmptyLine = 256;  // a line feed at once: no first character
inline constexpr int kInputEnded = -1;  // end of input before the line began

// Reads characters from get() (a character 0..255 or EOF) up to and including
// the line feed. Returns the line's first character, kEmptyLine for an empty
// line, or kInputEnded when get() gave EOF before any character. A last line
// without its line feed counts as a line; the next read then finds the end.
template <typename GetChar>
int first_char_of_line(GetChar get) {
  int c = get();
  if (c == EOF) return kInputEnded;
  if (c == '\n') return kEmptyLine;
  const int first = c;
  while (c != EOF && c != '\n') c = get();
  return first;
}

// One line of standard input through the seam, as first_char_of_line.
int read_console_line();
// One character of standard input (ENTER at the good-bye); EOF at the end.
int read_console_char();
