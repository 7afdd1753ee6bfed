// SPDX-License-Identifier: MIT
// Command frames read back: which encoder call builds a frame's 16 bytes, and
// how the bytes depart from every frame that call can build. Each rule here
// is the encoder's own rule run backwards, so that a frame built by the
// library is described as the call that built it.
#include <string.h>

#include "command_frame.h"
#include "frame_scan.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"

namespace {

using namespace norvak_qel::command_frame;

constexpr uint8_t kTurnCode = kCodes[kTurnIndex];
constexpr uint8_t kZoomCode = kCodes[kZoomIndex];
constexpr uint8_t kSetAngleCode = kCodes[kSetAngleIndex];
constexpr uint8_t kTrackPointCode = kCodes[kTrackPointIndex];
constexpr uint8_t kGyroDriftCode = kCodes[kGyroDriftIndex];

// Bit masks of the parameter bytes each encoder writes, bit i for byte i.
constexpr uint16_t kNoParameters = 0;
constexpr uint16_t kFirstField = (1U << kFirstFieldOffset) | (1U << (kFirstFieldOffset + 1));
constexpr uint16_t kBothFields =
    kFirstField | (1U << kSecondFieldOffset) | (1U << (kSecondFieldOffset + 1));
constexpr uint16_t kSecondaryChannel = 1U << kSecondaryChannelOffset;
constexpr uint16_t kZoomSpeed = 1U << kZoomSpeedOffset;

int32_t tableIndexOf(uint8_t code) {
  for (int32_t i = 0; i < NORVAK_QEL_COMMAND_COUNT; ++i) {
    if (kCodes[i] == code) {
      return i;
    }
  }
  return -1;
}

int16_t int16At(const uint8_t *frame, int offset) {
  const auto bits = static_cast<uint16_t>(frame[offset] | (frame[offset + 1] << 8));
  return static_cast<int16_t>(bits);
}

bool within(int32_t value, int32_t lowest, int32_t highest) {
  return value >= lowest && value <= highest;
}

// The parameter bytes that are not 0, as a mask of their offsets.
uint16_t parametersSet(const uint8_t *frame) {
  uint16_t set = 0;
  for (int i = kFirstFieldOffset; i < kChecksumOffset; ++i) {
    if (frame[i] != 0) {
      set = static_cast<uint16_t>(set | (1U << i));
    }
  }
  return set;
}

struct Reading {
  uint8_t encoder;
  uint16_t written;  // the parameter bytes the encoder writes
  bool inRange;
  int32_t first;
  int32_t second;
  uint8_t argCount;
};

Reading twoFields(uint8_t encoder, const uint8_t *frame, bool firstThenSecond, int32_t firstLow,
                  int32_t firstHigh, int32_t secondLow, int32_t secondHigh) {
  // Turn and set angle take pitch first but write yaw first; track point
  // takes and writes x first.
  const int16_t atFirstField = int16At(frame, kFirstFieldOffset);
  const int16_t atSecondField = int16At(frame, kSecondFieldOffset);
  const int32_t first = firstThenSecond ? atFirstField : atSecondField;
  const int32_t second = firstThenSecond ? atSecondField : atFirstField;
  return {encoder,
          kBothFields,
          within(first, firstLow, firstHigh) && within(second, secondLow, secondHigh),
          first,
          second,
          2};
}

Reading turnOf(const uint8_t *frame) {
  if ((parametersSet(frame) & kBothFields) == 0) {
    return {NORVAK_QEL_ENCODER_TURN_STOP, kNoParameters, true, 0, 0, 0};
  }
  return twoFields(NORVAK_QEL_ENCODER_TURN, frame, false, NORVAK_QEL_TURN_RATE_MIN,
                   NORVAK_QEL_TURN_RATE_MAX, NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX);
}

Reading zoomOf(const uint8_t *frame) {
  const auto speed = static_cast<int8_t>(frame[kZoomSpeedOffset]);
  if (speed == 0) {
    return {NORVAK_QEL_ENCODER_ZOOM_STOP, kNoParameters, true, 0, 0, 0};
  }
  // Zoom down writes the negated speed; the speed as given is its magnitude.
  const int32_t magnitude = speed > 0 ? speed : -speed;
  const uint8_t encoder = speed > 0 ? NORVAK_QEL_ENCODER_ZOOM_UP : NORVAK_QEL_ENCODER_ZOOM_DOWN;
  return {encoder, kZoomSpeed, magnitude <= NORVAK_QEL_ZOOM_SPEED_MAX, magnitude, 0, 1};
}

Reading videoOf(const uint8_t *frame) {
  const uint8_t primary = frame[kCodeOffset];
  const uint8_t secondary = frame[kSecondaryChannelOffset];
  // The encoder never writes a secondary channel above 4, nor one equal to
  // the primary other than "none".
  const bool sound = secondary <= kHighestVideoChannel && (secondary == 0 || secondary != primary);
  return {NORVAK_QEL_ENCODER_SWITCH_VIDEO, kSecondaryChannel, sound, primary, secondary, 2};
}

Reading readingOf(const uint8_t *frame) {
  const uint8_t code = frame[kCodeOffset];
  if (code <= kHighestVideoChannel) {
    return videoOf(frame);
  }
  switch (code) {
    case kTurnCode:
      return turnOf(frame);
    case kZoomCode:
      return zoomOf(frame);
    case kSetAngleCode:
      return twoFields(NORVAK_QEL_ENCODER_SET_ANGLE, frame, false, NORVAK_QEL_PITCH_MIN,
                       NORVAK_QEL_PITCH_MAX, NORVAK_QEL_YAW_MIN, NORVAK_QEL_YAW_MAX);
    case kTrackPointCode:
      return twoFields(NORVAK_QEL_ENCODER_TRACK_POINT, frame, true, NORVAK_QEL_TRACK_X_MIN,
                       NORVAK_QEL_TRACK_X_MAX, NORVAK_QEL_TRACK_Y_MIN, NORVAK_QEL_TRACK_Y_MAX);
    case kGyroDriftCode: {
      const int32_t drift = int16At(frame, kFirstFieldOffset);
      return {NORVAK_QEL_ENCODER_GYRO_DRIFT,
              kFirstField,
              within(drift, NORVAK_QEL_DRIFT_MIN, NORVAK_QEL_DRIFT_MAX),
              drift,
              0,
              1};
    }
    default:
      return {NORVAK_QEL_ENCODER_CMD, kNoParameters, true, code, 0, 1};
  }
}

// The text of a description, written up to a caller's size and measured in
// full, so that a short buffer still learns the size it needs.
class TextWriter {
 public:
  TextWriter(char *text, size_t size) : text_(text), room_(size == 0 ? 0 : size - 1) {}

  void put(char c) {
    if (length_ < room_) {
      text_[length_] = c;
    }
    ++length_;
  }

  void put(const char *s) {
    while (*s != '\0') {
      put(*s++);
    }
  }

  void putDecimal(int32_t value) {
    // Through unsigned, as the lowest int32_t has no positive counterpart.
    uint32_t magnitude = static_cast<uint32_t>(value);
    if (value < 0) {
      put('-');
      magnitude = 0U - magnitude;
    }
    putDigits(magnitude, 10, 1);
  }

  // "0x33": two digits at least, as the codes of cmd are bytes.
  void putHex(uint32_t value) {
    put("0x");
    putDigits(value, 16, 2);
  }

  size_t finish(size_t size) {
    if (size != 0) {
      text_[length_ < room_ ? length_ : room_] = '\0';
    }
    return length_;
  }

 private:
  void putDigits(uint32_t value, uint32_t base, int least) {
    char digits[10];  // enough for 2^32 - 1 in decimal
    int count = 0;
    do {
      digits[count++] = "0123456789ABCDEF"[value % base];
      value /= base;
    } while (value != 0 || count < least);
    while (count > 0) {
      put(digits[--count]);
    }
  }

  char *text_;
  size_t room_;
  size_t length_ = 0;
};

// An encoder's word, or a departure bit's text.
struct Named {
  uint32_t value;
  const char *text;
};
#define NORVAK_QEL_NAMED(value, text) {value, text},
constexpr Named kEncoderWords[] = {NORVAK_QEL_ENCODER_WORDS(NORVAK_QEL_NAMED)};
constexpr Named kDepartureTexts[] = {NORVAK_QEL_DEPARTURE_TEXTS(NORVAK_QEL_NAMED)};
#undef NORVAK_QEL_NAMED

constexpr char hexDigit(unsigned value) {
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

// The sync departure's text names the sync pair the header defines.
constexpr bool namesTheSyncPair(const char *text) {
  return text[0] == 'n' && text[1] == 'o' && text[2] == 't' && text[3] == ' ' &&
         text[4] == hexDigit(NORVAK_QEL_HOST_SYNC0 >> 4) &&
         text[5] == hexDigit(NORVAK_QEL_HOST_SYNC0 & 0xFU) && text[6] == ' ' &&
         text[7] == hexDigit(NORVAK_QEL_HOST_SYNC1 >> 4) &&
         text[8] == hexDigit(NORVAK_QEL_HOST_SYNC1 & 0xFU) && text[9] == '\0';
}
static_assert(kDepartureTexts[0].value == NORVAK_QEL_DEPARTS_SYNC &&
                  namesTheSyncPair(kDepartureTexts[0].text),
              "the sync departure reads \"not\" and the host's sync pair in hex");

const char *wordOf(uint8_t encoder) {
  for (size_t i = 0; i < sizeof kEncoderWords / sizeof kEncoderWords[0]; ++i) {
    if (kEncoderWords[i].value == encoder) {
      return kEncoderWords[i].text;
    }
  }
  return nullptr;
}

// "byte 9", "bytes 3-4, 9, 12-14": each run of neighbouring offsets as its
// first and last.
void putStray(TextWriter &out, uint16_t stray) {
  out.put((stray & (stray - 1U)) == 0 ? "byte" : "bytes");
  const char *separator = " ";
  for (int offset = 0; offset < NORVAK_QEL_FRAME_SIZE; ++offset) {
    if (((stray >> offset) & 1U) == 0) {
      continue;
    }
    int last = offset;
    while (last + 1 < NORVAK_QEL_FRAME_SIZE && ((stray >> (last + 1)) & 1U) != 0) {
      ++last;
    }
    out.put(separator);
    out.putDecimal(offset);
    if (last > offset) {
      out.put('-');
      out.putDecimal(last);
    }
    separator = ", ";
    offset = last;
  }
  out.put(' ');
}

}  // namespace

NORVAK_QEL_STREAM_API(int)
norvak_qelCommandDescribe(const uint8_t *frame, norvak_qel_command *command) {
  const Reading reading = readingOf(frame);
  norvak_qel_command described;
  memset(&described, 0, sizeof described);
  described.encoder = reading.encoder;
  described.code = frame[kCodeOffset];
  described.arg_count = reading.argCount;
  described.args[0] = reading.first;
  described.args[1] = reading.second;
  described.index = tableIndexOf(described.code);
  described.stray = static_cast<uint16_t>(parametersSet(frame) & ~reading.written);
  uint32_t departures = 0;
  if (frame[0] != NORVAK_QEL_HOST_SYNC0 || frame[1] != NORVAK_QEL_HOST_SYNC1) {
    departures |= NORVAK_QEL_DEPARTS_SYNC;
  }
  if (frame[kChecksumOffset] != norvak_qel::additiveSum(frame, kChecksumOffset)) {
    departures |= NORVAK_QEL_DEPARTS_CHECKSUM;
  }
  if (described.stray != 0) {
    departures |= NORVAK_QEL_DEPARTS_STRAY_BYTES;
  }
  if (!reading.inRange) {
    departures |= NORVAK_QEL_DEPARTS_RANGE;
  }
  if (described.index < 0) {
    departures |= NORVAK_QEL_DEPARTS_CODE;
  }
  described.departures = departures;
  *command = described;
  return departures == 0 ? 1 : 0;
}

NORVAK_QEL_STREAM_API(size_t)
norvak_qelCommandText(const norvak_qel_command *command, char *text, size_t size) {
  TextWriter out(text, size);
  const char *word = wordOf(command->encoder);
  if (word == nullptr) {
    // Whatever else the description says, cmd of byte 2 builds its code.
    out.put(wordOf(NORVAK_QEL_ENCODER_CMD));
    out.put(' ');
    out.putHex(command->code);
  } else {
    out.put(word);
    const int count = command->arg_count < 2 ? command->arg_count : 2;
    for (int i = 0; i < count; ++i) {
      out.put(' ');
      if (command->encoder == NORVAK_QEL_ENCODER_CMD) {
        out.putHex(static_cast<uint32_t>(command->args[i]));
      } else {
        out.putDecimal(command->args[i]);
      }
    }
  }
  for (const auto &departure : kDepartureTexts) {
    if ((command->departures & departure.value) == 0) {
      continue;
    }
    out.put(" (");
    if (departure.value == NORVAK_QEL_DEPARTS_STRAY_BYTES) {
      putStray(out, command->stray);
    }
    out.put(departure.text);
    out.put(')');
  }
  return out.finish(size);
}
