// SPDX-License-Identifier: MIT
#include "command_text.h"

#include <stdio.h>

#include <utility>

namespace qel {
namespace {

// The qel encode word of each encoder the library names, or null.
const char *encoderWord(uint8_t encoder) {
  static const struct {
    uint8_t encoder;
    const char *word;
  } kWords[] = {{NORVAK_QEL_ENCODER_CMD, "cmd"},
                {NORVAK_QEL_ENCODER_ZOOM_UP, "zoom-up"},
                {NORVAK_QEL_ENCODER_ZOOM_DOWN, "zoom-down"},
                {NORVAK_QEL_ENCODER_ZOOM_STOP, "zoom-stop"},
                {NORVAK_QEL_ENCODER_TURN_STOP, "turn-stop"},
                {NORVAK_QEL_ENCODER_TURN, "turn"},
                {NORVAK_QEL_ENCODER_SET_ANGLE, "set-angle"},
                {NORVAK_QEL_ENCODER_TRACK_POINT, "track-point"},
                {NORVAK_QEL_ENCODER_GYRO_DRIFT, "gyro-drift"},
                {NORVAK_QEL_ENCODER_SWITCH_VIDEO, "switch-video"}};
  for (const auto &known : kWords) {
    if (known.encoder == encoder) {
      return known.word;
    }
  }
  return nullptr;
}

// "byte 9", "bytes 3-4, 9, 12-14 not zero": each run of neighbouring
// offsets as its first and last.
std::string strayText(uint16_t stray) {
  std::vector<std::pair<int, int>> runs;
  int count = 0;
  for (int offset = 0; offset < NORVAK_QEL_FRAME_SIZE; ++offset) {
    if (((stray >> offset) & 1u) == 0) {
      continue;
    }
    ++count;
    if (!runs.empty() && runs.back().second == offset - 1) {
      runs.back().second = offset;
    } else {
      runs.emplace_back(offset, offset);
    }
  }
  std::string text = count == 1 ? "byte " : "bytes ";
  for (size_t i = 0; i < runs.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(runs[i].first);
    if (runs[i].second > runs[i].first) {
      text += "-" + std::to_string(runs[i].second);
    }
  }
  return text + " not zero";
}

std::string syncText() {
  char text[16];
  snprintf(text, sizeof text, "not %02X %02X", static_cast<unsigned>(NORVAK_QEL_HOST_SYNC0),
           static_cast<unsigned>(NORVAK_QEL_HOST_SYNC1));
  return text;
}

}  // namespace

CommandText commandText(const uint8_t *frame) {
  CommandText text;
  text.valid = norvak_qelCommandDescribe(frame, &text.described) == 1;
  const norvak_qel_command &c = text.described;
  const char *word = encoderWord(c.encoder);
  if (word == nullptr) {
    // An encoder newer than this tool: a raw code at least names byte 2.
    char code[8];
    snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(c.code));
    text.command = "cmd";
    text.args.push_back(code);
  } else {
    text.command = word;
  }
  for (int i = 0; word != nullptr && i < c.arg_count && i < 2; ++i) {
    char arg[16];
    snprintf(arg, sizeof arg, c.encoder == NORVAK_QEL_ENCODER_CMD ? "0x%02X" : "%d",
             static_cast<int>(c.args[i]));
    text.args.push_back(arg);
  }
  const auto add = [&](uint32_t bit, const std::string &what) {
    if ((c.departures & bit) != 0) {
      text.faults.push_back(what);
    }
  };
  add(NORVAK_QEL_DEPARTS_SYNC, syncText());
  add(NORVAK_QEL_DEPARTS_CHECKSUM, "bad checksum");
  add(NORVAK_QEL_DEPARTS_STRAY_BYTES, strayText(c.stray));
  add(NORVAK_QEL_DEPARTS_RANGE, "argument out of range");
  add(NORVAK_QEL_DEPARTS_CODE, "code in no table entry");
  return text;
}

std::string CommandText::words() const {
  std::string line = command;
  for (const std::string &arg : args) {
    line += " " + arg;
  }
  return line;
}

std::string CommandText::departures() const {
  std::string line;
  for (const std::string &fault : faults) {
    line += (line.empty() ? "(" : " (") + fault + ")";
  }
  return line;
}

std::string CommandText::line() const {
  const std::string after = departures();
  return after.empty() ? words() : words() + " " + after;
}

std::string netMessageWords(const uint8_t *payload, size_t length) {
  // An empty payload is an empty argument, which a shell takes as ''.
  std::string line = length == 0 ? "net ''" : "net ";
  for (size_t i = 0; i < length; ++i) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(payload[i]));
    line += pair;
  }
  return line;
}

}  // namespace qel
