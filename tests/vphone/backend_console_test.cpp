// Console input: each read first traces how much of standard output is still
// in its buffer, so that a prompt the user never saw shows in the trace.
#include <cstdio>
#include <string>
#include <vector>

#include "backend_harness.h"
#include "platform/platform.h"

namespace vphone_test {
namespace {

class Console : public BackendTest {};

TEST_F(Console, EachReadTracesWhatStandardOutputStillHolds) {
  struct Row {
    const char* name;
    const char* prompt;
    bool flush;
    const char* traced;
  };
  const Row rows[] = {
      {"prompt flushed", "  Select: ", true, "console-read stdout-pending 0"},
      {"prompt left in the buffer", "  Select: ", false, "console-read stdout-pending 10"},
      {"a short prompt left in the buffer", "? ", false, "console-read stdout-pending 2"},
      {"nothing printed", "", false, "console-read stdout-pending 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Install(R"({"console": ["1"]})");
    CaptureTrace();
    const size_t before = Trace().size();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    std::fputs(r.prompt, stdout);
    if (r.flush) std::fflush(stdout);
    EXPECT_EQ(platform_read_char(), '1');
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.prompt);
    std::vector<std::string> reads;
    const std::vector<std::string> trace = Trace();
    for (size_t i = before; i < trace.size(); ++i) {
      const std::string& t = trace[i];
      if (t.find("console-read") != std::string::npos) reads.push_back(t.substr(t.find("console-read")));
    }
    EXPECT_EQ(reads, std::vector<std::string>{r.traced});
    ASSERT_TRUE(vphone::reset_backend());
  }
}

}  // namespace
}  // namespace vphone_test
