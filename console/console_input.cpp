/*
 * Guards reads of standard input with a check for an end request and for failing output, so that a
 * line read gives kInputEnded whichever of them closed the dialogue. The prompts reach that check
 * through read_answer and read_console_line.
 */
#include "console/console_input.h"

#include "device/key_stop.h"
#include "device/process_state.h"
#include "messages/messages.h"
#include "platform/platform.h"

bool console_dialogue_over() { return end_requested() != 0 || !flush_console_output(); }

ConsoleEnd console_end_reason() {
  // A signal takes precedence when the output has failed as well.
  if (end_requested() != 0) return ConsoleEnd::Signal;
  if (console_output_error() != 0) return ConsoleEnd::OutputFailed;
  return ConsoleEnd::InputEnded;
}

int read_console_line() {
  if (console_dialogue_over()) return kInputEnded;
  const int first = first_char_of_line(platform_read_char);
  // A signal that interrupted the read ends it as the end of input does.
  return end_requested() != 0 ? kInputEnded : first;
}

int read_console_char() {
  if (console_dialogue_over()) return EOF;
  return platform_read_char();
}

int read_answer() {
  const int first = read_console_line();
  std::printf("\n");
  return first;
}

bool wait_enter() {
  std::printf("Please hit ENTER key.");
  // A bare ENTER arrives as kEmptyLine (256) and passes, as does a line with text.
  return read_answer() != kInputEnded;
}

bool prompt_hold_level() {
  print_line("Hold the sensor box horizontally.");
  print_line("Confirm that there is no strong magnetic object around the sensor box.\n");
  return wait_enter();
}

bool prompt_figure_eight() {
  print_line("Please turn the sensor box like the character of 8.\n");
  return wait_enter();
}
