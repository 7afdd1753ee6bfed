// SPDX-License-Identifier: MIT
// qel decode --hex: the hex text of the usual dumping tools, and what it refuses.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tool_tests.h"

namespace {

using namespace qeltool;

// Text from the usual dumping tools, each as the tool prints it; the bytes
// come in the order printed.
std::string hexdumpText(const std::string &bytes) {
  std::string text;
  char piece[32];
  for (size_t line = 0; line < bytes.size(); line += 16) {
    snprintf(piece, sizeof piece, "%08zx ", line);
    text += piece;
    std::string shown;
    for (size_t i = line; i < line + 16; ++i) {
      if (i % 8 == 0) {
        text += " ";
      }
      if (i < bytes.size()) {
        snprintf(piece, sizeof piece, "%02x ", static_cast<uint8_t>(bytes[i]));
        text += piece;
        const char c = bytes[i];
        shown += c >= 0x20 && c < 0x7F ? c : '.';
      } else {
        text += "   ";
      }
    }
    text += " |" + shown + "|\n";
  }
  snprintf(piece, sizeof piece, "%08zx\n", bytes.size());
  return text + piece;
}

std::string xxdText(const std::string &bytes) {
  std::string text;
  char piece[32];
  for (size_t line = 0; line < bytes.size(); line += 16) {
    snprintf(piece, sizeof piece, "%08zx:", line);
    text += piece;
    std::string shown;
    for (size_t i = line; i < line + 16; ++i) {
      if (i % 2 == 0) {
        text += " ";
      }
      if (i < bytes.size()) {
        snprintf(piece, sizeof piece, "%02x", static_cast<uint8_t>(bytes[i]));
        text += piece;
        const char c = bytes[i];
        shown += c >= 0x20 && c < 0x7F ? c : '.';
      } else {
        text += "  ";
      }
    }
    text += "  " + shown + "\n";
  }
  return text;
}

std::string xxdPlainText(const std::string &bytes) {
  std::string text;
  char piece[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    snprintf(piece, sizeof piece, "%02x", static_cast<uint8_t>(bytes[i]));
    text += piece;
    if (i % 30 == 29 || i + 1 == bytes.size()) {
      text += "\n";
    }
  }
  return text;
}

struct HexLayoutCase {
  const char *name;
  std::string (*render)(const std::string &);
  friend void PrintTo(const HexLayoutCase &c, std::ostream *os) { *os << c.name; }
};

class HexLayouts : public ::testing::TestWithParam<HexLayoutCase> {};

// Captures with printable bytes, so that the text columns hold hex-looking
// letters and colons that must not be read as data.
TEST_P(HexLayouts, GiveTheBytesInOrder) {
  Capture capture = generatedCapture(92, 300);
  const std::string text = GetParam().render(capture.bytes);
  const Result result = runQel({"decode", "--hex", "-"}, text);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, capture.manifest);
}

INSTANTIATE_TEST_SUITE_P(Tools, HexLayouts,
                         ::testing::Values(HexLayoutCase{"OdBytes", odText},
                                           HexLayoutCase{"HexdumpC", hexdumpText},
                                           HexLayoutCase{"Xxd", xxdText},
                                           HexLayoutCase{"XxdPlain", xxdPlainText}),
                         CaseName());

struct HexRefusalCase {
  const char *name;
  std::string text;
  std::vector<std::string> mentions;
  friend void PrintTo(const HexRefusalCase &c, std::ostream *os) { *os << c.name; }
};

class HexRefusals : public ::testing::TestWithParam<HexRefusalCase> {};

// Text whose byte order is unknown, or that is not bytes at all, is refused
// with where it is and what to run instead.
TEST_P(HexRefusals, NameTheLineAndColumn) {
  const HexRefusalCase &c = GetParam();
  const Result result = runQel({"decode", "--hex", "-"}, c.text);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  for (const std::string &mention : c.mentions) {
    EXPECT_NE(result.err.find(mention), std::string::npos) << result.err;
  }
}

// The texts are what od -An -tx2, od -An -x, od -tx1 and hexdump print for
// 01 02 EE 16 00 ... .
INSTANTIATE_TEST_SUITE_P(
    Texts, HexRefusals,
    ::testing::Values(
        HexRefusalCase{"OdWords",
                       " 0201 16ee 0000 0000 0000 0000 0000 0000\n 0400 18ee 0000 0000\n",
                       {"line 1, column 2", "od -An -v -tx1", "-tx2"}},
        HexRefusalCase{"OdWordsLaterLine",
                       " 01 02 ee 16\n 0000 0000\n",
                       {"line 2, column 2", "od -An -v -tx1"}},
        HexRefusalCase{"OdWordsAlone", " 16ee\n", {"line 1, column 2", "od -An -v -tx1"}},
        HexRefusalCase{"OdOffsets",
                       "0000000 01 02 ee 16 00 00\n0000006\n",
                       {"line 1, column 1", "offset", "od -An -v -tx1"}},
        HexRefusalCase{"HexdumpWords",
                       "0000000 0201 16ee 0000 0000\n0000008\n",
                       {"line 1, column 1", "offset", "od -An -v -tx1"}},
        HexRefusalCase{"BadDigit", " ee 16\n 0g 00\n", {"line 2, column 3", "not hex"}},
        HexRefusalCase{"OddDigits", "ee 16 0\n", {"line 1, column 7", "odd"}},
        HexRefusalCase{"OddAtTheEnd", "ee 16 0", {"line 1, column 7", "odd"}},
        HexRefusalCase{"StrayColon", " ee 16\nee: 00\n", {"line 2, column 3", "':'"}}),
    CaseName());

TEST(Tool, RefusesTextThatIsNotHex) {
  const Result result = runQel({"decode", "--hex"}, "ee 16 zz\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("not hex"), std::string::npos) << result.err;
}

// The pipeline the help and the README give works on any file, repeated
// lines included; od's folded form is refused with what to type instead.
TEST(Tool, HexPipelineFromOd) {
  const Capture capture = generatedCapture(80, 200, 96);
  const std::string path = writeFile("zeros_first.bin", capture.bytes);
  const Result unfolded = runShell("od -An -v -tx1 '" + path + "' | \"$0\" decode --hex -");
  EXPECT_EQ(unfolded.status, 0) << unfolded.err;
  EXPECT_EQ(unfolded.out, capture.manifest);

  const Result folded = runShell("od -An -tx1 '" + path + "' | \"$0\" decode --hex -");
  EXPECT_EQ(folded.status, 1);
  EXPECT_EQ(folded.out, "");
  EXPECT_NE(folded.err.find("od -An -v -tx1"), std::string::npos) << folded.err;
  EXPECT_NE(folded.err.find("line 2"), std::string::npos) << folded.err;

  const Result help = runQel({"--help"});
  EXPECT_NE(help.out.find("od -An -v -tx1"), std::string::npos) << help.out;
}

// Bad text far into the input: every frame before it, then the error, then
// the summary; nothing after it.
TEST(Tool, HexErrorComesAfterEveryFrameBeforeIt) {
  const Capture before = generatedCapture(81, 400);
  const Capture after = generatedCapture(82, 20);
  ASSERT_GT(odText(before.bytes).size(), 3 * 4096u) << "the bad text must lie in a later read";
  const std::string text = odText(before.bytes) + " 0g\n" + odText(after.bytes);
  const Result result = runQel({"decode", "--hex", "-"}, text);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, before.manifest);
  const size_t error = result.err.find("not hex");
  const size_t summary = result.err.find(std::to_string(before.bytes.size()) + " bytes read");
  ASSERT_NE(error, std::string::npos) << result.err;
  ASSERT_NE(summary, std::string::npos) << result.err;
  EXPECT_LT(error, summary) << result.err;
  EXPECT_NE(result.err.find("line " + std::to_string(lineCount(odText(before.bytes)) + 1)),
            std::string::npos)
      << result.err;
}

}  // namespace
