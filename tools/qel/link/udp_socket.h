// SPDX-License-Identifier: MIT
// Datagram sockets on an endpoint: bound to receive, connected to send.
#ifndef QEL_LINK_UDP_SOCKET_H
#define QEL_LINK_UDP_SOCKET_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "link.h"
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

// Sends each write as one datagram, whole; no reader is waited for, so
// none goes away.
class UdpSender : public Link {
 public:
  explicit UdpSender(const Endpoint &to) : socket_(to, false) {}
  const std::string &name() const override { return socket_.name(); }
  std::optional<size_t> writeSome(const uint8_t *bytes, size_t len) override;
  bool datagrams() const override { return true; }

 private:
  UdpSocket socket_;
};

}  // namespace qel

#endif
