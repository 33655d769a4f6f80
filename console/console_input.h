// Reading the console's answers from standard input, and the prompts that
// wait for one.
//
// The console looks only at the first character of a line. A line may have any
// length (a pasted block, "orientd -s < /dev/zero"), so the reader keeps that
// first character and discards the rest as it reads: constant memory, whatever
// the input. Standard output is flushed before every read, so that a prompt
// without a line end is on the screen while the console waits.
//
// The dialogue can also end without "Q" for reasons other than the end of the
// input: a signal that asks the process to end (a terminal hang-up, SIGTERM,
// SIGINT), or a standard output that can no longer be written (its reader has
// gone, the disk is full). Every read then answers kInputEnded, so that each
// prompt ends the dialogue the way the end of input does; console_end_reason
// tells the console which of them it was.
#pragma once

#include <cstdio>

// What read_console_line gives besides a first character (0..255).
inline constexpr int kEmptyLine = 256;  // a line feed at once: no first character
inline constexpr int kInputEnded = -1;  // end of input before the line began (or the dialogue is over)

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

// One line of standard input through the seam, as first_char_of_line, after
// standard output has been flushed. kInputEnded also when the dialogue is over
// (see console_end_reason), before or during the read.
int read_console_line();
// One character of standard input (ENTER at the good-bye); EOF at the end.
int read_console_char();
// read_console_line, then the line feed that ends the prompt's line.
int read_answer();

// Why the dialogue is over, once it is.
enum class ConsoleEnd {
  None,          // it goes on
  Signal,        // a signal asks the process to end (endSignal)
  OutputFailed,  // a write to standard output failed (console_output_error, device/key_stop.h)
  InputEnded,    // standard input ended
};
// Whether the dialogue is over for a reason other than the end of input: a
// signal, or standard output failing (which a flush finds).
bool console_dialogue_over();
// After a read answered kInputEnded: why.
ConsoleEnd console_end_reason();

// "Please hit ENTER key." and one line; false when the dialogue is over.
bool wait_enter();
// Instructions before the factory test, then wait_enter.
bool prompt_hold_level();
// Instructions before the offset calibration run, then wait_enter.
bool prompt_figure_eight();
