// SPDX-License-Identifier: MIT
// Streams: the decoder core over caller-owned states. A stream runs one
// machine for header-matched frames or for one kind of the host's frames, or
// a record machine (state and target) and a reply machine side by side over
// the same bytes. Each machine may run
// ahead of what the stream has consumed: when both complete a frame in one
// chunk, the stream hands out the earlier one and the other machine keeps its
// frame, and the bytes it already read, for the next call.
#include <string.h>

#include "host_frames.h"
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
// The host's modes follow the unit's, whose number is their kinds.
constexpr uint8_t kCommandMode = kAllKinds + 1;
constexpr uint8_t kNetMessageMode = kAllKinds + 2;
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
  // Frames of the other machine handed out while this one held the frame
  // that begins at `sharedFrom`: `shared` of their bytes lie in it, should
  // it complete. A frame of one machine may lie partly or wholly inside a
  // longer frame of the other, which comes out later, as frames go out in
  // the order they end.
  uint64_t sharedFrom;
  uint64_t shared;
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

struct Host {
  norvak_qel::HostMachine machine;
  norvak_qel_host_counts counts;  // bytes and unframed are the stream's own
};

struct Stream {
  uint32_t intact;
  uint8_t kinds;             // NORVAK_QEL_STREAM_* bits of the unit, or one of the modes above
  uint64_t covered;          // bytes the valid frames handed out cover, each byte once
  norvak_qel_counts counts;  // counts.bytes is also the offset of the next byte fed
  union {
    Telemetry telemetry;
    Matched matched;
    Host host;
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

Host &hostOf(Stream &stream) {
  return stream.host;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}
const Host &hostOf(const Stream &stream) {
  return stream.host;  // NOLINT(cppcoreguidelines-pro-type-union-access)
}

bool isHostMode(uint8_t kinds) { return kinds == kCommandMode || kinds == kNetMessageMode; }

bool intact(const Stream &stream) { return stream.intact == kIntact; }

// A machine's next valid frame: where in the chunk it ends, if it does.
struct Stop {
  bool framed;
  uint64_t at;  // the machine's position in the chunk
  Completion done;
};

// Whether every record mode shares one scan compiled for both kinds, reading
// its kinds as it runs. Where the build reads in vectors it inlines that scan
// into each Feed with the kinds folded all the same, and its code there
// measures a few percent faster than scans compiled per mode. Where it reads
// in words, a compiler that optimises for size inlines a scan only into its
// one caller and would test the kinds byte by byte: each mode has its own.
constexpr bool kOneScan = norvak_qel::kNativeReading == norvak_qel::Reading::kVectors;

// Each machine runs from `at` to its next valid frame or the end of the chunk
// and counts what it dropped on the way. A record machine completes nothing
// but valid and bad frames; the kinds it takes are template arguments, so
// that each mode's hunt tests only its own kind bytes (kOneScan says how
// they reach the scan). Each Feed of its
// kinds is compiled twice (below), and the scan is worth inlining into all
// of them: it keeps the record machine in registers.
template <bool takesState, bool takesTarget>
inline Completion nextRecord(Stream &stream, const uint8_t *data, size_t len, size_t &at) {
  const norvak_qel::RecordKinds kinds = {takesState, takesTarget, &kStateKind, &kTargetKind};
  constexpr bool mayTakeState = kOneScan || takesState;
  constexpr bool mayTakeTarget = kOneScan || takesTarget;
  norvak_qel_counts &counts = stream.counts;
  for (;;) {
    const Completion done = norvak_qel::scanRecords<mayTakeState, mayTakeTarget>(
        telemetryOf(stream).records, kinds, data, len, at);
    if (done.outcome != Outcome::kBad) {
      return done;
    }
    ++(done.kind == kStateKind ? counts.bad_state : counts.bad_target);
  }
}

// The reply scan with its counts. Compilers keep this large function out of
// line, so the reply stream's Feed finds the first sync byte before calling
// it (fromTheFirstSync).
Completion nextReply(Stream &stream, const uint8_t *data, size_t len, size_t &at) {
  norvak_qel_counts &counts = stream.counts;
  for (;;) {
    const Completion done = norvak_qel::scanReplies(telemetryOf(stream).replies, data, len, at);
    if (done.outcome == Outcome::kEnd || done.outcome == Outcome::kValid) {
      return done;
    }
    ++(done.outcome == Outcome::kLongReply ? counts.long_replies : counts.bad_reply);
  }
}

Completion nextMatched(Stream &stream, const uint8_t *data, size_t len, size_t &at) {
  Matched &m = matchedOf(stream);
  norvak_qel_counts &counts = stream.counts;
  for (;;) {
    const Completion done =
        norvak_qel::scanHeader(m.machine, m.header, m.headLen, m.msgLen, data, len, at);
    if (done.outcome != Outcome::kBad) {
      return done;
    }
    ++counts.bad_header;
  }
}

// Where a machine of a two-machine stream stands: at its kept frame, past the
// end of a chunk shorter than what it already read, or at its next frame in
// the chunk from `from`.
template <class Next>
Stop advance(const Lane &lane, uint64_t from, const uint8_t *pending, size_t len, Next next) {
  if (lane.pendingLength != 0) {
    return {true, lane.lead, {Outcome::kValid, pending[1], lane.pendingLength, pending}};
  }
  if (from >= len) {
    return {false, from, {}};
  }
  auto at = static_cast<size_t>(from);
  const Completion done = next(at);
  return {done.outcome == Outcome::kValid, at, done};
}

// The frame a machine keeps for a later call goes to its assembly buffer,
// free while it waits: the chunk may be gone by then. A record is copied at
// its fixed length, a reply at its own.
template <size_t fixedLength>
void keep(Lane &lane, uint8_t *buff, const Stop &stop) {
  if (stop.framed && lane.pendingLength == 0) {
    if constexpr (fixedLength != 0) {
      norvak_qel::deliverFixedFrame<fixedLength>(buff, stop.done.frame);
    } else {
      memmove(buff, stop.done.frame, stop.done.length);
    }
    buff[1] = stop.done.kind;
    lane.pendingLength = stop.done.length;
  }
}

// What every frame handed out shares: its place in the stream.
void place(norvak_qel_frame *frame, uint8_t kind, uint8_t length, uint64_t end) {
  frame->kind = kind;
  frame->length = length;
  frame->offset = end - length;
}

// A record goes out with the kind byte of its kind, whatever byte its
// checksum was taken with; a stream of one record kind counts that kind.
template <bool takesState, bool takesTarget>
void handOutRecord(Stream &stream, const Completion &done, uint64_t end, norvak_qel_frame *frame) {
  norvak_qel::deliverFixedFrame<norvak_qel::kRecordSize>(frame->data, done.frame);
  frame->data[1] = done.kind;
  place(frame, done.kind, norvak_qel::kRecordSize, end);
  const bool isState = !takesTarget || (takesState && done.kind == kStateKind);
  // Both counts are added to, one of them 0: the kinds follow in no order a
  // branch could learn.
  stream.counts.state += static_cast<uint64_t>(isState);
  stream.counts.target += static_cast<uint64_t>(!isState);
}

void handOutReply(Stream &stream, const Completion &done, uint64_t end, norvak_qel_frame *frame) {
  norvak_qel::deliverFrame(frame->data, done.frame, done.length);
  place(frame, NORVAK_QEL_KIND_REPLY, done.length, end);
  ++stream.counts.reply;
}

void handOutMatched(Stream &stream, const Completion &done, uint64_t end, norvak_qel_frame *frame) {
  norvak_qel::deliverFrame(frame->data, done.frame, done.length);
  place(frame, done.kind, done.length, end);
  ++stream.counts.header;
}

// Where a machine's scan goes on from `at` in a chunk: there, for every
// machine whose scan is inlined into its Feed.
size_t fromHere(const Stream & /*stream*/, const uint8_t * /*data*/, size_t at, size_t /*len*/) {
  return at;
}

// The reply scan is too large to inline, and entering it costs a call and its
// register saves. A hunting reply machine skips every byte before the next
// sync byte, so it is found here first, and a chunk of noise never enters it.
size_t fromTheNextSync(const Stream &stream, const uint8_t *data, size_t at, size_t len) {
  const bool hunting = telemetryOf(stream).replies.filled == norvak_qel::kHunting;
  return hunting && at != len ? norvak_qel::findByte(data, at, len, norvak_qel::kSync) : at;
}

constexpr size_t kOneFrame = 1;
constexpr size_t kAsGiven = 0;

// The frames handed out, where the caller gave room for more than one: a
// frame of norvak_qelStreamFeed says itself whether it came.
template <size_t room>
void tell(size_t *count, size_t n) {
  if constexpr (room == kAsGiven) {
    *count = n;
  }
}

// Every mode's Feed hands out up to `capacity` frames, at least 1, in one
// call. The stream's state stays in the mode's own locals and registers from
// frame to frame, and is written back once, where the call returns. Each is
// compiled twice: with `room` 1 for norvak_qelStreamFeed, where the loop
// around one frame folds away, and with `room` 0 for the capacity given.
//
// A stream of one machine hands out each frame as soon as the machine
// completes it, so the machine never reads ahead of the stream nor keeps a
// frame: its lane stays at zero. `next`, `handOut` and `scanFrom` are
// template arguments, so that each mode calls them directly and the compiler
// may inline them.
template <size_t room, Completion (*next)(Stream &, const uint8_t *, size_t, size_t &),
          void (*handOut)(Stream &, const Completion &, uint64_t, norvak_qel_frame *),
          size_t (*scanFrom)(const Stream &, const uint8_t *, size_t, size_t) = fromHere>
size_t feedOne(Stream &stream, const uint8_t *data, size_t len, norvak_qel_frame *frames,
               size_t capacity, size_t *count) {
  if constexpr (room != kAsGiven) {
    capacity = room;
  }
  size_t at = 0;
  size_t n = 0;
  do {
    at = scanFrom(stream, data, at, len);
    if (at == len) {
      break;
    }
    const Completion done = next(stream, data, len, at);
    if (done.outcome != Outcome::kValid) {
      break;
    }
    handOut(stream, done, stream.counts.bytes + at, &frames[n]);
    // One machine's frames never share a byte.
    stream.covered += done.length;
  } while (++n != capacity);
  tell<room>(count, n);
  stream.counts.bytes += at;
  return at;
}

// The bytes of the other machine's frames handed out that lie in the frame a
// machine holds, if it begins at `from`.
uint64_t sharedFrom(const Lane &lane, uint64_t from) {
  return lane.sharedFrom == from ? lane.shared : 0;
}

// Counts the bytes of a frame of `length` bytes ending at `end`, just handed
// out from the lane `own` of a stream of two machines, that frames of the
// other machine handed out before it do not cover already. If the other
// machine, `later` in the chunk with `filled` bytes held, holds a frame that
// began before this one ended, its lane `other` notes what they share.
void share(Stream &stream, const Lane &own, Lane &other, const Stop &later, size_t filled,
           uint64_t end, uint8_t length, uint64_t taken) {
  const uint64_t start = end - length;
  stream.covered += length - sharedFrom(own, start);
  const uint64_t held = later.framed ? later.done.length : filled;
  if (later.at < taken + held) {
    const uint64_t from = end + (later.at - taken) - held;
    if (from != other.sharedFrom) {
      other.sharedFrom = from;
      other.shared = 0;
    }
    other.shared += end - (start > from ? start : from);
  }
}

// The record machine and the reply machine side by side. Between frames of
// one call, the machine whose frame waits keeps it where it lies, in the chunk
// or its assembly buffer; only the one that handed out its frame scans on.
template <size_t room, bool takesState, bool takesTarget>
size_t feedBoth(Stream &stream, const uint8_t *data, size_t len, norvak_qel_frame *frames,
                size_t capacity, size_t *count) {
  if constexpr (room != kAsGiven) {
    capacity = room;
  }
  Telemetry &t = telemetryOf(stream);
  uint64_t recordFrom = t.recordLane.lead;
  uint64_t replyFrom = t.replyLane.lead;
  // Two hunting machines skip the same bytes up to the next sync byte, so
  // one search serves both: each goes on from that byte, or from where it
  // already stands if that is further on. Where the first byte is a sync
  // byte, as it mostly is between frames, there is nothing to share; that
  // test comes first, since it goes the same way call after call.
  const uint64_t from = recordFrom < replyFrom ? recordFrom : replyFrom;
  if (from < len && data[from] != norvak_qel::kSync &&
      ((t.records.filled | t.replies.filled | t.recordLane.pendingLength |
        t.replyLane.pendingLength) == 0)) {
    const uint64_t sync =
        norvak_qel::findByte(data, static_cast<size_t>(from), len, norvak_qel::kSync);
    recordFrom = recordFrom > sync ? recordFrom : sync;
    replyFrom = replyFrom > sync ? replyFrom : sync;
    if (sync == len) {
      // With no sync byte left, neither machine completes a frame here.
      t.recordLane.lead = recordFrom - len;
      t.replyLane.lead = replyFrom - len;
      stream.counts.bytes += len;
      tell<room>(count, 0);
      return len;
    }
  }
  const auto nextRecords = [&](uint64_t at) {
    return advance(t.recordLane, at, t.records.buff, len, [&](size_t &on) {
      return nextRecord<takesState, takesTarget>(stream, data, len, on);
    });
  };
  const auto nextReplies = [&](uint64_t at) {
    return advance(t.replyLane, at, t.replies.buff, len,
                   [&](size_t &on) { return nextReply(stream, data, len, on); });
  };
  Stop records = nextRecords(recordFrom);
  Stop replies = nextReplies(replyFrom);
  uint64_t taken = len;
  size_t n = 0;
  for (;;) {
    // The earlier frame goes first; on the same byte, the state or target frame.
    const bool recordFirst = records.framed && (!replies.framed || records.at <= replies.at);
    Stop *first = recordFirst ? &records : replies.framed ? &replies : nullptr;
    if (first == nullptr || first->at > len) {
      taken = len;
      break;
    }
    taken = first->at;
    const uint64_t end = stream.counts.bytes + taken;
    if (recordFirst) {
      handOutRecord<takesState, takesTarget>(stream, records.done, end, &frames[n]);
      t.recordLane.pendingLength = 0;
      share(stream, t.recordLane, t.replyLane, replies, t.replies.filled, end,
            norvak_qel::kRecordSize, taken);
    } else {
      handOutReply(stream, replies.done, end, &frames[n]);
      t.replyLane.pendingLength = 0;
      share(stream, t.replyLane, t.recordLane, records, t.records.filled, end, replies.done.length,
            taken);
    }
    if (++n == capacity) {
      // Its frame is out; the machine stands right behind it.
      first->framed = false;
      break;
    }
    if (recordFirst) {
      records = nextRecords(taken);
    } else {
      replies = nextReplies(taken);
    }
  }
  tell<room>(count, n);
  keep<norvak_qel::kRecordSize>(t.recordLane, t.records.buff, records);
  keep<0>(t.replyLane, t.replies.buff, replies);
  // Each machine keeps what it read beyond the bytes consumed.
  t.recordLane.lead = records.at - taken;
  t.replyLane.lead = replies.at - taken;
  stream.counts.bytes += taken;
  return static_cast<size_t>(taken);
}

// Each mode's Feed, compiled for its own kinds, by the stream's `kinds`:
// each is a function of its own, saving only the registers its mode uses.
// The host's frames are few and short beside the unit's telemetry, so their
// machine takes a byte at a time once a candidate begins; between candidates
// it skips to the next sync byte at once.
template <size_t room, norvak_qel::HostKind kind>
size_t feedHost(Stream &stream, const uint8_t *data, size_t len, norvak_qel_frame *frames,
                size_t capacity, size_t *count) {
  if constexpr (room != kAsGiven) {
    capacity = room;
  }
  constexpr bool isCommand = kind == norvak_qel::HostKind::kCommand;
  Host &h = hostOf(stream);
  norvak_qel::HostMachine &m = h.machine;
  uint64_t &bad = isCommand ? h.counts.bad_commands : h.counts.bad_net_messages;
  size_t at = 0;
  size_t n = 0;
  for (;;) {
    const norvak_qel::HostResult found = norvak_qel::resolveHost(m, kind, bad);
    if (found.outcome == norvak_qel::HostOutcome::kValid) {
      // The frame is the oldest of the bytes still held, the newest being the
      // last one fed.
      const auto after = static_cast<size_t>(m.total - m.start) - found.length;
      const uint64_t end = stream.counts.bytes + at - after;
      const uint8_t *bytes = m.buff + m.start;
      m.start = static_cast<uint16_t>(m.start + found.length);
      if (found.length > NORVAK_QEL_STREAM_FRAME_MAX) {
        ++h.counts.long_net_messages;
        continue;
      }
      norvak_qel_frame *frame = &frames[n];
      memcpy(frame->data, bytes, found.length);
      place(frame, isCommand ? NORVAK_QEL_KIND_COMMAND : NORVAK_QEL_KIND_NET_MESSAGE,
            static_cast<uint8_t>(found.length), end);
      // The host's frames never share a byte: each is found past the last.
      stream.covered += found.length;
      ++(isCommand ? h.counts.commands : h.counts.net_messages);
      if (++n == capacity) {
        break;
      }
      continue;
    }
    if (at < len && m.total == 0) {
      at = norvak_qel::findByte(data, at, len, NORVAK_QEL_HOST_SYNC0);
    }
    if (at == len) {
      break;
    }
    norvak_qel::holdByte(m, data[at++]);
  }
  tell<room>(count, n);
  stream.counts.bytes += at;
  return at;
}

using Feed = size_t (*)(Stream &, const uint8_t *, size_t, norvak_qel_frame *, size_t, size_t *);
// The Feed of the stream's mode; Init and InitHeader leave no other value in
// `kinds`.
template <size_t room>
Feed feedOf(uint8_t kinds) {
  static constexpr Feed kFeeds[] = {
      feedOne<room, nextMatched, handOutMatched>,
      feedOne<room, nextRecord<true, false>, handOutRecord<true, false>>,
      feedOne<room, nextRecord<false, true>, handOutRecord<false, true>>,
      feedOne<room, nextRecord<true, true>, handOutRecord<true, true>>,
      feedOne<room, nextReply, handOutReply, fromTheNextSync>,
      feedBoth<room, true, false>,
      feedBoth<room, false, true>,
      feedBoth<room, true, true>,
      feedHost<room, norvak_qel::HostKind::kCommand>,
      feedHost<room, norvak_qel::HostKind::kNetMessage>,
  };
  static_assert(sizeof kFeeds / sizeof kFeeds[0] == kNetMessageMode + 1, "a Feed for every mode");
  return kFeeds[kinds];
}

// Where the bytes a machine still holds begin: none of them is decided yet.
uint64_t undecidedFrom(const Stream &stream, const Lane &lane, size_t filled) {
  const uint64_t reached = stream.counts.bytes + lane.lead;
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
  if (kinds == NORVAK_QEL_STREAM_COMMAND || kinds == NORVAK_QEL_STREAM_NET_MESSAGE) {
    clear(stream, kinds == NORVAK_QEL_STREAM_COMMAND ? kCommandMode : kNetMessageMode);
    return 1;
  }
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
  return feedOf<kOneFrame>(stream.kinds)(stream, data, len, frame, kOneFrame, nullptr);
}

NORVAK_QEL_STREAM_API(size_t)
norvak_qelStreamFeedFrames(norvak_qel_stream *s, const uint8_t *data, size_t len,
                           norvak_qel_frame *frames, size_t capacity, size_t *count) {
  Stream &stream = state(s);
  *count = 0;
  if (capacity == 0) {
    return 0;
  }
  // A stream whose Init failed consumes everything and finds nothing.
  if (!intact(stream) || (data == nullptr && len != 0)) {
    return len;
  }
  return feedOf<kAsGiven>(stream.kinds)(stream, data, len, frames, capacity, count);
}

NORVAK_QEL_STREAM_API(void)
norvak_qelStreamCounts(const norvak_qel_stream *s, norvak_qel_counts *counts) {
  const Stream &stream = state(s);
  if (!intact(stream)) {
    memset(counts, 0, sizeof *counts);
    return;
  }
  *counts = stream.counts;
  uint64_t decided = stream.counts.bytes;
  const auto holdsBack = [&decided](uint64_t from) { decided = from < decided ? from : decided; };
  uint64_t covered = stream.covered;
  if (stream.kinds == kHeaderMode) {
    const Matched &m = matchedOf(stream);
    holdsBack(undecidedFrom(stream, m.lane, m.machine.filled));
  } else if (isHostMode(stream.kinds)) {
    const norvak_qel::HostMachine &m = hostOf(stream).machine;
    holdsBack(stream.counts.bytes - static_cast<uint64_t>(m.total - m.start));
  } else {
    const Telemetry &t = telemetryOf(stream);
    if ((stream.kinds & NORVAK_QEL_STREAM_REPLY) != 0) {
      holdsBack(undecidedFrom(stream, t.replyLane, t.replies.filled));
    }
    if ((stream.kinds & ~NORVAK_QEL_STREAM_REPLY) != 0) {
      holdsBack(undecidedFrom(stream, t.recordLane, t.records.filled));
    }
    // Frames handed out may lie in the frame a machine still holds, whose
    // bytes are not decided yet.
    covered -= sharedFrom(t.replyLane, decided) + sharedFrom(t.recordLane, decided);
  }
  counts->unframed = decided - covered;
}

NORVAK_QEL_STREAM_API(void)
norvak_qelStreamHostCounts(const norvak_qel_stream *s, norvak_qel_host_counts *counts) {
  norvak_qel_counts common;
  norvak_qelStreamCounts(s, &common);
  const Stream &stream = state(s);
  if (intact(stream) && isHostMode(stream.kinds)) {
    *counts = hostOf(stream).counts;
  } else {
    memset(counts, 0, sizeof *counts);
  }
  counts->bytes = common.bytes;
  counts->unframed = common.unframed;
}

NORVAK_QEL_STREAM_API(void)
norvak_qelStreamPending(const norvak_qel_stream *s, norvak_qel_pending *pending) {
  memset(pending, 0, sizeof *pending);
  const Stream &stream = state(s);
  if (!intact(stream)) {
    return;
  }
  // The longest wins; of two as long, which begin on the same sync byte,
  // the record, the first considered. A machine keeping a whole frame holds
  // no partial one.
  const auto consider = [&](const Lane &lane, size_t filled, uint8_t kind, size_t length) {
    if (filled > pending->held) {
      pending->offset = undecidedFrom(stream, lane, filled);
      pending->held = static_cast<uint16_t>(filled);
      pending->kind = kind;
      pending->length = static_cast<uint16_t>(length);
    }
  };
  if (stream.kinds == kHeaderMode) {
    const Matched &m = matchedOf(stream);
    consider(m.lane, m.machine.filled, 0, m.msgLen);
    return;
  }
  if (isHostMode(stream.kinds)) {
    // Every byte the machine holds is undecided; its first begins the
    // candidate once a sync pair is seen.
    const norvak_qel::HostMachine &m = hostOf(stream).machine;
    const auto held = static_cast<size_t>(m.total - m.start);
    const bool paired = held >= 2;
    const bool command = stream.kinds == kCommandMode;
    const auto kind = command ? norvak_qel::HostKind::kCommand : norvak_qel::HostKind::kNetMessage;
    pending->offset = stream.counts.bytes - held;
    pending->held = static_cast<uint16_t>(held);
    pending->kind = !paired ? 0 : command ? NORVAK_QEL_KIND_COMMAND : NORVAK_QEL_KIND_NET_MESSAGE;
    pending->length = static_cast<uint16_t>(
        paired ? norvak_qel::candidateLength(kind, m.buff + m.start, held) : 0);
    return;
  }

  const Telemetry &t = telemetryOf(stream);
  const bool kindKnown = t.records.filled >= norvak_qel::kFirstStored;
  consider(t.recordLane, t.records.filled, kindKnown ? t.records.receiving : 0,
           kindKnown ? norvak_qel::kRecordSize : 0);
  const size_t replied = t.replies.filled;
  consider(t.replyLane, replied, replied >= norvak_qel::kFirstStored ? NORVAK_QEL_KIND_REPLY : 0,
           replied > norvak_qel::kReplyLengthOffset
               ? NORVAK_QEL_REPLY_SIZE(size_t{t.replies.buff[norvak_qel::kReplyLengthOffset]})
               : 0);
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
