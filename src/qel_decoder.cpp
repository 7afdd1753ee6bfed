// SPDX-License-Identifier: MIT
// Telemetry decoder: resumable stream decoders for the unit's state, target
// and reply frames. Each decoder keeps its own partial frame from one call to
// the next in file-local state that no call resets; chunks may split a frame
// anywhere and may hold several frames.
//
// Every decoder behaves exactly as a byte-at-a-time state machine would, but
// hunts for the sync byte with memchr and checks a frame that lies whole in
// the chunk where it lies, without assembling it first.
#include "frame_scan.h"
#include "norvak_qel_common.h"

namespace {

using norvak_qel::additiveSum;
using norvak_qel::checksumHolds;
using norvak_qel::deliverFixedFrame;
using norvak_qel::deliverFrame;
using norvak_qel::fillFrame;
using norvak_qel::findByte;

constexpr uint8_t kSync = 0xEE;
constexpr int kHunting = 0;
constexpr int kSyncSeen = 1;
constexpr int kFirstStored = 2;  // stream bytes are stored from here on
constexpr int kRecordBody = NORVAK_QEL_RECORD_SIZE - kFirstStored;

// Each decoder's state: zero when the library is loaded, changed by nothing
// but that decoder's own calls.
struct FixedFrameDecoder {
  int recv_len = 0;
  uint8_t recv_buff[NORVAK_QEL_RECORD_SIZE] = {};
};

struct CombinedFrameDecoder {
  int recv_len = 0;
  uint8_t recvType = 0;
  uint8_t recv_buff[NORVAK_QEL_RECORD_SIZE] = {};
};

struct ReplyDecoder {
  uint8_t recv_len = 0;
  uint8_t recv_buff[NORVAK_QEL_REPLY_BUFFER_SIZE] = {};
};

constexpr uint8_t kReceivingNone = 0;
constexpr uint8_t kReceivingState = 1;
constexpr uint8_t kReceivingTarget = 2;

constexpr int kReplyByteOffset = 2;
constexpr int kReplyLengthOffset = 3;
constexpr int kReplyOverhead = 5;  // sync, kind, reply byte, length, checksum
constexpr int kMaxReplyData = NORVAK_QEL_REPLY_BUFFER_SIZE - kReplyOverhead;

FixedFrameDecoder stateDecoder;
FixedFrameDecoder targetDecoder;
CombinedFrameDecoder combinedDecoder;
ReplyDecoder replyDecoder;

// Runs the hunting and sync-seen steps until a frame starts or the chunk
// ends; `startsFrame(kind)` says whether the byte after a sync starts one. Any
// other byte, a repeated sync included, is consumed. Returns true when the
// decoder is collecting a frame and the chunk has bytes left for it.
template <class Position, class StartsFrame>
bool reachFrame(Position &recv_len, const uint8_t *data, int &at, int len,
                StartsFrame startsFrame) {
  while (recv_len < kFirstStored && at < len) {
    if (recv_len == kHunting) {
      at = findByte(data, at, len, kSync);
      if (at == len) {
        return false;
      }
      ++at;
      recv_len = kSyncSeen;
      continue;
    }
    recv_len = startsFrame(data[at++]) ? kFirstStored : kHunting;
  }
  return at < len;
}

// Whether a frame of `frameLen` bytes starting with the sync and kind bytes
// just consumed lies whole in the chunk. It does when the decoder has just
// started collecting and the two sync bytes were in this chunk: only then
// is `at` at least 2.
bool wholeInChunk(int filled, int at, int len, int frameLen) {
  return filled == kFirstStored && at >= kFirstStored && len - at >= frameLen - kFirstStored;
}

// The checksum of a 32-byte frame whose kind byte is taken to be `kind`. The
// sum of all 32 bytes, checksum included, is twice the checksum exactly when
// it holds; a constant length of 32 sums in two vector steps.
bool recordChecksumHolds(const uint8_t *frame, uint8_t kind) {
  const auto sum =
      static_cast<uint8_t>(additiveSum(frame, NORVAK_QEL_RECORD_SIZE) - frame[1] + kind);
  return sum == static_cast<uint8_t>(2 * frame[NORVAK_QEL_RECORD_SIZE - 1]);
}

// Completes a 32-byte frame: checks it with `kind` as its kind byte and, when
// it holds, copies it to `record` with that kind byte. Returns whether it held.
bool completeRecord(const uint8_t *frame, uint8_t kind, uint8_t *record) {
  if (!recordChecksumHolds(frame, kind)) {
    return false;
  }
  deliverFixedFrame<NORVAK_QEL_RECORD_SIZE>(record, frame);
  record[1] = kind;
  return true;
}

// Collects the bytes of a 32-byte frame for a decoder that has reached one,
// `filled` being its fill position and `buff` its assembly buffer. Returns the
// frame once all of it is at hand (in the chunk itself or in the assembly
// buffer), nullptr while it is still partial.
const uint8_t *collectRecord(int &filled, uint8_t *buff, const uint8_t *data, int &at, int len) {
  if (wholeInChunk(filled, at, len, NORVAK_QEL_RECORD_SIZE)) {
    const uint8_t *frame = data + at - kFirstStored;
    at += kRecordBody;
    filled = kHunting;
    return frame;
  }
  filled = fillFrame(buff, filled, NORVAK_QEL_RECORD_SIZE, data, at, len);
  if (filled < NORVAK_QEL_RECORD_SIZE) {
    return nullptr;
  }
  filled = kHunting;
  buff[0] = kSync;
  return buff;
}

int decodeFixedKind(FixedFrameDecoder &decoder, uint8_t kind, uint8_t *out, const uint8_t *data,
                    int len) {
  // The fill position lives in a register during the call; the records the
  // loop writes could otherwise alias it.
  int filled = decoder.recv_len;
  int frames = 0;
  int at = 0;
  const auto isKind = [kind](uint8_t byte) { return byte == kind; };
  while (reachFrame(filled, data, at, len, isKind)) {
    const uint8_t *frame = collectRecord(filled, decoder.recv_buff, data, at, len);
    if (frame != nullptr && completeRecord(frame, kind, out)) {
      ++frames;
    }
  }
  decoder.recv_len = filled;
  return frames;
}

}  // namespace

NORVAK_QEL_API(int)
norvak_qelMsgDecodeState(uint8_t *out, const uint8_t *data, uint8_t len) {
  return decodeFixedKind(stateDecoder, NORVAK_QEL_KIND_STATE, out, data, len);
}

NORVAK_QEL_API(int)
norvak_qelMsgDecodeTarget(uint8_t *out, const uint8_t *data, uint8_t len) {
  return decodeFixedKind(targetDecoder, NORVAK_QEL_KIND_TARGET, out, data, len);
}

NORVAK_QEL_API(int)
norvak_qelMsgDecodeStateAndTarget(uint8_t *stateOut, uint8_t *targetOut, const uint8_t *data,
                                  uint8_t len) {
  CombinedFrameDecoder &decoder = combinedDecoder;
  int filled = decoder.recv_len;
  uint8_t receiving = decoder.recvType;
  int kinds = 0;
  int at = 0;
  const auto startsFrame = [&receiving](uint8_t byte) {
    if (byte == NORVAK_QEL_KIND_STATE) {
      receiving = kReceivingState;
    } else if (byte == NORVAK_QEL_KIND_TARGET) {
      receiving = kReceivingTarget;
    } else {
      return false;
    }
    return true;
  };
  while (reachFrame(filled, data, at, len, startsFrame)) {
    const uint8_t *frame = collectRecord(filled, decoder.recv_buff, data, at, len);
    if (frame == nullptr) {
      continue;
    }
    const bool isState = receiving == kReceivingState;
    receiving = kReceivingNone;
    uint8_t *record = isState ? stateOut : targetOut;
    // The kind byte entering the checksum is the record's, not the stream's.
    if (completeRecord(frame, record[1], record)) {
      kinds |= isState ? NORVAK_QEL_GOT_STATE : NORVAK_QEL_GOT_TARGET;
    }
  }
  decoder.recv_len = filled;
  decoder.recvType = receiving;
  return kinds;
}

NORVAK_QEL_API(int)
norvak_qelMsgDecodeCmdReply(uint8_t *out, const uint8_t *data, uint8_t len) {
  ReplyDecoder &decoder = replyDecoder;
  int filled = decoder.recv_len;
  int replies = 0;
  int at = 0;
  const auto isReply = [](uint8_t byte) { return byte == NORVAK_QEL_KIND_REPLY; };
  while (reachFrame(filled, data, at, len, isReply)) {
    if (filled <= kReplyLengthOffset) {
      // The length byte decides where the reply ends; a reply that cannot fit
      // the assembly buffer is dropped as soon as it arrives.
      const int dataLen = filled == kReplyByteOffset && len - at >= 2 ? data[at + 1] : -1;
      if (dataLen >= 0 && dataLen <= kMaxReplyData &&
          wholeInChunk(filled, at, len, dataLen + kReplyOverhead)) {
        const uint8_t *reply = data + at - kFirstStored;
        const size_t total = static_cast<size_t>(dataLen) + kReplyOverhead;
        at += dataLen + kReplyOverhead - kFirstStored;
        filled = kHunting;
        if (checksumHolds(reply, total)) {
          deliverFrame(out, reply, total);
          ++replies;
        }
        continue;
      }
      const uint8_t byte = data[at++];
      decoder.recv_buff[filled++] = byte;
      if (filled > kReplyLengthOffset && byte > kMaxReplyData) {
        filled = kHunting;
      }
      continue;
    }
    const int total = decoder.recv_buff[kReplyLengthOffset] + kReplyOverhead;
    filled = fillFrame(decoder.recv_buff, filled, total, data, at, len);
    if (filled == total) {
      filled = kHunting;
      decoder.recv_buff[0] = kSync;
      decoder.recv_buff[1] = NORVAK_QEL_KIND_REPLY;
      if (checksumHolds(decoder.recv_buff, static_cast<size_t>(total))) {
        deliverFrame(out, decoder.recv_buff, static_cast<size_t>(total));
        ++replies;
      }
    }
  }
  decoder.recv_len = static_cast<uint8_t>(filled);
  return replies;
}
