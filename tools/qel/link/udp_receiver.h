// SPDX-License-Identifier: MIT
// A UDP socket bound to one address and port, read as a stream of bytes: the
// datagrams' payloads, one after the other.
#ifndef QEL_UDP_RECEIVER_H
#define QEL_UDP_RECEIVER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "link.h"
#include "udp_socket.h"

namespace qel {

class UdpReceiver : public Link {
 public:
  // Binds to `at`; throws UsageError for a name that does not resolve and
  // IoError for the rest.
  explicit UdpReceiver(const Endpoint &at) : socket_(at, true) {}

  const std::string &name() const override { return socket_.name(); }
  // One datagram's payload, up to `size` bytes, or 0; a port is never lost.
  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs = kReadWaitMs) override;
  bool datagrams() const override { return true; }

 private:
  UdpSocket socket_;
};

}  // namespace qel

#endif
