// SPDX-License-Identifier: MIT
// Datagram sockets on an endpoint: bound to receive, connected to send.
#ifndef QEL_LINK_UDP_SOCKET_H
#define QEL_LINK_UDP_SOCKET_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "udp_endpoint.h"

namespace qel {

// The sockets' library, started for as long as one of these lives: Winsock
// needs it before any call; POSIX needs nothing.
class SocketLibrary {
 public:
  SocketLibrary();
  ~SocketLibrary();
  SocketLibrary(const SocketLibrary &) = delete;
  SocketLibrary &operator=(const SocketLibrary &) = delete;
};

// A datagram socket bound to an endpoint (to receive) or connected to one
// (to send), resolved once; throws UsageError for a name that does not
// resolve and IoError for the rest.
class UdpSocket {
 public:
#if defined(_WIN32)
  using Handle = uintptr_t;
#else
  using Handle = int;
#endif
  UdpSocket(const Endpoint &endpoint, bool bound);
  ~UdpSocket();
  UdpSocket(const UdpSocket &) = delete;
  UdpSocket &operator=(const UdpSocket &) = delete;

  Handle handle() const { return socket_; }
  const std::string &name() const { return name_; }

 private:
  SocketLibrary library_;
  std::string name_;
  Handle socket_;
};

class UdpSender {
 public:
  explicit UdpSender(const Endpoint &to) : socket_(to, false) {}
  // Sends one datagram, whole; throws IoError.
  void send(const uint8_t *bytes, size_t len);
  const std::string &name() const { return socket_.name(); }

 private:
  UdpSocket socket_;
};

}  // namespace qel

#endif
