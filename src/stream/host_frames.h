/* SPDX-License-Identifier: MIT */
// The host's direction: command frames (EB 90, code, 12 parameter bytes, the
// sum of bytes 0 to 14) and network messages (EB 90, length, payload, the sum
// of the payload). A candidate begins at each sync pair; it is dropped at the first byte that
// cannot continue it, or when it completes with a bad sum, and the hunt then
// starts again at the byte after its first sync byte, so that a frame hidden
// behind a damaged one, or behind a stray sync byte (EB EB 90), is still
// found. The bytes after a candidate's start stay in the machine until they
// are decided, which a failed candidate's rescan needs.
#ifndef NORVAK_QEL_HOST_FRAMES_H
#define NORVAK_QEL_HOST_FRAMES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "norvak_qel_common.h"

namespace norvak_qel {

// The longest network message, whose length is one byte; a command frame is
// shorter.
constexpr size_t kHostAssemblySize = NORVAK_QEL_NET_MESSAGE_SIZE(NORVAK_QEL_NET_PAYLOAD_MAX);

enum class HostKind : uint8_t { kCommand, kNetMessage };

// buff[start, total) holds the stream's latest bytes that no decision has
// passed over yet: the candidate at `start` and whatever followed it.
struct HostMachine {
  uint16_t start;
  uint16_t total;
  uint8_t buff[kHostAssemblySize];
};

// What resolving the held bytes came to.
enum class HostOutcome : uint8_t {
  kNeedMore,  // the candidate (if any) needs bytes not yet fed
  kValid,     // a frame of `length` bytes at buff[start] checks
};

struct HostResult {
  HostOutcome outcome;
  uint16_t length;
};

// How many bytes `candidate` takes once its first three are held; 0 while
// fewer are.
inline size_t candidateLength(HostKind kind, const uint8_t *candidate, size_t held) {
  if (kind == HostKind::kCommand) {
    return NORVAK_QEL_FRAME_SIZE;
  }
  return held < 3 ? 0 : NORVAK_QEL_NET_MESSAGE_SIZE(static_cast<size_t>(candidate[2]));
}

inline bool candidateChecks(HostKind kind, const uint8_t *candidate, size_t length) {
  const size_t summedFrom = kind == HostKind::kCommand ? 0 : 3;
  unsigned sum = 0;
  for (size_t i = summedFrom; i + 1 < length; ++i) {
    sum += candidate[i];
  }
  return static_cast<uint8_t>(sum) == candidate[length - 1];
}

// Decides what the held bytes allow: drops candidates that cannot be frames,
// counting each that completed with a bad sum in `bad`, until a valid frame
// lies at buff[start] or the candidate needs more bytes.
inline HostResult resolveHost(HostMachine &m, HostKind kind, uint64_t &bad) {
  for (;;) {
    const uint8_t *found = static_cast<const uint8_t *>(
        memchr(m.buff + m.start, NORVAK_QEL_HOST_SYNC0, static_cast<size_t>(m.total - m.start)));
    if (found == nullptr) {
      m.start = 0;
      m.total = 0;
      return {HostOutcome::kNeedMore, 0};
    }
    m.start = static_cast<uint16_t>(found - m.buff);
    const size_t held = static_cast<size_t>(m.total - m.start);
    if (held >= 2 && found[1] != NORVAK_QEL_HOST_SYNC1) {
      ++m.start;
      continue;
    }
    const size_t length = candidateLength(kind, found, held);
    if (length == 0 || held < length) {
      return {HostOutcome::kNeedMore, 0};
    }
    if (candidateChecks(kind, found, length)) {
      return {HostOutcome::kValid, static_cast<uint16_t>(length)};
    }
    ++bad;
    ++m.start;
  }
}

// Room for one more byte: the undecided bytes move to the front once the
// buffer's end is reached. A candidate never outgrows the buffer, so there is
// always room after the move.
inline void holdByte(HostMachine &m, uint8_t byte) {
  if (m.total == sizeof m.buff) {
    memmove(m.buff, m.buff + m.start, static_cast<size_t>(m.total - m.start));
    m.total = static_cast<uint16_t>(m.total - m.start);
    m.start = 0;
  }
  m.buff[m.total++] = byte;
}

}  // namespace norvak_qel

#endif
