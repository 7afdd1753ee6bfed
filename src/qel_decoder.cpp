// Telemetry decoder: resumable stream decoders for the unit's state, target
// and reply frames. Each decoder keeps its own partial frame from one call to
// the next in file-local state that no call resets; chunks may split a frame
// anywhere and may hold several frames.
#include <string.h>

#include "norvak_qel_common.h"

namespace {

constexpr uint8_t kSync = 0xEE;
constexpr int kHunting = 0;
constexpr int kSyncSeen = 1;
constexpr int kFirstStored = 2;  // stream bytes are stored from here on

struct FixedFrameDecoder {
  int recv_len;
  uint8_t recv_buff[NORVAK_QEL_RECORD_SIZE];
};

struct CombinedFrameDecoder {
  int recv_len;
  uint8_t recvType;
  uint8_t recv_buff[NORVAK_QEL_RECORD_SIZE];
};

struct ReplyDecoder {
  uint8_t recv_len;
  uint8_t recv_buff[NORVAK_QEL_REPLY_BUFFER_SIZE];
};

constexpr uint8_t kReceivingNone = 0;
constexpr uint8_t kReceivingState = 1;
constexpr uint8_t kReceivingTarget = 2;

constexpr int kReplyLengthOffset = 3;
constexpr int kReplyOverhead = 5;  // sync, kind, reply byte, length, checksum
constexpr int kMaxReplyData = NORVAK_QEL_REPLY_BUFFER_SIZE - kReplyOverhead;

FixedFrameDecoder stateDecoder;
FixedFrameDecoder targetDecoder;
CombinedFrameDecoder combinedDecoder;
ReplyDecoder replyDecoder;

// Moves `at` just past the next sync byte of the chunk. Returns false when the
// rest of the chunk holds none: a hunting decoder then has nothing to keep.
bool skipPastSync(const uint8_t *data, int &at, int len) {
  const void *sync = memchr(data + at, kSync, static_cast<size_t>(len - at));
  if (sync == nullptr) {
    return false;
  }
  at = static_cast<int>(static_cast<const uint8_t *>(sync) - data) + 1;
  return true;
}

// Runs the hunting and sync-seen steps until a frame starts or the chunk
// ends; `startsFrame(kind)` says whether the byte after a sync starts one. Any
// other byte, a repeated sync included, is consumed. Returns true when the
// decoder is collecting a frame and the chunk has bytes left for it.
template <class Position, class StartsFrame>
bool reachFrame(Position &recv_len, const uint8_t *data, int &at, int len,
                StartsFrame startsFrame) {
  while (recv_len < kFirstStored && at < len) {
    if (recv_len == kHunting) {
      if (!skipPastSync(data, at, len)) {
        at = len;
        return false;
      }
      recv_len = kSyncSeen;
      continue;
    }
    recv_len = startsFrame(data[at++]) ? kFirstStored : kHunting;
  }
  return at < len;
}

// Copies as much of the frame's remaining bytes as the chunk holds into
// buff[filled..total-1]. Returns the new fill position.
int fillFrame(uint8_t *buff, int filled, int total, const uint8_t *data, int &at, int len) {
  const int wanted = total - filled;
  const int available = len - at;
  const int taken = wanted < available ? wanted : available;
  memcpy(buff + filled, data + at, static_cast<size_t>(taken));
  at += taken;
  return filled + taken;
}

bool checksumHolds(const uint8_t *frame, int frameLen) {
  return norvak_ADD8(frame, static_cast<uint16_t>(frameLen - 1)) == frame[frameLen - 1];
}

int decodeFixedKind(FixedFrameDecoder &decoder, uint8_t kind, uint8_t *out, const uint8_t *data,
                    int len) {
  int frames = 0;
  int at = 0;
  const auto isKind = [kind](uint8_t byte) { return byte == kind; };
  while (reachFrame(decoder.recv_len, data, at, len, isKind)) {
    decoder.recv_len =
        fillFrame(decoder.recv_buff, decoder.recv_len, NORVAK_QEL_RECORD_SIZE, data, at, len);
    if (decoder.recv_len == NORVAK_QEL_RECORD_SIZE) {
      decoder.recv_len = kHunting;
      decoder.recv_buff[0] = kSync;
      decoder.recv_buff[1] = kind;
      if (checksumHolds(decoder.recv_buff, NORVAK_QEL_RECORD_SIZE)) {
        memcpy(out, decoder.recv_buff, NORVAK_QEL_RECORD_SIZE);
        ++frames;
      }
    }
  }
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
  int kinds = 0;
  int at = 0;
  const auto startsFrame = [&decoder](uint8_t byte) {
    if (byte == NORVAK_QEL_KIND_STATE) {
      decoder.recvType = kReceivingState;
    } else if (byte == NORVAK_QEL_KIND_TARGET) {
      decoder.recvType = kReceivingTarget;
    } else {
      return false;
    }
    return true;
  };
  while (reachFrame(decoder.recv_len, data, at, len, startsFrame)) {
    decoder.recv_len =
        fillFrame(decoder.recv_buff, decoder.recv_len, NORVAK_QEL_RECORD_SIZE, data, at, len);
    if (decoder.recv_len == NORVAK_QEL_RECORD_SIZE) {
      const bool isState = decoder.recvType == kReceivingState;
      uint8_t *record = isState ? stateOut : targetOut;
      // The kind byte entering the checksum is the record's, not the stream's.
      decoder.recv_len = kHunting;
      decoder.recv_buff[0] = kSync;
      decoder.recv_buff[1] = record[1];
      if (checksumHolds(decoder.recv_buff, NORVAK_QEL_RECORD_SIZE)) {
        memcpy(record, decoder.recv_buff, NORVAK_QEL_RECORD_SIZE);
        kinds |= isState ? NORVAK_QEL_GOT_STATE : NORVAK_QEL_GOT_TARGET;
      }
      decoder.recvType = kReceivingNone;
    }
  }
  return kinds;
}

NORVAK_QEL_API(int)
norvak_qelMsgDecodeCmdReply(uint8_t *out, const uint8_t *data, uint8_t len) {
  ReplyDecoder &decoder = replyDecoder;
  int replies = 0;
  int at = 0;
  const auto isReply = [](uint8_t byte) { return byte == NORVAK_QEL_KIND_REPLY; };
  while (reachFrame(decoder.recv_len, data, at, len, isReply)) {
    if (decoder.recv_len <= kReplyLengthOffset) {
      const uint8_t byte = data[at++];
      decoder.recv_buff[decoder.recv_len++] = byte;
      // A reply that cannot fit the assembly buffer is dropped as soon as its
      // length is known.
      if (decoder.recv_len > kReplyLengthOffset && byte > kMaxReplyData) {
        decoder.recv_len = kHunting;
      }
      continue;
    }
    const int total = decoder.recv_buff[kReplyLengthOffset] + kReplyOverhead;
    decoder.recv_len =
        static_cast<uint8_t>(fillFrame(decoder.recv_buff, decoder.recv_len, total, data, at, len));
    if (decoder.recv_len == total) {
      decoder.recv_len = kHunting;
      decoder.recv_buff[0] = kSync;
      decoder.recv_buff[1] = NORVAK_QEL_KIND_REPLY;
      if (checksumHolds(decoder.recv_buff, total)) {
        memcpy(out, decoder.recv_buff, static_cast<size_t>(total));
        ++replies;
      }
    }
  }
  return replies;
}
