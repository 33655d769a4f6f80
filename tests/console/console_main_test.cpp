// The console's main flow through the entry ("orientd -s"): standard output
// flushed before every read, the quit order, the end of input, and reading
// lines in constant memory.
#include <gtest/gtest.h>
#include <stdio_ext.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_fixture.h"
#include "console/console_input.h"
#include "daemon/entry.h"
#include "vphone/phone/backend.h"

namespace {

using console_test::ConsoleTest;
using console_test::StdoutToFile;

// The tests call Install and not Prepare, so opening the devices and setting up the state is left
// to the entry itself.
class ConsoleMain : public ConsoleTest {
 protected:
  // Runs "orientd -s" on the test thread.
  int Run() {
    std::vector<std::string> args = {"orientd", "-s"};
    // The pointers lead into the strings of args, which must therefore stay unchanged until
    // orientd_main returns.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // argv ends with a null pointer by convention; the count passed below is args.size(), 2, and
    // leaves it out.
    argv.push_back(nullptr);
    vphone::DaemonThread daemon;
    return orientd_main(static_cast<int>(args.size()), argv.data());
  }
};

TEST_F(ConsoleMain, FlushesStandardOutputBeforeEveryRead) {
  // Every kind of read: Y/N, ENTER, the menu, the accelerometer's ENTERs, the
  // good-bye's character.
  Install(R"({"console": ["maybe", "y", "", "2", "", "", "", "x", "q", ""]})");
  // pending and reads grow together, one entry per console-char event, so index i names the read
  // that a byte count belongs to.
  std::vector<size_t> pending;
  std::vector<std::string> reads;
  int status = -1;
  std::string text;
  {
    // Standard output into a file, which is fully buffered.
    StdoutToFile out;
    vphone::set_trace_sink([&](const std::string& line) {
      if (line.find("console-char") == std::string::npos) return;
      // __fpending counts the bytes still in the stdio buffer; sampled at the read itself, 0 means
      // the prompt has already left the process.
      pending.push_back(__fpending(stdout));
      reads.push_back(line);
    });
    status = Run();
    // The sink refers to locals of this test, so it is removed before they go out of scope.
    vphone::set_trace_sink(nullptr);
    text = out.Text();
  }
  EXPECT_EQ(status, kConsoleQuit);
  // Without a recorded read the loop below would check nothing and pass.
  ASSERT_FALSE(reads.empty());
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(pending[i], 0u) << "unflushed output at " << reads[i];
  }
  EXPECT_NE(text.find("Good bye ;)\n"), std::string::npos);
}

TEST_F(ConsoleMain, QuitSavesThenClosesTheDevicesThenSaysGoodBye) {
  Install(R"({"console": ["n", "q", ""]})");
  bool saved_at_close = false;
  std::string shown_at_close;
  int reads_after_close = 0;
  bool closed = false;
  int status = -1;
  std::string text;
  {
    StdoutToFile out;
    const std::string settings = SettingsPath();
    vphone::set_trace_sink([&](const std::string& line) {
      if (line.find("close /dev/compass_dev") != std::string::npos) {
        closed = true;
        saved_at_close = std::ifstream(settings).good();
        // Text flushes first, so a good-bye printed before the close would be found even if it
        // were still buffered.
        shown_at_close = out.Text();
      } else if (closed && line.find("console-char") != std::string::npos) {
        ++reads_after_close;
      }
    });
    status = Run();
    vphone::set_trace_sink(nullptr);
    text = out.Text();
  }
  EXPECT_EQ(status, kConsoleQuit);

  EXPECT_TRUE(saved_at_close) << "the calibration is saved before the devices are closed";
  EXPECT_EQ(shown_at_close.find("Good bye"), std::string::npos) << "the good-bye comes after the close";
  const std::string bye = "Good bye ;)\n";
  ASSERT_GE(text.size(), bye.size());
  EXPECT_EQ(text.substr(text.size() - bye.size()), bye);
  // The good-bye waits for ENTER: one character read after the close.
  EXPECT_EQ(reads_after_close, 1);
  EXPECT_EQ(compassFd, kNotOpen);
  EXPECT_EQ(accelFd, -1);
}

TEST_F(ConsoleMain, InputThatEndsAtTheMenuQuitsWithoutWaitingForEnter) {
  // The only line answers the first question, so the menu's read meets the end of input.
  Install(R"({"console": ["n"]})");
  int reads_after_close = 0;
  bool closed = false;
  vphone::set_trace_sink([&](const std::string& line) {
    if (line.find("close /dev/compass_dev") != std::string::npos) closed = true;
    if (closed && line.find("console-char") != std::string::npos) ++reads_after_close;
  });
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run(), kConsoleInputEnded);
  const std::string out = testing::internal::GetCapturedStdout();
  vphone::set_trace_sink(nullptr);
  EXPECT_EQ(reads_after_close, 0);
  EXPECT_TRUE(std::ifstream(SettingsPath()).good()) << "saved after the load";
  EXPECT_NE(out.find("Standard input ended before Q.\nGood bye ;)\n"), std::string::npos);
}

// ---------------------------------------------------------------- the line reader

struct LineCase {
  const char* why;
  std::string input;
  // Its length also sets how many reads are made, so a row must list enough of them to use up its
  // input.
  std::vector<int> firsts;  // what successive reads give
};

// GoogleTest finds this by argument-dependent lookup and shows the reason in place of the raw
// bytes of the row.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.why; }

// The NUL row gives its length, 3, because a string built from the bare literal would stop at the
// NUL and be empty.
const LineCase kLineCases[] = {
    {"lines and their first characters", "yes\nNo\n", {'y', 'N', kInputEnded}},
    {"an empty line has no first character", "\n\nq\n", {kEmptyLine, kEmptyLine, 'q', kInputEnded}},
    {"a blank is a first character", " 1\n", {' ', kInputEnded}},
    {"a last line without its line feed", "q", {'q', kInputEnded}},
    {"nothing at all", "", {kInputEnded, kInputEnded}},
    {"a NUL byte", std::string("\0x\n", 3), {0, kInputEnded}},
    {"a long line", std::string(1 << 20, 'h') + "\nQ\n", {'h', 'Q', kInputEnded}},
    {"a byte above 127", "\xE9t\n", {0xE9, kInputEnded}},
};

class LineReader : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReader, KeepsOnlyTheFirstCharacter) {
  const LineCase& c = GetParam();
  size_t at = 0;
  auto get = [&] {
    // The cast keeps byte 0xE9 at 233; as a signed char it would be -23, and a 0xFF byte would
    // look like EOF. At the end, at stays put, so repeated reads keep giving EOF.
    return at < c.input.size() ? static_cast<unsigned char>(c.input[at++]) : EOF;
  };
  std::vector<int> firsts;
  for (size_t i = 0; i < c.firsts.size(); ++i) firsts.push_back(first_char_of_line(get));
  EXPECT_EQ(firsts, c.firsts);
  // For the long line this shows that the 1048575 characters after the first are read and dropped,
  // not left for the next call.
  EXPECT_EQ(at, c.input.size()) << "every character is consumed";
}

INSTANTIATE_TEST_SUITE_P(Lines, LineReader, ::testing::ValuesIn(kLineCases));

}  // namespace
