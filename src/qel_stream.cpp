// SPDX-License-Identifier: MIT
// Streams: the decoder core over caller-owned states. A stream runs one
// machine for header-matched frames, or a record machine (state and target)
// and a reply machine side by side over the same bytes. Each machine may run
// ahead of what the stream has consumed: when both complete a frame in one
// chunk, the stream hands out the earlier one and the other machine keeps its
// frame, and the bytes it already read, for the next call.
#include <string.h>

#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "qel_stream_core.h"

namespace {

using norvak_qel::Completion;
using norvak_qel::Outcome;

constexpr uint32_t kIntact = 0x514C5354;  // marks a stream that Init made
constexpr uint8_t kHeaderMode = 0;
constexpr unsigned kAllKinds =
    NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY;
constexpr uint8_t kStateKind = NORVAK_QEL_KIND_STATE;
constexpr uint8_t kTargetKind = NORVAK_QEL_KIND_TARGET;

// Where one machine stands against the stream.
struct Lane {
  // Bytes of the next chunk the machine has already read: the stream
  // consumed less than the machine did when the other machine's frame came
  // first.
  uint64_t lead;
  // A valid frame the machine completed at `lead`, waiting in its assembly
  // buffer to be handed out; 0 when none.
  uint8_t pendingLength;
};

struct Telemetry {
  norvak_qel::RecordMachine records;
  norvak_qel::ReplyMachine replies;
  Lane recordLane;
  Lane replyLane;
};

struct Matched {
  norvak_qel::HeaderMachine machine;
  Lane lane;
  uint8_t headLen;
  uint8_t msgLen;
  uint8_t header[norvak_qel::kAssemblySize];
};

struct Stream {
  uint32_t intact;
  uint8_t kinds;  // NORVAK_QEL_STREAM_* bits, or kHeaderMode
  uint64_t consumed;
  // Valid frames cover [0, coveredEnd) but for gaps; `covered` is how many of
  // those bytes they cover.
  uint64_t coveredEnd;
  uint64_t covered;
  norvak_qel_counts counts;
  union {
    Telemetry telemetry;
    Matched matched;
  };
};

static_assert(sizeof(Stream) <= sizeof(norvak_qel_stream), "NORVAK_QEL_STREAM_WORDS too small");
static_assert(alignof(Stream) <= alignof(norvak_qel_stream), "a stream is 8-byte aligned");

// The caller's opaque block is the storage of a Stream, which the static
// assertions above prove fits; Init makes one there.
Stream &state(norvak_qel_stream *s) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  return *reinterpret_cast<Stream *>(s);
}
const Stream &state(const norvak_qel_stream *s) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  return *reinterpret_cast<const Stream *>(s);
}

// The machines of the stream's mode: `kinds` says which member of the union
// is live, and only these read it.
Telemetry &telemetryOf(Stream &stream) {
  return stream.telemetry;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}
const Telemetry &telemetryOf(const Stream &stream) {
  return stream.telemetry;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}
Matched &matchedOf(Stream &stream) {
  return stream.matched;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}
const Matched &matchedOf(const Stream &stream) {
  return stream.matched;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}

bool intact(const Stream &stream) { return stream.intact == kIntact; }

// A machine's next valid frame: where in the chunk it ends, if it does.
struct Stop {
  bool framed;
  uint64_t at;  // the machine's position in the chunk
  Completion done;
};

// Counts what a machine dropped on its way to a valid frame.
void countDropped(norvak_qel_counts &counts, const Completion &done) {
  if (done.outcome == Outcome::kLongReply) {
    ++counts.long_replies;
  } else if (done.kind == NORVAK_QEL_KIND_STATE) {
    ++counts.bad_state;
  } else if (done.kind == NORVAK_QEL_KIND_TARGET) {
    ++counts.bad_target;
  } else if (done.kind == NORVAK_QEL_KIND_REPLY) {
    ++counts.bad_reply;
  } else {
    ++counts.bad_header;
  }
}

// Runs one machine from where its lane stands to its next valid frame or the
// end of the chunk. `scan(at)` is the machine's scan over the chunk.
template <class Scan>
Stop advance(const Lane &lane, const uint8_t *pending, size_t len, norvak_qel_counts &counts,
             Scan scan) {
  if (lane.pendingLength != 0) {
    return {true, lane.lead, {Outcome::kValid, pending[1], lane.pendingLength, pending}};
  }
  if (lane.lead >= len) {
    return {false, lane.lead, {}};
  }
  auto at = static_cast<size_t>(lane.lead);
  for (;;) {
    const Completion done = scan(at);
    if (done.outcome == Outcome::kEnd) {
      return {false, len, done};
    }
    if (done.outcome == Outcome::kValid) {
      return {true, at, done};
    }
    countDropped(counts, done);
  }
}

// The frame a machine keeps for a later call goes to its assembly buffer,
// free while it waits: the chunk may be gone by then.
void keep(Lane &lane, uint8_t *buff, const Stop &stop) {
  if (stop.framed && lane.pendingLength == 0) {
    memmove(buff, stop.done.frame, stop.done.length);
    buff[1] = stop.done.kind;
    lane.pendingLength = stop.done.length;
  }
}

void handOut(Stream &stream, const Completion &done, uint64_t end, norvak_qel_frame *frame) {
  norvak_qel::deliverFrame(frame->data, done.frame, done.length);
  frame->kind = done.kind;
  frame->length = done.length;
  if (done.kind == NORVAK_QEL_KIND_STATE || done.kind == NORVAK_QEL_KIND_TARGET) {
    frame->data[1] = done.kind;
  }
  const uint64_t start = end - done.length;
  frame->offset = start;
  if (end > stream.coveredEnd) {
    stream.covered += end - (start > stream.coveredEnd ? start : stream.coveredEnd);
    stream.coveredEnd = end;
  }
  norvak_qel_counts &counts = stream.counts;
  switch (done.kind) {
    case NORVAK_QEL_KIND_STATE:
      ++counts.state;
      break;
    case NORVAK_QEL_KIND_TARGET:
      ++counts.target;
      break;
    case NORVAK_QEL_KIND_REPLY:
      ++counts.reply;
      break;
    default:
      ++counts.header;
      break;
  }
}

size_t feedMatched(Stream &stream, const uint8_t *data, size_t len, norvak_qel_frame *frame) {
  Matched &m = matchedOf(stream);
  const Stop stop = advance(m.lane, m.machine.buff, len, stream.counts, [&](size_t &at) {
    return norvak_qel::scanHeader(m.machine, m.header, m.headLen, m.msgLen, data, len, at);
  });
  const auto taken = static_cast<size_t>(stop.at);
  if (stop.framed) {
    handOut(stream, stop.done, stream.consumed + taken, frame);
  }
  stream.consumed += taken;
  stream.counts.bytes += taken;
  return taken;
}

size_t feedTelemetry(Stream &stream, const uint8_t *data, size_t len, norvak_qel_frame *frame) {
  Telemetry &t = telemetryOf(stream);
  Stop records = {false, len, {}};
  Stop replies = {false, len, {}};
  if ((stream.kinds & (NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET)) != 0) {
    const norvak_qel::RecordKinds kinds = {(stream.kinds & NORVAK_QEL_STREAM_STATE) != 0,
                                           (stream.kinds & NORVAK_QEL_STREAM_TARGET) != 0,
                                           &kStateKind, &kTargetKind};
    records = advance(t.recordLane, t.records.buff, len, stream.counts, [&](size_t &at) {
      return norvak_qel::scanRecords(t.records, kinds, data, len, at);
    });
  }
  if ((stream.kinds & NORVAK_QEL_STREAM_REPLY) != 0) {
    replies = advance(t.replyLane, t.replies.buff, len, stream.counts, [&](size_t &at) {
      return norvak_qel::scanReplies(t.replies, data, len, at);
    });
  }
  // The earlier frame goes first; on the same byte, the state or target frame.
  const bool recordFirst = records.framed && (!replies.framed || records.at <= replies.at);
  const Stop *first = recordFirst ? &records : replies.framed ? &replies : nullptr;
  uint64_t taken = len;
  if (first != nullptr && first->at <= len) {
    taken = first->at;
    handOut(stream, first->done, stream.consumed + taken, frame);
    (recordFirst ? t.recordLane : t.replyLane).pendingLength = 0;
  } else {
    first = nullptr;
  }
  if (first != &records) {
    keep(t.recordLane, t.records.buff, records);
  }
  if (first != &replies) {
    keep(t.replyLane, t.replies.buff, replies);
  }
  // Each machine keeps what it read beyond the bytes consumed.
  t.recordLane.lead = records.at - taken;
  t.replyLane.lead = replies.at - taken;
  stream.consumed += taken;
  stream.counts.bytes += taken;
  return static_cast<size_t>(taken);
}

// Where the bytes a machine still holds begin: none of them is decided yet.
uint64_t undecidedFrom(const Stream &stream, const Lane &lane, size_t filled) {
  const uint64_t reached = stream.consumed + lane.lead;
  const uint64_t held = lane.pendingLength != 0 ? lane.pendingLength : filled;
  return reached - held;
}

void clear(Stream &stream, uint8_t kinds) {
  memset(&stream, 0, sizeof stream);
  stream.intact = kIntact;
  stream.kinds = kinds;
}

}  // namespace

NORVAK_QEL_STREAM_API(size_t) norvak_qelStreamSize(void) { return sizeof(Stream); }

NORVAK_QEL_STREAM_API(int) norvak_qelStreamInit(norvak_qel_stream *s, unsigned kinds) {
  Stream &stream = state(s);
  if (kinds == 0 || (kinds & ~kAllKinds) != 0) {
    memset(&stream, 0, sizeof stream);
    return 0;
  }
  clear(stream, static_cast<uint8_t>(kinds));
  return 1;
}

NORVAK_QEL_STREAM_API(int)
norvak_qelStreamInitHeader(norvak_qel_stream *s, const uint8_t *header, uint8_t headLen,
                           uint8_t msgLen) {
  Stream &stream = state(s);
  if (headLen >= msgLen || msgLen > norvak_qel::kAssemblySize ||
      (header == nullptr && headLen != 0)) {
    memset(&stream, 0, sizeof stream);
    return 0;
  }
  clear(stream, kHeaderMode);
  Matched &m = matchedOf(stream);
  m.headLen = headLen;
  m.msgLen = msgLen;
  if (headLen != 0) {
    memcpy(m.header, header, headLen);
  }
  return 1;
}

NORVAK_QEL_STREAM_API(size_t)
norvak_qelStreamFeed(norvak_qel_stream *s, const uint8_t *data, size_t len,
                     norvak_qel_frame *frame) {
  Stream &stream = state(s);
  frame->length = 0;
  if (!intact(stream) || (data == nullptr && len != 0)) {
    return len;
  }
  return stream.kinds == kHeaderMode ? feedMatched(stream, data, len, frame)
                                     : feedTelemetry(stream, data, len, frame);
}

NORVAK_QEL_STREAM_API(size_t)
norvak_qelStreamFeedFrames(norvak_qel_stream *s, const uint8_t *data, size_t len,
                           norvak_qel_frame *frames, size_t capacity, size_t *count) {
  size_t at = 0;
  size_t n = 0;
  while (n < capacity) {
    at += norvak_qelStreamFeed(s, data + at, len - at, &frames[n]);
    if (frames[n].length == 0) {
      break;
    }
    ++n;
  }
  *count = n;
  return at;
}

NORVAK_QEL_STREAM_API(void)
norvak_qelStreamCounts(const norvak_qel_stream *s, norvak_qel_counts *counts) {
  const Stream &stream = state(s);
  if (!intact(stream)) {
    memset(counts, 0, sizeof *counts);
    return;
  }
  *counts = stream.counts;
  uint64_t decided = stream.consumed;
  const auto holdsBack = [&decided](uint64_t from) { decided = from < decided ? from : decided; };
  if (stream.kinds == kHeaderMode) {
    const Matched &m = matchedOf(stream);
    holdsBack(undecidedFrom(stream, m.lane, m.machine.filled));
  } else {
    const Telemetry &t = telemetryOf(stream);
    if ((stream.kinds & NORVAK_QEL_STREAM_REPLY) != 0) {
      holdsBack(undecidedFrom(stream, t.replyLane, t.replies.filled));
    }
    if ((stream.kinds & ~NORVAK_QEL_STREAM_REPLY) != 0) {
      holdsBack(undecidedFrom(stream, t.recordLane, t.records.filled));
    }
  }
  // Bytes a valid frame covers are decided whatever a machine still holds.
  if (decided < stream.coveredEnd) {
    decided = stream.coveredEnd;
  }
  counts->unframed = decided - stream.covered;
}

NORVAK_QEL_STREAM_API(void) norvak_qelStreamReset(norvak_qel_stream *s) {
  Stream &stream = state(s);
  if (!intact(stream)) {
    return;
  }
  if (stream.kinds == kHeaderMode) {
    const Matched kept = matchedOf(stream);
    clear(stream, kHeaderMode);
    Matched &m = matchedOf(stream);
    m.headLen = kept.headLen;
    m.msgLen = kept.msgLen;
    memcpy(m.header, kept.header, sizeof kept.header);
  } else {
    clear(stream, stream.kinds);
  }
}

#if defined(_WIN32) && !defined(NORVAK_QEL_STREAM_STATIC)
// The stream DLL's entry point: its state lives in the callers' streams, so
// the loader's notifications find nothing to do. Left out of the static
// library, where the DLL or program that links it has an entry of its own.
extern "C" int __stdcall DllMain(void * /*instance*/, unsigned long /*reason*/,
                                 void * /*reserved*/) {
  return 1;
}
#endif
