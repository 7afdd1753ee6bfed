// SPDX-License-Identifier: MIT
// A UDP socket bound to one port that answers: it sends to the peer whose
// datagram it last received, or to a peer given once.
#ifndef QEL_LINK_UDP_PEER_H
#define QEL_LINK_UDP_PEER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "link.h"
#include "udp_endpoint.h"
#include "udp_socket.h"

namespace qel {

class UdpPeer : public Link {
 public:
  // Binds to `at`; `to`, when given, is where every datagram goes. Throws
  // UsageError for a name that does not resolve and IoError for the rest.
  UdpPeer(const Endpoint &at, const Endpoint *to);
  ~UdpPeer() override;
  UdpPeer(const UdpPeer &) = delete;
  UdpPeer &operator=(const UdpPeer &) = delete;

  const std::string &name() const override { return socket_.name(); }
  // One datagram's payload, up to `size` bytes; 0 when none came within
  // `waitMs` (at most kReadWaitMs). Its sender becomes the peer unless one
  // was given. A port is never lost.
  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs = kReadWaitMs) override;
  // Sends one datagram to the peer, if there is one yet; a peer that went
  // away is no loss, as it may come back.
  std::optional<size_t> writeSome(const uint8_t *bytes, size_t len) override;
  bool datagrams() const override { return true; }
  // Whether there is a peer to send to.
  bool hasPeer() const;

 private:
  struct Address;
  UdpSocket socket_;
  std::unique_ptr<Address> peer_;
  bool fixed_ = false;
};

}  // namespace qel

#endif
