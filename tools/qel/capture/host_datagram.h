// SPDX-License-Identifier: MIT
// What one datagram of the host's direction holds: command frames or network
// messages, each found by the library's host-direction streams and each
// command described by it. The router, the stand-in unit and qel decode read
// a datagram by this one rule. Nothing found here is trusted further than
// the description says.
#ifndef QEL_CAPTURE_HOST_DATAGRAM_H
#define QEL_CAPTURE_HOST_DATAGRAM_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "norvak_qel_stream.h"

namespace qel {

// One valid frame of a datagram, at `offset`, `length` bytes.
struct DatagramFrame {
  size_t offset = 0;
  size_t length = 0;
  // A network message rather than a command frame.
  bool message = false;
  // The command it carries: a command frame's own, or a network message's
  // whose payload is exactly one command frame with its sync and sum. Only
  // described commands can move the turret's motion state.
  bool described = false;
  norvak_qel_command command{};
  // The encoder named builds exactly these bytes.
  bool standard = true;
};

struct HostDatagram {
  // NORVAK_QEL_STREAM_COMMAND or NORVAK_QEL_STREAM_NET_MESSAGE: how the
  // datagram was read.
  unsigned kind = NORVAK_QEL_STREAM_COMMAND;
  std::vector<DatagramFrame> frames;  // in datagram order
  // Candidates that completed with a bad sum, and network messages too long
  // for a frame: dropped.
  uint64_t bad = 0;
  // Bytes that lie in no valid frame: dropped.
  uint64_t stray = 0;
};

// Reads a datagram as command frames or as network messages, whichever
// frames more of its bytes (when even, whichever saw more damaged frames,
// then command frames): a link carries one
// or the other, and a datagram one piece of a link's traffic. Each datagram
// stands alone; a frame is never completed from the next one.
HostDatagram readHostDatagram(const uint8_t *bytes, size_t len);

// The payload of a valid network message of `length` bytes: what lies
// between its sync pair and length byte and its sum.
struct MessagePayload {
  const uint8_t *data = nullptr;
  size_t length = 0;
};
MessagePayload messagePayload(const uint8_t *message, size_t length);

// The command frame that a valid network message of `length` bytes carries
// as its whole payload, with its sync and sum right; nullptr when the payload
// is anything else, which is the message's own business.
const uint8_t *carriedCommand(const uint8_t *message, size_t length);

}  // namespace qel

#endif
