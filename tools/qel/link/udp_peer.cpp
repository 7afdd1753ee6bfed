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
  waitMs = waitMs < 0 ? 0 : waitMs > kReadWaitMs ? kReadWaitMs : waitMs;
  Address from;
  from.length = sizeof from.address;
#if defined(_WIN32)
  const auto s = static_cast<SOCKET>(socket_.handle());
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait = {0, waitMs * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) {
    throw socketError(name(), "cannot read");
  }
  if (ready == 0) {
    return 0;
  }
  const int got = recvfrom(s, reinterpret_cast<char *>(buffer), static_cast<int>(size), 0,
                           reinterpret_cast<sockaddr *>(&from.address), &from.length);
  // A datagram sent to a peer that is gone comes back as a reset; the next
  // one may find it again.
  if (got == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error == WSAECONNRESET) {
      return 0;
    }
    if (error != WSAEMSGSIZE) {
      throw socketError(name(), "cannot read");
    }
  }
  const size_t length = got == SOCKET_ERROR ? size : static_cast<size_t>(got);
#else
  pollfd p = {socket_.handle(), POLLIN, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready < 0 && errno != EINTR) {
    throw socketError(name(), "cannot read");
  }
  if (ready <= 0) {
    return 0;
  }
  const ssize_t got = recvfrom(socket_.handle(), buffer, size, 0,
                               reinterpret_cast<sockaddr *>(&from.address), &from.length);
  if (got < 0) {
    if (errno == EINTR || errno == ECONNREFUSED) {
      return 0;
    }
    throw socketError(name(), "cannot read");
  }
  const auto length = static_cast<size_t>(got);
#endif
  if (!fixed_) {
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
