// SPDX-License-Identifier: MIT
// The library on a Cortex-M3 board. Every encoder must give its golden
// frames and agree with the reference model over its whole parameter range;
// every decoder must recover exactly the frames put into a mixed stream
// (state, target, reply and command frames, damaged frames and line noise),
// whatever the size of the chunks it is fed in. The exit status is the
// number of failed checks. It then prints how many instructions each decoder
// and stream mode takes per byte of telemetry beside the literal model's.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "golden_frames.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "reference_model.h"
#include "telemetry_stream.h"

namespace {

int failures = 0;

void check(bool ok, const char *what, int detail) {
  if (!ok) {
    ++failures;
    if (failures <= 20) {
      printf("FAIL %s (%d)\n", what, detail);
    }
  }
}

// The encoder the golden table names, called with the table's arguments;
// 1 for the encoders that return nothing, -2 for a name the board lacks.
int encodeGolden(const GoldenCommand &g, uint8_t *f) {
  const long a = g.args[0];
  const long b = g.args[1];
  const auto i16 = [](long v) { return static_cast<int16_t>(v); };
  const auto u8 = [](long v) { return static_cast<uint8_t>(v); };
  const auto is = [&g](const char *name) { return strcmp(g.encoder, name) == 0; };
  if (is("turn")) return norvak_qelTurn(f, i16(a), i16(b));
  if (is("set_angle")) return norvak_qelSetAngle(f, i16(a), i16(b));
  if (is("track_point")) return norvak_qelTrackPoint(f, i16(a), i16(b));
  if (is("gyro_drift")) return norvak_qelGyroDriftCtrl(f, i16(a));
  if (is("cmd")) {
    norvak_qelCmd(f, u8(a));
  } else if (is("cmd_const")) {
    norvak_qelCmdConst(f, static_cast<int>(a));
  } else if (is("zoom_up")) {
    norvak_qelZoomUp(f, u8(a));
  } else if (is("zoom_down")) {
    norvak_qelZoomDown(f, u8(a));
  } else if (is("zoom_stop")) {
    norvak_qelZoomStop(f);
  } else if (is("turn_stop")) {
    norvak_qelTurnStop(f);
  } else if (is("switch_video")) {
    norvak_qelSwitchVideo(f, static_cast<int>(a), static_cast<int>(b));
  } else {
    return -2;
  }
  return 1;
}

// Calls out of range: refused, the buffer untouched.
struct Refused {
  const char *name;
  int (*build)(uint8_t *frame);
};

const Refused kRefused[] = {
    {"turn 1001 0", [](uint8_t *f) { return norvak_qelTurn(f, 1001, 0); }},
    {"turn 0 -1001", [](uint8_t *f) { return norvak_qelTurn(f, 0, -1001); }},
    {"set angle 9001 0", [](uint8_t *f) { return norvak_qelSetAngle(f, 9001, 0); }},
    {"set angle 0 -18001", [](uint8_t *f) { return norvak_qelSetAngle(f, 0, -18001); }},
    {"track point 960 0", [](uint8_t *f) { return norvak_qelTrackPoint(f, 960, 0); }},
    {"track point 0 -541", [](uint8_t *f) { return norvak_qelTrackPoint(f, 0, -541); }},
    {"gyro drift 2001", [](uint8_t *f) { return norvak_qelGyroDriftCtrl(f, 2001); }},
};

void checkPrimitivesAndGolden() {
  static const uint8_t sixteen[15] = {0xEB, 0x90};
  check(norvak_ADD8(sixteen, 15) == 0x7B, "checksum of EB 90 and 13 zeros", 0);
  check(norvak_ADD8(nullptr, 0) == 0, "checksum of nothing", 0);
  check(isLittleEndain() == 1, "a Cortex-M3 is little-endian", 0);

  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  for (const GoldenCommand &golden : golden_commands) {
    memset(frame, 0xAA, sizeof frame);
    check(encodeGolden(golden, frame) == 1, golden.name, 1);
    check(memcmp(frame, golden.bytes, sizeof frame) == 0, golden.name, 0);
  }
  for (const Refused &refused : kRefused) {
    memset(frame, 0xAA, sizeof frame);
    check(refused.build(frame) == 0, refused.name, 1);
    bool untouched = true;
    for (uint8_t byte : frame) {
      untouched = untouched && byte == 0xAA;
    }
    check(untouched, refused.name, 0);
  }

  uint8_t out[NORVAK_QEL_NET_MESSAGE_SIZE(255)];
  for (const GoldenNetMessage &golden : golden_net_messages) {
    qel_msgNetSendPre(out, golden.payload, static_cast<uint8_t>(golden.payloadSize));
    check(memcmp(out, golden.bytes, golden.size) == 0, golden.name, 0);
  }
}

// Both results and frames must agree with the model; a refused call must
// leave the library's buffer as it was, like the model's.
void compare(int got, int want, const uint8_t *frame, const uint8_t *model, const char *what,
             int detail) {
  check(got == want && memcmp(frame, model, NORVAK_QEL_FRAME_SIZE) == 0, what, detail);
}

void checkEncodersAgainstModel() {
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  uint8_t model[NORVAK_QEL_FRAME_SIZE];
  for (int code = 0; code < 256; ++code) {
    norvak_qelCmd(frame, static_cast<uint8_t>(code));
    model::encodeCode(model, static_cast<uint8_t>(code));
    compare(1, 1, frame, model, "cmd", code);
    norvak_qelZoomUp(frame, static_cast<uint8_t>(code));
    model::encodeZoomUp(model, static_cast<uint8_t>(code));
    compare(1, 1, frame, model, "zoom up", code);
    norvak_qelZoomDown(frame, static_cast<uint8_t>(code));
    model::encodeZoomDown(model, static_cast<uint8_t>(code));
    compare(1, 1, frame, model, "zoom down", code);
  }
  for (int index = -3; index < 60; ++index) {
    norvak_qelCmdConst(frame, index);
    model::encodeCode(model, model::commandCode(index));
    compare(1, 1, frame, model, "const", index);
    for (int second = -3; second < 60; ++second) {
      norvak_qelSwitchVideo(frame, index, second);
      model::encodeSwitchVideo(model, index, second);
      compare(1, 1, frame, model, "switch video", index * 100 + second);
    }
  }
  for (int a = -1100; a <= 1100; a += 13) {
    for (int b = -1100; b <= 1100; b += 17) {
      memset(frame, 0x5A, sizeof frame);
      memset(model, 0x5A, sizeof model);
      compare(norvak_qelTurn(frame, static_cast<int16_t>(a), static_cast<int16_t>(b)),
              model::encodeTurn(model, a, b), frame, model, "turn", a);
      memset(frame, 0x5A, sizeof frame);
      memset(model, 0x5A, sizeof model);
      compare(norvak_qelTrackPoint(frame, static_cast<int16_t>(a), static_cast<int16_t>(b / 2)),
              model::encodeTrackPoint(model, a, b / 2), frame, model, "track point", a);
    }
  }
  for (int pitch = -9100; pitch <= 9100; pitch += 91) {
    for (int yaw = -18100; yaw <= 18100; yaw += 181) {
      memset(frame, 0x5A, sizeof frame);
      memset(model, 0x5A, sizeof model);
      compare(norvak_qelSetAngle(frame, static_cast<int16_t>(pitch), static_cast<int16_t>(yaw)),
              model::encodeSetAngle(model, pitch, yaw), frame, model, "set angle", pitch);
    }
  }
  for (int drift = -2100; drift <= 2100; ++drift) {
    memset(frame, 0x5A, sizeof frame);
    memset(model, 0x5A, sizeof model);
    compare(norvak_qelGyroDriftCtrl(frame, static_cast<int16_t>(drift)),
            model::encodeGyroDrift(model, drift), frame, model, "gyro drift", drift);
  }
}

// The mixed stream. Outside their sync bytes, frames and noise hold neither
// 0xEE nor 0xEB, so that the frames put in are exactly the frames to recover.
enum Kind : uint8_t { kState, kTarget, kReply, kCommand };

struct Placed {
  Kind kind;
  uint16_t start;
  uint16_t end;  // one past the last byte
};

uint8_t stream[4096];
size_t streamLength = 0;
Placed placed[160];
size_t placedCount = 0;
uint32_t seed = 12345;

uint8_t randomByte() {
  seed = seed * 1664525U + 1013904223U;
  return static_cast<uint8_t>(seed >> 24);
}

bool isSync(uint8_t byte) { return byte == 0xEE || byte == 0xEB; }

uint8_t plainByte() {
  uint8_t byte = randomByte();
  while (isSync(byte)) {
    byte = randomByte();
  }
  return byte;
}

// Appends a frame of `length` bytes that starts with `head`, filled with plain
// bytes and closed by its checksum, remade until the checksum is plain too. A
// damaged frame carries a checksum one off, and is not to be recovered.
void appendFrame(Kind kind, const uint8_t *head, size_t headLength, size_t length, bool damaged) {
  uint8_t *frame = stream + streamLength;
  do {
    memcpy(frame, head, headLength);
    for (size_t i = headLength; i + 1 < length; ++i) {
      frame[i] = plainByte();
    }
    frame[length - 1] = static_cast<uint8_t>(model::add8(frame, length - 1) + (damaged ? 1 : 0));
  } while (isSync(frame[length - 1]));
  if (!damaged) {
    placed[placedCount++] = {kind, static_cast<uint16_t>(streamLength),
                             static_cast<uint16_t>(streamLength + length)};
  }
  streamLength += length;
}

void buildStream() {
  static const uint8_t stateHead[2] = {0xEE, NORVAK_QEL_KIND_STATE};
  static const uint8_t targetHead[2] = {0xEE, NORVAK_QEL_KIND_TARGET};
  static const uint8_t commandHead[2] = {0xEB, 0x90};
  while (streamLength + 200 < sizeof stream && placedCount + 1 < sizeof placed / sizeof placed[0]) {
    const bool damaged = randomByte() < 40;
    switch (randomByte() % 5) {
      case 0:
        appendFrame(kState, stateHead, 2, NORVAK_QEL_RECORD_SIZE, damaged);
        break;
      case 1:
        appendFrame(kTarget, targetHead, 2, NORVAK_QEL_RECORD_SIZE, damaged);
        break;
      case 2: {
        const uint8_t dataLength = static_cast<uint8_t>(randomByte() % 124);
        const uint8_t replyHead[4] = {0xEE, NORVAK_QEL_KIND_REPLY, plainByte(), dataLength};
        appendFrame(kReply, replyHead, 4, dataLength + 5U, damaged);
        break;
      }
      case 3:
        appendFrame(kCommand, commandHead, 2, NORVAK_QEL_FRAME_SIZE, damaged);
        break;
      default:
        for (int i = randomByte() % 9; i > 0; --i) {
          stream[streamLength++] = plainByte();
        }
        break;
    }
  }
}

// What a call over stream[from, to) must give for frames of `kind`: how many
// complete in it, and the last of them.
int expectedIn(Kind kind, size_t from, size_t to, const Placed **last) {
  int count = 0;
  for (size_t i = 0; i < placedCount; ++i) {
    if (placed[i].kind == kind && placed[i].end > from && placed[i].end <= to) {
      ++count;
      *last = &placed[i];
    }
  }
  return count;
}

bool holds(const uint8_t *record, const Placed *frame) {
  return memcmp(record, stream + frame->start, frame->end - frame->start) == 0;
}

void checkDecoders(size_t chunk) {
  static uint8_t state[NORVAK_QEL_RECORD_SIZE];
  static uint8_t target[NORVAK_QEL_RECORD_SIZE];
  static uint8_t combinedState[NORVAK_QEL_RECORD_SIZE];
  static uint8_t combinedTarget[NORVAK_QEL_RECORD_SIZE];
  static uint8_t reply[NORVAK_QEL_REPLY_BUFFER_SIZE];
  static uint8_t command[NORVAK_QEL_FRAME_SIZE];
  combinedState[1] = NORVAK_QEL_KIND_STATE;
  combinedTarget[1] = NORVAK_QEL_KIND_TARGET;
  command[0] = 0xEB;
  command[1] = 0x90;
  const int detail = static_cast<int>(chunk);

  for (size_t from = 0; from < streamLength; from += chunk) {
    const size_t to = from + chunk < streamLength ? from + chunk : streamLength;
    const uint8_t *data = stream + from;
    const uint8_t len = static_cast<uint8_t>(to - from);
    const Placed *lastState = nullptr;
    const Placed *lastTarget = nullptr;
    const Placed *lastReply = nullptr;
    const Placed *lastCommand = nullptr;
    const int states = expectedIn(kState, from, to, &lastState);
    const int targets = expectedIn(kTarget, from, to, &lastTarget);
    const int replies = expectedIn(kReply, from, to, &lastReply);
    const int commands = expectedIn(kCommand, from, to, &lastCommand);

    check(norvak_qelMsgDecodeState(state, data, len) == states, "state count", detail);
    check(states == 0 || holds(state, lastState), "state frame", detail);
    check(norvak_qelMsgDecodeTarget(target, data, len) == targets, "target count", detail);
    check(targets == 0 || holds(target, lastTarget), "target frame", detail);
    const int mask =
        (states > 0 ? NORVAK_QEL_GOT_STATE : 0) | (targets > 0 ? NORVAK_QEL_GOT_TARGET : 0);
    check(norvak_qelMsgDecodeStateAndTarget(combinedState, combinedTarget, data, len) == mask,
          "combined mask", detail);
    check(states == 0 || holds(combinedState, lastState), "combined state frame", detail);
    check(targets == 0 || holds(combinedTarget, lastTarget), "combined target frame", detail);
    check(norvak_qelMsgDecodeCmdReply(reply, data, len) == replies, "reply count", detail);
    check(replies == 0 || holds(reply, lastReply), "reply frame", detail);
    check(norvak_decodeMsgOneHead(command, 2, NORVAK_QEL_FRAME_SIZE, data, len) == commands,
          "header-matched count", detail);
    check(commands == 0 || holds(command, lastCommand), "header-matched frame", detail);
  }
}

// A stream of every unit kind, and one of command frames by their header,
// must hand out each frame put into the stream, in order, at its offset.
void checkStreams(size_t chunk) {
  static norvak_qel_stream units;
  static norvak_qel_stream commands;
  static const uint8_t commandHead[2] = {0xEB, 0x90};
  const int detail = static_cast<int>(chunk);
  check(norvak_qelStreamInit(&units, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET |
                                         NORVAK_QEL_STREAM_REPLY) == 1,
        "stream init", detail);
  check(norvak_qelStreamInitHeader(&commands, commandHead, 2, NORVAK_QEL_FRAME_SIZE) == 1,
        "header stream init", detail);
  size_t nextUnit = 0;
  size_t nextCommand = 0;
  const auto nextOf = [](size_t from, bool wantCommand) {
    while (from < placedCount && (placed[from].kind == kCommand) != wantCommand) {
      ++from;
    }
    return from;
  };
  for (size_t from = 0; from < streamLength; from += chunk) {
    const size_t len = from + chunk < streamLength ? chunk : streamLength - from;
    for (int which = 0; which < 2; ++which) {
      const bool isCommands = which == 1;
      norvak_qel_stream *s = isCommands ? &commands : &units;
      size_t &next = isCommands ? nextCommand : nextUnit;
      norvak_qel_frame f;
      size_t at = 0;
      do {
        at += norvak_qelStreamFeed(s, stream + from + at, len - at, &f);
        if (f.length == 0) {
          break;
        }
        next = nextOf(next, isCommands);
        const bool expected = next < placedCount && f.offset == placed[next].start &&
                              f.length == placed[next].end - placed[next].start &&
                              holds(f.data, &placed[next]);
        check(expected, isCommands ? "header stream frame" : "stream frame", detail);
        ++next;
      } while (true);
    }
  }
  check(nextOf(nextUnit, false) == placedCount, "stream frames all found", detail);
  check(nextOf(nextCommand, true) == placedCount, "header stream frames all found", detail);
}

// Instructions per byte, from SysTick on the processor clock: the emulator
// runs under -icount shift=0, one instruction per nanosecond of the board's
// time, and the processor clock of the mps2-an385 ticks at 25 MHz, once every
// 40 instructions. The 24-bit counter counts down and wraps after 671 million
// instructions, far more than one measurement takes.
namespace speed {

constexpr uintptr_t kSysTick = 0xE000E010;
constexpr uint32_t kEnableOnProcessorClock = 5;
constexpr uint32_t kCounterMask = 0xFFFFFF;
constexpr uint32_t kInstructionsPerTick = 40;
constexpr size_t kStreamBytes = 32768;
constexpr size_t kChunk = NORVAK_QEL_CHUNK_MAX;

volatile uint32_t &sysTick(size_t word) {
  return reinterpret_cast<volatile uint32_t *>(kSysTick)[word];
}

void startClock() {
  sysTick(1) = kCounterMask;  // reload value
  sysTick(2) = 0;             // any write clears the counter
  sysTick(0) = kEnableOnProcessorClock;
}

// A decoder over one chunk, returning what it found so that nothing is left
// for the compiler to drop.
using Decode = int (*)(const uint8_t *data, size_t len);

// Instructions to feed the whole stream through `decode` in chunks of 255
// bytes, as the host benchmark does.
volatile int found;

uint32_t instructions(const std::vector<uint8_t> &bytes, Decode decode) {
  int frames = 0;
  const uint32_t start = sysTick(2);
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t len = bytes.size() - at < kChunk ? bytes.size() - at : kChunk;
    frames += decode(bytes.data() + at, len);
  }
  const uint32_t end = sysTick(2);
  found = frames;
  return ((start - end) & kCounterMask) * kInstructionsPerTick;
}

uint8_t record[NORVAK_QEL_REPLY_BUFFER_SIZE];
uint8_t stateRecord[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
uint8_t targetRecord[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
uint8_t headerDst[NORVAK_QEL_RECORD_SIZE] = {0xEE, NORVAK_QEL_KIND_STATE};
model::FixedKindDecoder modelStateDecoder(NORVAK_QEL_KIND_STATE);
model::FixedKindDecoder modelTargetDecoder(NORVAK_QEL_KIND_TARGET);
model::CombinedDecoder modelCombinedDecoder;
model::ReplyDecoder modelReplyDecoder;
model::HeaderMatchedDecoder modelHeaderDecoder;
norvak_qel_stream stream;

int modelState(const uint8_t *data, size_t len) {
  return modelStateDecoder.feed(record, data, len);
}
int modelTarget(const uint8_t *data, size_t len) {
  return modelTargetDecoder.feed(record, data, len);
}
int modelCombined(const uint8_t *data, size_t len) {
  return modelCombinedDecoder.feed(stateRecord, targetRecord, data, len);
}
int modelReply(const uint8_t *data, size_t len) {
  return modelReplyDecoder.feed(record, data, len);
}
int modelAll(const uint8_t *data, size_t len) {
  return modelCombined(data, len) + modelReply(data, len);
}
int modelHeader(const uint8_t *data, size_t len) {
  return modelHeaderDecoder.feed(headerDst, 2, NORVAK_QEL_RECORD_SIZE, data, len);
}

// The stream library through the loop its header documents.
int feed(const uint8_t *data, size_t len) {
  norvak_qel_frame f;
  int frames = 0;
  size_t at = 0;
  do {
    at += norvak_qelStreamFeed(&stream, data + at, len - at, &f);
    frames += f.length != 0 ? 1 : 0;
  } while (f.length != 0);
  return frames;
}

struct Row {
  const char *label;
  Decode library;
  Decode model;
  unsigned streamKinds;  // the stream Init before the run; 0 for none, ~0u for the header
};

constexpr unsigned kNoStream = 0;
constexpr unsigned kHeaderStream = ~0U;
constexpr unsigned kAllKinds =
    NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY;

const Row kRows[] = {
    {"State",
     [](const uint8_t *d, size_t n) {
       return norvak_qelMsgDecodeState(record, d, static_cast<uint8_t>(n));
     },
     modelState, kNoStream},
    {"Target",
     [](const uint8_t *d, size_t n) {
       return norvak_qelMsgDecodeTarget(record, d, static_cast<uint8_t>(n));
     },
     modelTarget, kNoStream},
    {"Combined",
     [](const uint8_t *d, size_t n) {
       return norvak_qelMsgDecodeStateAndTarget(stateRecord, targetRecord, d,
                                                static_cast<uint8_t>(n));
     },
     modelCombined, kNoStream},
    {"Reply",
     [](const uint8_t *d, size_t n) {
       return norvak_qelMsgDecodeCmdReply(record, d, static_cast<uint8_t>(n));
     },
     modelReply, kNoStream},
    {"Header",
     [](const uint8_t *d, size_t n) {
       return norvak_decodeMsgOneHead(headerDst, 2, NORVAK_QEL_RECORD_SIZE, d,
                                      static_cast<uint8_t>(n));
     },
     modelHeader, kNoStream},
    {"Feed, state", feed, modelState, NORVAK_QEL_STREAM_STATE},
    {"Feed, target", feed, modelTarget, NORVAK_QEL_STREAM_TARGET},
    {"Feed, state and target", feed, modelCombined,
     NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET},
    {"Feed, reply", feed, modelReply, NORVAK_QEL_STREAM_REPLY},
    {"Feed, all three kinds", feed, modelAll, kAllKinds},
    {"Feed, header-matched", feed, modelHeader, kHeaderStream},
};

// Tenths, as newlib's small printf may lack floating point.
void printTenths(uint32_t tenths) {
  printf(" %lu.%lu |", static_cast<unsigned long>(tenths / 10),
         static_cast<unsigned long>(tenths % 10));
}

void printTable() {
  telemetry::StreamOptions options;
  options.frames = kStreamBytes / 28;
  options.damageRate = 0.01;
  options.noiseRate = 0.01;
  const std::vector<uint8_t> telemetry = telemetry::telemetryStream(2, options).bytes;
  startClock();
  printf("\nInstructions per byte of telemetry (%u bytes, chunks of 255 bytes):\n\n",
         static_cast<unsigned>(telemetry.size()));
  printf("| decoder | library | literal model | library / model |\n|---|---|---|---|\n");
  for (const Row &row : kRows) {
    if (row.streamKinds == kHeaderStream) {
      norvak_qelStreamInitHeader(&stream, headerDst, 2, NORVAK_QEL_RECORD_SIZE);
    } else if (row.streamKinds != kNoStream) {
      norvak_qelStreamInit(&stream, row.streamKinds);
    }
    const uint32_t library = instructions(telemetry, row.library);
    const uint32_t model = instructions(telemetry, row.model);
    const uint32_t bytes = telemetry.size();
    printf("| %s |", row.label);
    printTenths((library * 10 + bytes / 2) / bytes);
    printTenths((model * 10 + bytes / 2) / bytes);
    // Hundredths of the ratio, shown as a decimal.
    const uint32_t ratio = (library * 100 + model / 2) / model;
    printf(" %lu.%02lu |\n", static_cast<unsigned long>(ratio / 100),
           static_cast<unsigned long>(ratio % 100));
  }
}

}  // namespace speed

}  // namespace

int main() {
  checkPrimitivesAndGolden();
  checkEncodersAgainstModel();
  buildStream();
  // The stream ends between frames, so every decoder starts each pass afresh.
  for (size_t chunk = 1; chunk <= NORVAK_QEL_CHUNK_MAX; chunk += chunk < 40 ? 1 : 23) {
    checkDecoders(chunk);
    checkStreams(chunk);
  }
  // newlib's printf has no %zu.
  printf("%u bytes, %u frames to recover, %d failed checks\n", static_cast<unsigned>(streamLength),
         static_cast<unsigned>(placedCount), failures);
  speed::printTable();
  return failures > 255 ? 255 : failures;
}
