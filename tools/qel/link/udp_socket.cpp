// SPDX-License-Identifier: MIT
#include "udp_socket.h"

#include "cli/errors.h"
#include "link.h"
#include "socket_system.h"

namespace qel {

SocketLibrary::SocketLibrary() {
#if defined(_WIN32)
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    throw IoError{"sockets: cannot start Winsock"};
  }
#endif
}

SocketLibrary::~SocketLibrary() {
#if defined(_WIN32)
  WSACleanup();
#endif
}

Resolved::Resolved(const Endpoint &endpoint, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  const std::string port = std::to_string(endpoint.port);
  const int status = getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &list);
  if (status != 0) {
    list = nullptr;
    throw UsageError{"--udp address '" + endpoint.host +
                     "' does not resolve: " + gai_strerror(status)};
  }
}

Resolved::~Resolved() {
  if (list != nullptr) {
    freeaddrinfo(list);
  }
}

UdpSocket::UdpSocket(const Endpoint &endpoint, bool bound) : name_(endpoint.name()) {
  const Resolved address(endpoint, bound);
  const addrinfo *first = address.list;
  const auto s = socket(first->ai_family, first->ai_socktype, first->ai_protocol);
  if (!validSocket(s)) {
    throw socketError(name_, "cannot create a socket");
  }
  socket_ = s;
  const auto length = static_cast<socklen_t>(first->ai_addrlen);
  if ((bound ? bind(s, first->ai_addr, length) : connect(s, first->ai_addr, length)) != 0) {
    const IoError error = socketError(name_, bound ? "cannot bind" : "cannot connect");
    closeSocket(socket_);
    throw error;
  }
}

UdpSocket::~UdpSocket() { closeSocket(socket_); }

std::optional<size_t> UdpSender::writeSome(const uint8_t *bytes, size_t len) {
#if defined(_WIN32)
  const int sent = ::send(static_cast<SOCKET>(socket_.handle()),
                          reinterpret_cast<const char *>(bytes), static_cast<int>(len), 0);
  if (sent == SOCKET_ERROR || static_cast<size_t>(sent) != len) {
#else
  // Nothing listening on loopback comes back as ECONNREFUSED on the next
  // send; a datagram has no reader to wait for, so that is no failure.
  ssize_t sent = ::send(socket_.handle(), bytes, len, 0);
  if (sent < 0 && errno == ECONNREFUSED) {
    sent = ::send(socket_.handle(), bytes, len, 0);
  }
  if ((sent < 0 && errno != ECONNREFUSED) || (sent >= 0 && static_cast<size_t>(sent) != len)) {
#endif
    throw socketError(socket_.name(), "cannot send");
  }
  return len;
}

std::optional<size_t> receiveWaiting(const UdpSocket &socket, uint8_t *buffer, size_t size,
                                     sockaddr *from, socklen_t *fromLength) {
#if defined(_WIN32)
  const int got = recvfrom(static_cast<SOCKET>(socket.handle()), reinterpret_cast<char *>(buffer),
                           static_cast<int>(size), 0, from, fromLength);
  if (got == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    // A send to a peer that went away comes back as WSAECONNRESET on a later
    // read; it says nothing about this datagram.
    if (error == WSAEWOULDBLOCK || error == WSAECONNRESET) {
      return std::nullopt;
    }
    // A datagram longer than the buffer arrives cut; the callers' buffers
    // take the largest whole.
    if (error != WSAEMSGSIZE) {
      throw socketError(socket.name(), "cannot read");
    }
    return size;
  }
#else
  const ssize_t got = recvfrom(socket.handle(), buffer, size, 0, from, fromLength);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNREFUSED) {
      return std::nullopt;
    }
    throw socketError(socket.name(), "cannot read");
  }
#endif
  return static_cast<size_t>(got);
}

size_t receiveWithin(const UdpSocket &socket, uint8_t *buffer, size_t size, int waitMs,
                     sockaddr *from, socklen_t *fromLength) {
  waitMs = readWaitWithin(waitMs);
#if defined(_WIN32)
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket.handle()), &readable);
  timeval wait = {0, waitMs * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) {
    throw socketError(socket.name(), "cannot read");
  }
#else
  pollfd p = {socket.handle(), POLLIN, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready < 0 && errno != EINTR) {
    throw socketError(socket.name(), "cannot read");
  }
#endif
  if (ready <= 0) {
    return 0;
  }
  return receiveWaiting(socket, buffer, size, from, fromLength).value_or(0);
}

}  // namespace qel
