// SPDX-License-Identifier: MIT
#include "udp_peer.h"

#include <string.h>

#include "socket_system.h"

namespace qel {

struct UdpPeer::Address {
  sockaddr_storage address{};
  socklen_t length = 0;
};

UdpPeer::UdpPeer(const Endpoint &at, const Endpoint *to) : socket_(at, true) {
  if (to != nullptr) {
    const Resolved resolved(*to, false);
    peer_ = std::make_unique<Address>();
    memcpy(&peer_->address, resolved.list->ai_addr, resolved.list->ai_addrlen);
    peer_->length = static_cast<socklen_t>(resolved.list->ai_addrlen);
    fixed_ = true;
  }
}

UdpPeer::~UdpPeer() = default;

bool UdpPeer::hasPeer() const { return peer_ != nullptr; }

std::optional<size_t> UdpPeer::readSome(uint8_t *buffer, size_t size, int waitMs) {
  Address from;
  from.length = sizeof from.address;
  const size_t length = receiveWithin(socket_, buffer, size, waitMs,
                                      reinterpret_cast<sockaddr *>(&from.address), &from.length);
  // Only a datagram that came, empty ones too, names its sender.
  if (from.address.ss_family != 0 && !fixed_) {
    peer_ = std::make_unique<Address>(from);
  }
  return length;
}

std::optional<size_t> UdpPeer::writeSome(const uint8_t *bytes, size_t len) {
  if (!peer_) {
    return len;
  }
#if defined(_WIN32)
  const int sent = sendto(static_cast<SOCKET>(socket_.handle()),
                          reinterpret_cast<const char *>(bytes), static_cast<int>(len), 0,
                          reinterpret_cast<const sockaddr *>(&peer_->address), peer_->length);
  if (sent == SOCKET_ERROR && WSAGetLastError() != WSAECONNRESET) {
#else
  // A peer that went away is no failure: datagrams have no reader to wait
  // for, and it may come back.
  const ssize_t sent = sendto(socket_.handle(), bytes, len, 0,
                              reinterpret_cast<const sockaddr *>(&peer_->address), peer_->length);
  if (sent < 0 && errno != ECONNREFUSED) {
#endif
    throw socketError(name(), "cannot send");
  }
  return len;
}

}  // namespace qel
