// SPDX-License-Identifier: MIT
// A UDP port that many peers talk to: bound to one address, read and written
// without waiting, with the address of each datagram's peer. The router
// serves its clients through one, and waits on it beside the unit's link.
#ifndef QEL_LINK_DATAGRAM_PORT_H
#define QEL_LINK_DATAGRAM_PORT_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "udp_endpoint.h"
#include "udp_socket.h"

namespace qel {

class SerialPort;

// A peer's address and port, as a datagram gave it; IPv4 peers of an IPv6
// socket are kept as IPv4.
struct Peer {
  bool v6 = false;
  uint8_t address[16] = {};  // an IPv4 address in the first 4 bytes
  uint16_t port = 0;
  bool operator==(const Peer &other) const;
  bool operator!=(const Peer &other) const { return !(*this == other); }
  // "127.0.0.1:5000", "[::1]:5000".
  std::string text() const;
};

// An address and how many of its leading bits a peer must share.
struct Network {
  bool v6 = false;
  uint8_t address[16] = {};
  int prefix = 32;
  bool contains(const Peer &peer) const;
};

// "ADDRESS[/PREFIX]" of `option`: an IPv4 or IPv6 literal, the prefix 0 to 32
// or 128, the whole address when none is given; throws UsageError.
Network parseNetwork(const std::string &option, const std::string &text);

// The address an endpoint resolves to first, as a peer; throws UsageError
// for a name that does not resolve.
Peer resolvePeer(const Endpoint &endpoint);

// "GROUP:PORT" of `option`: an IPv4 multicast literal (224.0.0.0/4) and a
// port 1..65535; throws UsageError for anything else.
Peer parseGroup(const std::string &option, const std::string &text);

class DatagramPort {
 public:
  // Binds to `at`; throws UsageError for a name that does not resolve and
  // IoError for the rest.
  explicit DatagramPort(const Endpoint &at);

  // The next datagram waiting, up to `size` bytes (a longer one is cut),
  // and its peer in `from`; nullopt when none waits. Throws IoError.
  std::optional<size_t> receive(uint8_t *buffer, size_t size, Peer &from);
  // Hands one datagram to the system without waiting: false when it did not
  // take it (its queue full, the peer unreachable), so that one slow peer
  // never holds up the others.
  bool sendTo(const Peer &to, const uint8_t *bytes, size_t len);
  // sendTo to each peer in turn, at one call of the system for many where
  // it has one (Linux); sets taken[i] to 0 for each peer that lost it.
  void sendToEach(const std::vector<Peer> &to, const uint8_t *bytes, size_t len,
                  std::vector<uint8_t> &taken);
  // Lets sends reach IPv4 multicast groups: out of the interface of the
  // bound address (the system's choice when bound to any), TTL 1 so that
  // they stay on the link, and looped back to members on this machine.
  // False on an IPv6 port; throws IoError when the system refuses.
  bool sendToGroups();

  const std::string &name() const { return socket_.name(); }
  UdpSocket::Handle handle() const { return socket_.handle(); }

 private:
  UdpSocket socket_;
  int family_;  // of the socket's addresses, for those of the peers
};

// What has something to read after waitReadable.
struct Readable {
  bool port = false;
  bool link = false;
};

// Waits at most `waitMs` until `port` or the unit's link has something to
// read: `serial` or `linkPort`, whichever is not null. A serial port of
// Windows cannot be waited on beside a socket; there the wait is short and
// the link is always called readable, for a read that waits a little.
Readable waitReadable(const DatagramPort &port, const SerialPort *serial,
                      const DatagramPort *linkPort, int waitMs);

}  // namespace qel

#endif
