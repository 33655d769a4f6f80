// The key-value settings file: how a write rewrites the file, how a read finds
// a key and converts its value, and how a write fails safely.
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "temp_folder.h"

namespace {

constexpr const char* kSection = "MZ3107";

// Text with embedded NUL bytes, the whole literal but its terminator.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

using SettingsFileWrite = SettingsFolder;
using SettingsFileRead = SettingsFolder;

TEST_F(SettingsFileWrite, NoFileMakesHeaderAndOneKeyLine) {
  ASSERT_FALSE(exists());
  EXPECT_EQ(settings_write_int(kSection, "HSUC_TEMP_FORM0", 130, path_.c_str()).status, SaveStatus::Saved);
  EXPECT_EQ(read_file(), "[MZ3107]\nHSUC_TEMP_FORM0=130\n");
  EXPECT_FALSE(temp_exists());
}

struct RewriteCase {
  const char* name;
  std::string before;
  std::string after;  // after writing K=5 in section MZ3107
};
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class SettingsFileRewrite : public SettingsFolder, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(SettingsFileRewrite, WritesKeyAndCopiesEverythingElse) {
  const RewriteCase& c = GetParam();
  write_file(c.before);
  EXPECT_EQ(settings_write_string(kSection, "K", "5", path_.c_str()).status, SaveStatus::Saved);
  EXPECT_EQ(read_file(), c.after);
  EXPECT_FALSE(temp_exists());
}

// 31 characters: the longest piece of a line that is matched as one unit.
const std::string k31(31, 'Z');
const std::string k30(30, 'Z');

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileRewrite,
    ::testing::Values(
        RewriteCase{"EmptyFile", "", "[MZ3107]\nK=5\n"},
        RewriteCase{"KeyInPlace", "[MZ3107]\nA=1\nK=2\nB=3\n", "[MZ3107]\nA=1\nK=5\nB=3\n"},
        RewriteCase{"MissingKeyAppendedLast", "[MZ3107]\nA=1\nB=3\n", "[MZ3107]\nA=1\nB=3\nK=5\n"},
        RewriteCase{"KeyTwiceBothReplaced", "[MZ3107]\nK=1\nA=1\nK=2\n", "[MZ3107]\nK=5\nA=1\nK=5\n"},
        // Lines before the header, in another section, are not the section's.
        RewriteCase{"EarlierSectionUntouched", "[OTHER]\nK=1\n[MZ3107]\nK=2\n", "[OTHER]\nK=1\n[MZ3107]\nK=5\n"},
        // A later header does not end the section.
        RewriteCase{"LaterSectionStillSearched", "[MZ3107]\nA=1\n[OTHER]\nK=2\n", "[MZ3107]\nA=1\n[OTHER]\nK=5\n"},
        RewriteCase{"NoHeaderAppendsOne", "A=1\nK=2\n", "A=1\nK=2\n[MZ3107]\nK=5\n"},
        RewriteCase{"HeaderOfAnotherSection", "[MZ31070]\nK=2\n", "[MZ31070]\nK=2\n[MZ3107]\nK=5\n"},
        // Only "K=" matches: a longer key that starts with K is another key.
        RewriteCase{"LongerKeyNotMatched", "[MZ3107]\nKK=1\nK.x=2\n", "[MZ3107]\nKK=1\nK.x=2\nK=5\n"},
        // A header standing last without its line feed is no header; what is
        // appended starts on a line of its own.
        RewriteCase{"HeaderWithoutLineFeed", "[MZ3107]", "[MZ3107]\n[MZ3107]\nK=5\n"},
        RewriteCase{"LastLineWithoutLineFeed", "[MZ3107]\nA=1", "[MZ3107]\nA=1\nK=5\n"},
        RewriteCase{"KeyLastWithoutLineFeed", "[MZ3107]\nK=1", "[MZ3107]\nK=5\n"},
        RewriteCase{"CarriageReturnsCopied", "[MZ3107]\nA=1\r\nK=2\r\n", "[MZ3107]\nA=1\r\nK=5\n"},
        // Only the start of a line is a key or the header: a long line whose
        // text after character 31 begins with the key or the header is copied
        // whole, and the key is appended.
        RewriteCase{"LaterPieceOfLongLineIsNoKey", "[MZ3107]\n" + k31 + "K=1\n",
                    "[MZ3107]\n" + k31 + "K=1\nK=5\n"},
        RewriteCase{"KeyAcrossPieceBoundary", "[MZ3107]\n" + k30 + "K=1\n",
                    "[MZ3107]\n" + k30 + "K=1\nK=5\n"},
        RewriteCase{"LaterPieceOfLongLineIsNoHeader", k31 + "[MZ3107]\nK=1\n",
                    k31 + "[MZ3107]\nK=1\n[MZ3107]\nK=5\n"},
        // A long line of the key is replaced whole: nothing of its tail is left
        // on a line of its own.
        RewriteCase{"LongKeyLineReplacedWhole", "[MZ3107]\nK=" + std::string(40, '7') + "x" + k31 + "\nA=1\n",
                    "[MZ3107]\nK=5\nA=1\n"},
        RewriteCase{"LongKeyLineLastWithoutLineFeed", "[MZ3107]\nK=" + k31 + k31, "[MZ3107]\nK=5\n"},
        RewriteCase{"VeryLongLineCopied", "[MZ3107]\n" + std::string(5000, 'q') + "\nK=1\n",
                    "[MZ3107]\n" + std::string(5000, 'q') + "\nK=5\n"},
        RewriteCase{"BinaryBytesCopied", bytes("\x00\xff\x01[MZ3107]\n\x00K=1\n"),
                    bytes("\x00\xff\x01[MZ3107]\n\x00K=1\n[MZ3107]\nK=5\n")}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsFileWrite, RepeatedWritesKeepOneLinePerKeyInFirstWriteOrder) {
  // A hand-edited file that lost its last line feed must not make later
  // writes add copies of keys that reads never reach.
  write_file("[MZ3107]\nA=1\nB=2");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(settings_write_int(kSection, "A", 10 + round, path_.c_str()).status, SaveStatus::Saved);
    EXPECT_EQ(settings_write_int(kSection, "B", 20 + round, path_.c_str()).status, SaveStatus::Saved);
    EXPECT_EQ(settings_write_int(kSection, "C", 30 + round, path_.c_str()).status, SaveStatus::Saved);
  }
  EXPECT_EQ(read_file(), "[MZ3107]\nA=12\nB=22\nC=32\n");
  int16_t value = 0;
  EXPECT_EQ(settings_read_int(kSection, "B", &value, -1, path_.c_str()), 22);
}

TEST_F(SettingsFileWrite, HeaderWithoutLineFeedThenKeysReadBack) {
  write_file("[MZ3107]");
  ASSERT_EQ(settings_write_int(kSection, "A", 1, path_.c_str()).status, SaveStatus::Saved);
  ASSERT_EQ(settings_write_int(kSection, "A", 2, path_.c_str()).status, SaveStatus::Saved);
  int16_t value = 0;
  EXPECT_EQ(settings_read_int(kSection, "A", &value, -1, path_.c_str()), 2);
  EXPECT_EQ(read_file(), "[MZ3107]\n[MZ3107]\nA=2\n");
}

TEST_F(SettingsFileWrite, IntegersRoundTripAsSixteenBitValues) {
  struct {
    int written;
    const char* text;
    int16_t read;
  } const cases[] = {
      {0, "0", 0},         {1, "1", 1},          {-37, "-37", -37}, {32767, "32767", 32767}, {-32768, "-32768", -32768},
      {40000, "40000", -25536}, {65536, "65536", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_EQ(settings_write_int(kSection, "V", c.written, path_.c_str()).status, SaveStatus::Saved);
    EXPECT_EQ(read_file(), std::string("[MZ3107]\nV=") + c.text + "\n");
    int16_t value = 99;
    EXPECT_EQ(settings_read_int(kSection, "V", &value, 7, path_.c_str()), c.read);
    EXPECT_EQ(value, c.read);
  }
}

// Runs fn as an unprivileged user when the test runs as root, whose reads
// permission bits do not stop; its result (0..255) or -1. The log lines it
// writes go to *log.
int as_unprivileged_user(int (*fn)(const std::string&), const std::string& path, std::string* log) {
  ::testing::internal::CaptureStderr();
  int result = -1;
  if (geteuid() != 0) {
    result = fn(path);
  } else if (const pid_t child = fork(); child == 0) {
    const uid_t nobody = 65534;
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(99);
    _exit(fn(path));
  } else {
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result = WEXITSTATUS(status);
  }
  *log = ::testing::internal::GetCapturedStderr();
  return result;
}

// A file that exists but cannot be read is no usable file: a read takes the
// default, and a write replaces it as if there were no file yet (its
// calibration is lost either way; keeping it would fail every later save),
// with a mode that lets the next read in. Each logs why.
TEST_F(SettingsFileWrite, UnreadableOldFileIsReplaced) {
  write_file("[MZ3107]\nA=1\nB=7\n");
  ASSERT_EQ(chmod(path_.c_str(), 0), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  std::string log;
  EXPECT_EQ(as_unprivileged_user(
                [](const std::string& p) {
                  int16_t value = 0;
                  return static_cast<int>(settings_read_int(kSection, "B", &value, 42, p.c_str()));
                },
                path_, &log),
            42);
  EXPECT_NE(log.find(path_ + " not used (Permission denied): defaults taken"), std::string::npos) << log;

  EXPECT_EQ(as_unprivileged_user(
                [](const std::string& p) {
                  return static_cast<int>(settings_write_int(kSection, "A", 2, p.c_str()).status);
                },
                path_, &log),
            static_cast<int>(SaveStatus::Saved));
  EXPECT_NE(log.find(path_ + " replaced: its calibration could not be read (Permission denied)"), std::string::npos)
      << log;
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(read_file(), "[MZ3107]\nA=2\n");
  EXPECT_FALSE(temp_exists());
}

TEST_F(SettingsFileWrite, OldFileIsReplacedNotRewrittenInPlace) {
  // The new contents go to a new file that replaces the old one by a rename:
  // another name for the old file still sees the old contents.
  write_file("[MZ3107]\nK=1\n");
  const std::string old_name = (folder_ / "old_contents").string();
  ASSERT_EQ(link(path_.c_str(), old_name.c_str()), 0);
  EXPECT_EQ(settings_write_int(kSection, "K", 2, path_.c_str()).status, SaveStatus::Saved);
  EXPECT_EQ(read_file(), "[MZ3107]\nK=2\n");
  EXPECT_EQ(read_file_at(old_name), "[MZ3107]\nK=1\n");
}

TEST_F(SettingsFileRead, MissingFileGivesDefault) {
  int16_t value = 0;
  EXPECT_EQ(settings_read_int(kSection, "K", &value, -9, path_.c_str()), -9);
  EXPECT_EQ(value, -9);
  EXPECT_FALSE(exists());
}

struct ReadCase {
  const char* name;
  std::string contents;
  int16_t expected;  // reading K with default -9
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SettingsFileReadCases : public SettingsFolder, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsFileReadCases, ReadsFirstMatchWithFormatRules) {
  const ReadCase& c = GetParam();
  write_file(c.contents);
  int16_t value = 12345;
  EXPECT_EQ(settings_read_int(kSection, "K", &value, -9, path_.c_str()), c.expected);
  EXPECT_EQ(value, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileReadCases,
    ::testing::Values(
        ReadCase{"Plain", "[MZ3107]\nK=42\n", 42},
        ReadCase{"Negative", "[MZ3107]\nK=-37\n", -37},
        ReadCase{"MissingKey", "[MZ3107]\nA=1\n", -9},
        ReadCase{"EmptyFile", "", -9},
        ReadCase{"OutOfRangeKeepsLowBits", "K=40000\n", -25536},
        ReadCase{"SeventyThousand", "K=70000\n", 4464},
        ReadCase{"BeyondThirtyTwoBits", "K=4294967297\n", 1},
        ReadCase{"NegativeOutOfRange", "K=-40000\n", 25536},
        ReadCase{"DigitsThenLetters", "K=12abc\n", 12},
        ReadCase{"BlanksBeforeSign", "K=  \t-7\n", -7},
        ReadCase{"PlusSign", "K=+8\n", 8},
        ReadCase{"EmptyValueIsZero", "K=\n", 0},
        ReadCase{"NonNumericIsZero", "K=abc\n", 0},
        ReadCase{"SignOnlyIsZero", "K=-\n", 0},
        ReadCase{"NoFinalLineFeed", "[MZ3107]\nK=42", 42},
        ReadCase{"CarriageReturn", "K=5\r\n", 5},
        // The first line of the key anywhere in the file wins, whatever its section.
        ReadCase{"FirstMatchInOtherSection", "[OTHER]\nK=1\n[MZ3107]\nK=2\n", 1},
        ReadCase{"FirstMatchBeforeAnyHeader", "K=3\n[MZ3107]\nK=2\n", 3},
        ReadCase{"LongerKeyNotMatched", "KK=1\nK.x=2\nK=3\n", 3},
        ReadCase{"KeyNotAtLineStart", " K=1\nxK=2\n", -9},
        // The value is the rest of a 31-character piece: 27 zeros and "12"
        // fill the piece, "345" is the next one.
        ReadCase{"ValueCutAtPiece", "K=" + std::string(27, '0') + "12345\n", 12},
        // Only the start of a line is a key: the text after character 31 of a
        // long line is no line of its own.
        ReadCase{"LaterPieceOfLongLineIsNoKey", std::string(31, 'Z') + "K=6\n", -9},
        ReadCase{"LaterPieceOfLongLineBeforeKey", std::string(31, 'Z') + "K=6\nK=8\n", 8},
        ReadCase{"LongLineOfTheKey", "K=  -21" + std::string(60, 'q') + "K=6\n", -21},
        ReadCase{"KeyAcrossPieceBoundary", std::string(30, 'Z') + "K=6\n", -9},
        ReadCase{"ThousandsOfCharacters", std::string(8000, 'x') + "\n" + std::string(3000, '=') + "\nK=77\n", 77},
        ReadCase{"BinaryThenKey", bytes("\x00\x01\xfe\xff\n\x00K=1\nK=4\n"), 4},
        ReadCase{"BinaryOnly", bytes("\x7f\x00\x80K=\xff=\n\x1b[0m"), -9},
        ReadCase{"NulInValue", bytes("K=1\x00" "2\n"), 1}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsFileRead, SectionArgumentDoesNotRestrictTheSearch) {
  write_file("[OTHER]\nK=1\n");
  int16_t value = 0;
  EXPECT_EQ(settings_read_int("MZ3107", "K", &value, -9, path_.c_str()), 1);
}

}  // namespace
