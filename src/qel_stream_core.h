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

// Each scan reads data[at..len-1], moves `at` past the bytes it consumed and
// returns at the first frame that completes, or with kEnd once at == len.
Completion scanRecords(RecordMachine &machine, RecordKinds kinds, const uint8_t *data,
                       size_t len, size_t &at);
Completion scanReplies(ReplyMachine &machine, const uint8_t *data, size_t len, size_t &at);
// Frames of msgLen bytes (headLen < msgLen <= kAssemblySize) beginning with
// header[0..headLen-1]. A caller that changes the lengths while bytes are held
// must first drop those that no longer fit (filled >= msgLen).
Completion scanHeader(HeaderMachine &machine, const uint8_t *header, size_t headLen,
                      size_t msgLen, const uint8_t *data, size_t len, size_t &at);

}  // namespace norvak_qel

#endif
