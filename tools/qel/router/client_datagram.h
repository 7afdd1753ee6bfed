// SPDX-License-Identifier: MIT
// What a client's datagram holds for the unit: command frames or network
// messages, each found by the library's host-direction streams and each
// command described by it. Nothing found here is trusted further than the
// description says; bytes outside valid frames never reach the unit.
#ifndef QEL_ROUTER_CLIENT_DATAGRAM_H
#define QEL_ROUTER_CLIENT_DATAGRAM_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "norvak_qel_stream.h"

namespace qel {

// One valid frame of a datagram, at `offset`, `length` bytes.
struct ClientFrame {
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

struct ClientDatagram {
  std::vector<ClientFrame> frames;  // in datagram order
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
ClientDatagram parseClientDatagram(const uint8_t *bytes, size_t len);

}  // namespace qel

#endif
