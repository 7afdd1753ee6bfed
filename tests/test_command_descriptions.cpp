// SPDX-License-Identifier: MIT
// The shared table of command descriptions, which the bindings and tools
// print commands by: each of its frames, as the library describes it, reads
// as the table's words and departures, and the table holds every encoder and
// every departure.
#include <limits.h>
#include <string.h>

#include <set>
#include <string>

#include "command_descriptions.h"
#include "norvak_qel_stream.h"
#include "test_support.h"

// A failing case by its name, not its bytes in memory.
static void PrintTo(const CommandDescriptionCase &entry, std::ostream *os) { *os << entry.name; }

namespace {

// The description as the library words it.
std::string textOf(const norvak_qel_command &c) {
  char text[NORVAK_QEL_COMMAND_TEXT_SIZE];
  const size_t length = norvak_qelCommandText(&c, text, sizeof text);
  EXPECT_LT(length, sizeof text);
  return std::string(text, length < sizeof text ? length : 0);
}

class SharedTable : public ::testing::TestWithParam<CommandDescriptionCase> {};

TEST_P(SharedTable, ReadsAsTheLibraryDescribesTheFrame) {
  const CommandDescriptionCase &entry = GetParam();
  norvak_qel_command c;
  const int exact = norvak_qelCommandDescribe(entry.bytes, &c);
  const std::string departures = entry.departures;
  EXPECT_EQ(textOf(c), departures.empty() ? entry.words : entry.words + (" " + departures));
  EXPECT_EQ(c.index, entry.index);
  EXPECT_EQ(exact, entry.departures[0] == '\0' ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Command, SharedTable,
                         ::testing::ValuesIn(command_descriptions,
                                             command_descriptions + COMMAND_DESCRIPTION_COUNT),
                         CaseName());

TEST(SharedTable, HoldsEveryEncoderExactAndEveryDepartureAlone) {
  std::set<int> exact;
  std::set<uint32_t> alone;
  for (const CommandDescriptionCase &entry : command_descriptions) {
    norvak_qel_command c;
    if (norvak_qelCommandDescribe(entry.bytes, &c) == 1) {
      exact.insert(c.encoder);
    } else if ((c.departures & (c.departures - 1)) == 0) {
      alone.insert(c.departures);
    }
  }
  EXPECT_EQ(exact, (std::set<int>{NORVAK_QEL_ENCODER_CMD, NORVAK_QEL_ENCODER_ZOOM_UP,
                                  NORVAK_QEL_ENCODER_ZOOM_DOWN, NORVAK_QEL_ENCODER_ZOOM_STOP,
                                  NORVAK_QEL_ENCODER_TURN_STOP, NORVAK_QEL_ENCODER_TURN,
                                  NORVAK_QEL_ENCODER_SET_ANGLE, NORVAK_QEL_ENCODER_TRACK_POINT,
                                  NORVAK_QEL_ENCODER_GYRO_DRIFT, NORVAK_QEL_ENCODER_SWITCH_VIDEO}));
  EXPECT_EQ(alone, (std::set<uint32_t>{NORVAK_QEL_DEPARTS_SYNC, NORVAK_QEL_DEPARTS_CHECKSUM,
                                       NORVAK_QEL_DEPARTS_STRAY_BYTES, NORVAK_QEL_DEPARTS_RANGE,
                                       NORVAK_QEL_DEPARTS_CODE}));
}

// Descriptions a caller builds, which no frame gives.
struct TextCase {
  const char *name;
  friend void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }
  norvak_qel_command command;
  const char *text;
};

norvak_qel_command commandOf(uint8_t encoder, uint8_t code, uint8_t argCount, int32_t first,
                             int32_t second, uint16_t stray, uint32_t departures) {
  norvak_qel_command c;
  memset(&c, 0, sizeof c);
  c.encoder = encoder;
  c.code = code;
  c.arg_count = argCount;
  c.args[0] = first;
  c.args[1] = second;
  c.stray = stray;
  c.departures = departures;
  return c;
}

class CallerText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CallerText, IsWorded) { EXPECT_EQ(textOf(GetParam().command), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Command, CallerText,
    ::testing::Values(
        TextCase{"UnlistedEncoderIsCmdOfTheCode", commandOf(0, 0x7F, 2, 5, 6, 0, 0), "cmd 0x7F"},
        TextCase{"UnlistedEncoderAboveTheList", commandOf(200, 0x05, 0, 0, 0, 0, 0), "cmd 0x05"},
        TextCase{"NoMoreArgumentsThanItHolds",
                 commandOf(NORVAK_QEL_ENCODER_TURN, 0x24, 9, -7, 8, 0, 0), "turn -7 8"},
        TextCase{"ExtremeArguments",
                 commandOf(NORVAK_QEL_ENCODER_SET_ANGLE, 0x26, 2, INT32_MIN, INT32_MAX, 0, 0),
                 "set-angle -2147483648 2147483647"},
        TextCase{"CmdArgumentsBeyondAByte",
                 commandOf(NORVAK_QEL_ENCODER_CMD, 0x33, 2, 0x1234, -1, 0, 0),
                 "cmd 0x1234 0xFFFFFFFF"},
        TextCase{"StrayAtBothEnds",
                 commandOf(NORVAK_QEL_ENCODER_ZOOM_STOP, 0x25, 0, 0, 0, 0x8001,
                           NORVAK_QEL_DEPARTS_STRAY_BYTES),
                 "zoom-stop (bytes 0, 15 not zero)"},
        TextCase{"UnlistedDepartureBits",
                 commandOf(NORVAK_QEL_ENCODER_TURN_STOP, 0x24, 0, 0, 0, 0,
                           0xFFFFFF00u | NORVAK_QEL_DEPARTS_RANGE),
                 "turn-stop (argument out of range)"}),
    CaseName());

// A buffer too short for the text holds as much of it as fits and its NUL,
// and nothing past its size; the length returned is the whole text's.
TEST(CommandText, CutToTheBufferGiven) {
  const norvak_qel_command c =
      commandOf(NORVAK_QEL_ENCODER_GYRO_DRIFT, 0x2C, 1, -3, 0, 1u << 9,
                NORVAK_QEL_DEPARTS_CHECKSUM | NORVAK_QEL_DEPARTS_STRAY_BYTES);
  const std::string whole = "gyro-drift -3 (bad checksum) (byte 9 not zero)";
  for (size_t size = 0; size <= whole.size() + 1; ++size) {
    char text[64];
    memset(text, '#', sizeof text);
    ASSERT_EQ(norvak_qelCommandText(&c, text, size), whole.size()) << "size " << size;
    const size_t kept = size == 0 ? 0 : size - 1 < whole.size() ? size - 1 : whole.size();
    EXPECT_EQ(std::string(text, kept), whole.substr(0, kept)) << "size " << size;
    EXPECT_EQ(text[kept], size == 0 ? '#' : '\0') << "size " << size;
    EXPECT_EQ(std::string(text + kept + 1, sizeof text - kept - 1),
              std::string(sizeof text - kept - 1, '#'))
        << "size " << size;
  }
}

// NORVAK_QEL_COMMAND_TEXT_SIZE is the longest text any description gives,
// with its NUL: the longest words, of every encoder byte and arguments, and
// every departure with the longest stray text, of every stray set.
TEST(CommandText, LongestFitsTheSizeExactly) {
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, -1, 0};
  norvak_qel_command longest = commandOf(0, 0, 0, 0, 0, 0, 0);
  size_t words = 0;
  for (int encoder = 0; encoder <= UINT8_MAX; ++encoder) {
    for (int32_t first : extremes) {
      for (int32_t second : extremes) {
        const norvak_qel_command c =
            commandOf(static_cast<uint8_t>(encoder), 0xFF, 2, first, second, 0, 0);
        const size_t length = norvak_qelCommandText(&c, nullptr, 0);
        if (length > words) {
          words = length;
          longest = c;
        }
      }
    }
  }
  size_t departures = 0;
  for (uint32_t stray = 0; stray <= UINT16_MAX; ++stray) {
    norvak_qel_command c = longest;
    c.stray = static_cast<uint16_t>(stray);
    c.departures = UINT32_MAX;
    const size_t length = norvak_qelCommandText(&c, nullptr, 0);
    if (length > departures) {
      departures = length;
    }
  }
  EXPECT_EQ(departures + 1, size_t{NORVAK_QEL_COMMAND_TEXT_SIZE});
}

}  // namespace
