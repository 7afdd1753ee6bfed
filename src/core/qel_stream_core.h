/* SPDX-License-Identifier: MIT */
// The decoder core: the state machines behind every stream decoder of both
// libraries, each over a caller-owned state with no globals and no heap. A
// scan runs over a chunk from a position until one frame completes, valid or
// not, or the chunk ends, and says which. The 19 exports keep one static
// state per decoder and copy the valid frames into their records; the stream
// library keeps any number of states and hands out every frame with its
// position and counts.
#ifndef NORVAK_QEL_STREAM_CORE_H
#define NORVAK_QEL_STREAM_CORE_H

#include <stddef.h>
#include <stdint.h>

#include "frame_scan.h"
#include "norvak_qel_common.h"

namespace norvak_qel {

constexpr size_t kRecordSize = 32;     // a state or target frame
constexpr size_t kAssemblySize = 128;  // the longest reply or header-matched frame

enum class Outcome : uint8_t {
  kEnd,        // the chunk ended before a frame completed
  kValid,      // a frame completed and its checksum holds
  kBad,        // a frame completed and its checksum fails
  kLongReply,  // a reply announced more data than the assembly buffer holds
};

// What a scan stopped at. For kValid, `frame` holds the frame's `length`
// bytes, either where it lies in the chunk or in the machine's assembly
// buffer; it stays readable until the machine scans again or the chunk
// changes. Byte 1 of a state or target frame may still hold the stream's kind
// byte where the frame's checksum was taken with another (see RecordKinds).
struct Completion {
  Outcome outcome;
  uint8_t kind;    // the kind byte that followed the sync byte; 0 for a header-matched frame
  uint8_t length;  // bytes of the completed frame
  const uint8_t *frame;
};

// The state and target machine. `filled` is 0 while hunting for the sync
// byte, 1 once it was seen, then the number of frame bytes held.
struct RecordMachine {
  size_t filled;
  uint8_t receiving;  // the kind byte of the frame being collected
  uint8_t buff[kRecordSize];
};

// A record machine's position, copied to a local by a caller that writes
// records between scans: the byte stores cannot alias a local.
struct RecordPosition {
  size_t filled;
  uint8_t receiving;
  // Read by the core's scan, a template that cppcheck does not follow.
  // cppcheck-suppress unusedStructMember
  uint8_t *buff;
};

// Which kinds a record machine takes, and the kind byte each one's checksum is
// taken with: the stream's own, or the record's for the combined export, read
// each time a frame completes.
struct RecordKinds {
  bool state;
  bool target;
  const uint8_t *stateSum;
  const uint8_t *targetSum;
};

struct ReplyMachine {
  size_t filled;
  uint8_t buff[kAssemblySize];
};

struct HeaderMachine {
  size_t filled;
  uint8_t buff[kAssemblySize];
};

// Positions and limits every machine shares.
constexpr uint8_t kSync = NORVAK_QEL_UNIT_SYNC;
constexpr size_t kHunting = 0;
constexpr size_t kSyncSeen = 1;
constexpr size_t kFirstStored = 2;  // stream bytes are stored from here on
constexpr size_t kRecordBody = kRecordSize - kFirstStored;
constexpr size_t kNoStart = ~static_cast<size_t>(0);

constexpr size_t kReplyByteOffset = 2;
constexpr size_t kReplyLengthOffset = 3;
constexpr size_t kMaxReplyData = kAssemblySize - NORVAK_QEL_REPLY_MIN_SIZE;

constexpr Completion kChunkEnded = {Outcome::kEnd, 0, 0, nullptr};

inline Completion completed(bool valid, uint8_t kind, size_t length, const uint8_t *frame) {
  return {valid ? Outcome::kValid : Outcome::kBad, kind, static_cast<uint8_t>(length), frame};
}

// Moves a machine that is hunting or has just seen the sync byte on by one
// step: a sync byte found, or the byte after it taken or refused by
// `startsFrame`. Any refused byte, a repeated sync included, is consumed.
// Returns false when the chunk ended while hunting.
template <Reading reading, class StartsFrame>
inline bool huntStep(size_t &filled, const uint8_t *data, size_t len, size_t &at,
                     StartsFrame startsFrame) {
  if (filled == kHunting) {
    at = findByte<reading>(data, at, len, kSync);
    if (at == len) {
      return false;
    }
    ++at;
    filled = kSyncSeen;
    return true;
  }
  filled = startsFrame(data[at++]) ? kFirstStored : kHunting;
  return true;
}

// Whether a frame of `frameLen` bytes whose sync and kind bytes were just
// consumed lies whole in the chunk. It does when the machine has just started
// collecting and the two sync bytes were in this chunk: only then is `at` at
// least 2, the sync and kind bytes standing right before it.
inline bool wholeInChunk(size_t filled, size_t at, size_t len, size_t frameLen) {
  return filled == kFirstStored && at >= kFirstStored && len - at >= frameLen - kFirstStored;
}

// The checksum of a 32-byte frame whose kind byte is taken to be `kind`. The
// sum of all 32 bytes, checksum included, is twice the checksum exactly when
// it holds; a constant length of 32 sums in two vector steps, or eight words.
template <Reading reading>
inline bool recordChecksumHolds(const uint8_t *frame, uint8_t kind) {
  uint8_t whole = 0;
  if constexpr (reading == Reading::kWords) {
    whole = sumOfFixedWords<kRecordSize / 4>(frame);
  } else {
    whole = additiveSum(frame, kRecordSize);
  }
  const auto sum = static_cast<uint8_t>(whole - frame[1] + kind);
  return sum == static_cast<uint8_t>(2 * frame[kRecordSize - 1]);
}

// Each scan reads data[at..len-1], moves `at` past the bytes it consumed and
// returns at the first frame that completes, or with kEnd once at == len.
// `Machine` is the machine struct or a copy of its position with a pointer to
// its buffer: a caller that writes records between scans keeps the position
// in a local, which the byte stores cannot alias.
// They are inline so that each decoder compiles them for its own kinds and
// keeps the machine in registers: a call per chunk or per frame across units
// costs more than the scan of a short chunk.
//
// Every machine behaves exactly as a byte-at-a-time state machine would, but
// hunts for the sync byte many bytes at a time and checks a frame that lies whole in
// the chunk where it lies, without assembling it first. `reading` is how it
// takes in many bytes at once; the build's own unless a test names the other.
//
// A scan compiled for one kind (`mayTakeState`, `mayTakeTarget`) takes that
// kind; one compiled for both takes the kinds `kinds` names. Compiled for one
// caller's kinds alone, a scan is a function of its own, whose tests of the
// kind byte fold to its kind, with one caller to inline it into even where
// compilers optimise for size; one compiled for both may serve every caller.
template <bool mayTakeState, bool mayTakeTarget, Reading reading = kNativeReading, class Machine>
inline Completion scanRecords(Machine &machine, const RecordKinds &kinds, const uint8_t *data,
                              size_t len, size_t &at) {
  // The position lives in a register during the scan; the buffer the loop
  // writes could otherwise alias it.
  size_t filled = machine.filled;
  uint8_t receiving = machine.receiving;
  Completion result = kChunkEnded;
  const auto startsFrame = [&receiving, &kinds](uint8_t byte) {
    // The kinds are read, not branched on: each caller's scan takes a fixed
    // set, and a test of it would go one way only.
    const auto is = [byte](uint8_t kind) { return static_cast<unsigned>(byte == kind); };
    const auto takes = [](bool compiled, bool named) {
      constexpr bool readsKinds = mayTakeState && mayTakeTarget;
      return static_cast<unsigned>(compiled) & static_cast<unsigned>(!readsKinds || named);
    };
    const unsigned taken = (is(NORVAK_QEL_KIND_STATE) & takes(mayTakeState, kinds.state)) |
                           (is(NORVAK_QEL_KIND_TARGET) & takes(mayTakeTarget, kinds.target));
    if (taken != 0) {
      receiving = byte;
      return true;
    }
    return false;
  };
  while (at < len) {
    if (filled < kFirstStored) {
      if (!huntStep<reading>(filled, data, len, at, startsFrame)) {
        break;
      }
      continue;
    }
    const uint8_t *frame = data + at - kFirstStored;
    if (wholeInChunk(filled, at, len, kRecordSize)) {
      at += kRecordBody;
    } else {
      filled = fillFrame(machine.buff, filled, kRecordSize, data, at, len);
      if (filled < kRecordSize) {
        break;
      }
      machine.buff[0] = kSync;
      frame = machine.buff;
    }
    filled = kHunting;
    // The kind byte entering the checksum is the one the caller names for the
    // kind, read only now: the combined export takes it from its record.
    // Only the kinds taken complete, and each taken kind has its sum byte.
    // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
    const uint8_t sumKind = receiving == NORVAK_QEL_KIND_STATE ? *kinds.stateSum : *kinds.targetSum;
    result = completed(recordChecksumHolds<reading>(frame, sumKind), receiving, kRecordSize, frame);
    receiving = 0;
    break;
  }
  machine.filled = filled;
  machine.receiving = receiving;
  return result;
}

template <Reading reading = kNativeReading, class Machine>
inline Completion scanReplies(Machine &machine, const uint8_t *data, size_t len, size_t &at) {
  size_t filled = machine.filled;
  Completion result = kChunkEnded;
  const auto isReply = [](uint8_t byte) { return byte == NORVAK_QEL_KIND_REPLY; };
  while (at < len) {
    if (filled < kFirstStored) {
      // Most frames of a telemetry stream are of other kinds, skipped in windows.
      if (filled == kHunting &&
          (at = findPair<reading>(data, at, len, kSync, NORVAK_QEL_KIND_REPLY)) == len) {
        break;
      }
      if (!huntStep<reading>(filled, data, len, at, isReply)) {
        break;
      }
      continue;
    }
    if (filled <= kReplyLengthOffset) {
      // The length byte decides where the reply ends; a reply that cannot fit
      // the assembly buffer is dropped as soon as it arrives.
      if (filled == kReplyByteOffset && len - at >= 2 && data[at + 1] <= kMaxReplyData &&
          wholeInChunk(filled, at, len, NORVAK_QEL_REPLY_SIZE(size_t{data[at + 1]}))) {
        const uint8_t *reply = data + at - kFirstStored;
        const size_t total = NORVAK_QEL_REPLY_SIZE(size_t{data[at + 1]});
        at += total - kFirstStored;
        filled = kHunting;
        result = completed(checksumHoldsIn<reading>(reply, total, len - at + total),
                           NORVAK_QEL_KIND_REPLY, total, reply);
        break;
      }
      const uint8_t byte = data[at++];
      machine.buff[filled++] = byte;
      if (filled > kReplyLengthOffset && byte > kMaxReplyData) {
        filled = kHunting;
        result = {Outcome::kLongReply, NORVAK_QEL_KIND_REPLY, 0, nullptr};
        break;
      }
      continue;
    }
    const size_t total = NORVAK_QEL_REPLY_SIZE(size_t{machine.buff[kReplyLengthOffset]});
    filled = fillFrame(machine.buff, filled, total, data, at, len);
    if (filled < total) {
      break;
    }
    filled = kHunting;
    machine.buff[0] = kSync;
    machine.buff[1] = NORVAK_QEL_KIND_REPLY;
    result = completed(checksumHoldsIn<reading>(machine.buff, total, kAssemblySize),
                       NORVAK_QEL_KIND_REPLY, total, machine.buff);
    break;
  }
  machine.filled = filled;
  return result;
}

template <Reading reading = kNativeReading, class Machine>
inline Completion scanHeader(Machine &machine, const uint8_t *header, size_t headLen, size_t msgLen,
                             const uint8_t *data, size_t len, size_t &at) {
  size_t held = machine.filled;
  // Where the frame being received began in this chunk; kNoStart when it
  // began before the scan. A frame that lies whole in the chunk is checked
  // where it lies.
  size_t frameStart = kNoStart;
  Completion result = kChunkEnded;
  while (at < len) {
    if (held < headLen) {
      if (held == 0) {
        // A mismatch is dropped, never retried as the first header byte, so
        // everything up to the next first header byte can be skipped at once.
        at = findByte<reading>(data, at, len, header[0]);
        if (at == len) {
          break;
        }
        frameStart = at;
      }
      const uint8_t byte = data[at++];
      if (byte == header[held]) {
        machine.buff[held++] = byte;
      } else {
        held = 0;
      }
      continue;
    }
    if (held == 0) {
      frameStart = at;
    }
    if (held == headLen && frameStart != kNoStart && len - frameStart >= msgLen) {
      const uint8_t *frame = data + frameStart;
      at = frameStart + msgLen;
      held = 0;
      result =
          completed(checksumHoldsIn<reading>(frame, msgLen, len - frameStart), 0, msgLen, frame);
      break;
    }
    held = fillFrame(machine.buff, held, msgLen, data, at, len);
    if (held < msgLen) {
      break;
    }
    held = 0;
    result = completed(checksumHoldsIn<reading>(machine.buff, msgLen, kAssemblySize), 0, msgLen,
                       machine.buff);
    break;
  }
  machine.filled = held;
  return result;
}

}  // namespace norvak_qel

#endif
