// SPDX-License-Identifier: MIT
// The [ADDRESS:]PORT of every --udp option, with host names and bracketed
// IPv6 literals ([::1]:5000), and a socket that sends datagrams to one.
#ifndef QEL_UDP_ENDPOINT_H
#define QEL_UDP_ENDPOINT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace qel {

struct Endpoint {
  std::string host;  // a name, an IPv4 or an IPv6 address, without brackets
  int port = 0;
  // "udp HOST:PORT", as messages name it ("[::1]:5000" for IPv6).
  std::string name() const;
};

// "5000", "127.0.0.1:5000", "localhost:5000", "[::1]:5000"; the address is
// 127.0.0.1 unless given. `option` names the option in the UsageError for a
// text that is empty, lacks a port or has one outside 1..65535.
Endpoint parseEndpoint(const std::string &option, const std::string &text);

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
