// SPDX-License-Identifier: MIT
// A UDP socket bound to one address and port, read as a stream of bytes: the
// datagrams' payloads, one after the other.
#ifndef QEL_UDP_RECEIVER_H
#define QEL_UDP_RECEIVER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "udp_socket.h"

namespace qel {

class UdpReceiver {
 public:
  // Binds to `at`; throws UsageError for a name that does not resolve and
  // IoError for the rest.
  explicit UdpReceiver(const Endpoint &at) : socket_(at, true) {}

  // One datagram's payload, up to `size` bytes; 0 when none came within
  // kReadWaitMs or Ctrl-C was pressed. Throws IoError.
  size_t readSome(uint8_t *buffer, size_t size);

  const std::string &name() const { return socket_.name(); }

 private:
  UdpSocket socket_;
};

}  // namespace qel

#endif
