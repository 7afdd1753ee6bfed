// SPDX-License-Identifier: MIT
// The shared table of command descriptions, which the bindings and tools
// print commands by: each of its frames, as the library describes it, reads
// as the table's words and departures, and the table holds every encoder and
// every departure.
#include <stdio.h>

#include <set>
#include <string>

#include "command_descriptions.h"
#include "norvak_qel_stream.h"
#include "test_support.h"

// A failing case by its name, not its bytes in memory.
static void PrintTo(const CommandDescriptionCase &entry, std::ostream *os) { *os << entry.name; }

namespace {

// The qel encode word of each encoder.
std::string wordOf(uint8_t encoder) {
  switch (encoder) {
    case NORVAK_QEL_ENCODER_CMD:
      return "cmd";
    case NORVAK_QEL_ENCODER_ZOOM_UP:
      return "zoom-up";
    case NORVAK_QEL_ENCODER_ZOOM_DOWN:
      return "zoom-down";
    case NORVAK_QEL_ENCODER_ZOOM_STOP:
      return "zoom-stop";
    case NORVAK_QEL_ENCODER_TURN_STOP:
      return "turn-stop";
    case NORVAK_QEL_ENCODER_TURN:
      return "turn";
    case NORVAK_QEL_ENCODER_SET_ANGLE:
      return "set-angle";
    case NORVAK_QEL_ENCODER_TRACK_POINT:
      return "track-point";
    case NORVAK_QEL_ENCODER_GYRO_DRIFT:
      return "gyro-drift";
    case NORVAK_QEL_ENCODER_SWITCH_VIDEO:
      return "switch-video";
    default:
      return "encoder " + std::to_string(encoder);
  }
}

std::string wordsOf(const norvak_qel_command &c) {
  std::string words = wordOf(c.encoder);
  for (int i = 0; i < c.arg_count; ++i) {
    char arg[16];
    snprintf(arg, sizeof arg, c.encoder == NORVAK_QEL_ENCODER_CMD ? " 0x%02X" : " %d",
             static_cast<int>(c.args[i]));
    words += arg;
  }
  return words;
}

// "byte 9", "bytes 3-4, 9, 12-14": each run of neighbours as its first and
// last offset.
std::string strayText(uint16_t stray) {
  std::string runs;
  int count = 0;
  for (int i = 0; i < NORVAK_QEL_FRAME_SIZE; ++i) {
    if (((stray >> i) & 1u) == 0) {
      continue;
    }
    int last = i;
    while (last + 1 < NORVAK_QEL_FRAME_SIZE && ((stray >> (last + 1)) & 1u) != 0) {
      ++last;
    }
    runs += (runs.empty() ? "" : ", ") + std::to_string(i);
    if (last > i) {
      runs += "-" + std::to_string(last);
    }
    count += last - i + 1;
    i = last;
  }
  return (count == 1 ? "byte " : "bytes ") + runs + " not zero";
}

std::string departuresOf(const norvak_qel_command &c) {
  std::string text;
  const auto add = [&](uint32_t bit, const std::string &what) {
    if ((c.departures & bit) != 0) {
      text += (text.empty() ? "(" : " (") + what + ")";
    }
  };
  add(NORVAK_QEL_DEPARTS_SYNC, "not EB 90");
  add(NORVAK_QEL_DEPARTS_CHECKSUM, "bad checksum");
  add(NORVAK_QEL_DEPARTS_STRAY_BYTES, strayText(c.stray));
  add(NORVAK_QEL_DEPARTS_RANGE, "argument out of range");
  add(NORVAK_QEL_DEPARTS_CODE, "code in no table entry");
  return text;
}

class SharedTable : public ::testing::TestWithParam<CommandDescriptionCase> {};

TEST_P(SharedTable, ReadsAsTheLibraryDescribesTheFrame) {
  const CommandDescriptionCase &entry = GetParam();
  norvak_qel_command c;
  const int exact = norvak_qelCommandDescribe(entry.bytes, &c);
  EXPECT_EQ(wordsOf(c), entry.words);
  EXPECT_EQ(departuresOf(c), entry.departures);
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

}  // namespace
