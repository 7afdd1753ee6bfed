// SPDX-License-Identifier: MIT
#include "udp_receiver.h"

#include "serial_port.h"
#include "udp_socket.h"

namespace qel {

UdpReceiver::UdpReceiver(const Endpoint &at) : name_(at.name()) {
  const Resolved address(at, true);
  const addrinfo *first = address.list;
  const auto s = socket(first->ai_family, first->ai_socktype, first->ai_protocol);
  if (!validSocket(s)) {
    throw socketError(name_, "cannot create a socket");
  }
  socket_ = s;
  if (bind(s, first->ai_addr, static_cast<socklen_t>(first->ai_addrlen)) != 0) {
    const IoError error = socketError(name_, "cannot bind");
    closeSocket(socket_);
    throw error;
  }
}

UdpReceiver::~UdpReceiver() { closeSocket(socket_); }

size_t UdpReceiver::readSome(uint8_t *buffer, size_t size) {
#if defined(_WIN32)
  const auto s = static_cast<SOCKET>(socket_);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait = {0, kReadWaitMs * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) {
    throw socketError(name_, "cannot read");
  }
  if (ready == 0) {
    return 0;
  }
  const int got = recv(s, reinterpret_cast<char *>(buffer), static_cast<int>(size), 0);
  // A datagram longer than the buffer arrives cut; the callers' buffers
  // take the largest whole.
  if (got == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE) {
    throw socketError(name_, "cannot read");
  }
  return got == SOCKET_ERROR ? size : static_cast<size_t>(got);
#else
  pollfd p = {socket_, POLLIN, 0};
  const int ready = poll(&p, 1, kReadWaitMs);
  if (ready < 0 && errno != EINTR) {
    throw socketError(name_, "cannot read");
  }
  if (ready <= 0) {
    return 0;
  }
  const ssize_t got = recv(socket_, buffer, size, 0);
  if (got < 0) {
    if (errno == EINTR) {
      return 0;
    }
    throw socketError(name_, "cannot read");
  }
  return static_cast<size_t>(got);
#endif
}

}  // namespace qel
