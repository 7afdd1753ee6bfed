// SPDX-License-Identifier: MIT
#include "datagram_port.h"

#include <string.h>

#include <algorithm>

#include "cli/arguments.h"
#include "cli/errors.h"
#include "serial_port.h"
#include "socket_system.h"

#if !defined(_WIN32)
#include <arpa/inet.h>
#include <fcntl.h>
#endif

namespace qel {
namespace {

#if defined(_WIN32)
using Length = int;
// Windows reads only this long from a serial port between looks at the
// sockets, so that a client's command waits at most this much.
constexpr int kWindowsSerialSliceMs = 5;
#else
using Length = socklen_t;
#endif

// Reduces a socket address to a Peer, folding an IPv4-mapped IPv6 address to plain IPv4 so that a
// client compares equal whichever socket family saw it. Address bytes it does not fill stay zero,
// which operator== relies on.
Peer peerOf(const sockaddr_storage &from) {
  Peer peer;
  if (from.ss_family == AF_INET6) {
    const auto &six = reinterpret_cast<const sockaddr_in6 &>(from);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&six.sin6_addr);
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(bytes, kMapped, sizeof kMapped) == 0) {
      memcpy(peer.address, bytes + 12, 4);
    } else {
      peer.v6 = true;
      memcpy(peer.address, bytes, 16);
    }
    peer.port = ntohs(six.sin6_port);
  } else {
    const auto &four = reinterpret_cast<const sockaddr_in &>(from);
    memcpy(peer.address, &four.sin_addr, 4);
    peer.port = ntohs(four.sin_port);
  }
  return peer;
}

// The peer as the socket's family addresses it: an IPv4 peer of an IPv6
// socket as a mapped address.
Length addressOf(const Peer &peer, int family, sockaddr_storage &to) {
  // Clearing first supplies the ten zero bytes of a mapped address and leaves the IPv6 flow and
  // scope fields at zero.
  memset(&to, 0, sizeof to);
  if (family == AF_INET6) {
    auto &six = reinterpret_cast<sockaddr_in6 &>(to);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(peer.port);
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&six.sin6_addr);
    if (peer.v6) {
      memcpy(bytes, peer.address, 16);
    } else {
      bytes[10] = 0xFF;
      bytes[11] = 0xFF;
      memcpy(bytes + 12, peer.address, 4);
    }
    return sizeof six;
  }
  auto &four = reinterpret_cast<sockaddr_in &>(to);
  four.sin_family = AF_INET;
  four.sin_port = htons(peer.port);
  memcpy(&four.sin_addr, peer.address, 4);
  return sizeof four;
}

// Asks the bound socket itself, since a host name may resolve to either family.
int familyOf(UdpSocket::Handle handle) {
  sockaddr_storage local{};
  Length length = sizeof local;
  getsockname(handle, reinterpret_cast<sockaddr *>(&local), &length);
  return local.ss_family;
}

}  // namespace

Peer resolvePeer(const Endpoint &endpoint) {
  const Resolved resolved(endpoint, false);
  sockaddr_storage address{};
  // The resolver's entry is only as long as its own family needs, so the copy takes that length,
  // capped at the storage.
  memcpy(&address, resolved.list->ai_addr,
         std::min(sizeof address, static_cast<size_t>(resolved.list->ai_addrlen)));
  return peerOf(address);
}

Peer parseGroup(const std::string &option, const std::string &text) {
  const UsageError notAGroup{option + " '" + text +
                             "': the group is an IPv4 multicast address (224.0.0.0 to "
                             "239.255.255.255) and a port, GROUP:PORT (239.255.42.1:5001)"};
  // Without a colon it would be read as a port of the default address.
  if (text.find(':') == std::string::npos) {
    throw notAGroup;
  }
  const Endpoint endpoint = parseEndpoint(option, text);
  Peer group;
  group.port = static_cast<uint16_t>(endpoint.port);
  // 224.0.0.0/4: the first four bits are 1110.
  if (inet_pton(AF_INET, endpoint.host.c_str(), group.address) != 1 ||
      (group.address[0] & 0xF0) != 0xE0) {
    // inet_pton resolves no names, so a host name ends here as well as an address outside the
    // range: 239 is 0xEF and its top half is 0xE0, while 240 is 0xF0 and fails.
    throw notAGroup;
  }
  return group;
}

bool Peer::operator==(const Peer &other) const {
  // Comparing all 16 bytes works for IPv4 too, as long as the 12 unused ones are zero in both
  // peers.
  return v6 == other.v6 && port == other.port && memcmp(address, other.address, 16) == 0;
}

std::string Peer::text() const {
  char buffer[64] = {};
  if (v6) {
    inet_ntop(AF_INET6, address, buffer, sizeof buffer);
    return "[" + std::string(buffer) + "]:" + std::to_string(port);
  }
  inet_ntop(AF_INET, address, buffer, sizeof buffer);
  return std::string(buffer) + ":" + std::to_string(port);
}

bool Network::contains(const Peer &peer) const {
  // An IPv4 client of an IPv6 socket arrives here as IPv4, so it is matched by IPv4 networks and
  // not by IPv6 ones.
  if (peer.v6 != v6) {
    return false;
  }
  const int whole = prefix / 8;
  if (memcmp(address, peer.address, static_cast<size_t>(whole)) != 0) {
    return false;
  }
  const int rest = prefix % 8;
  const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  // Testing rest first matters for a full IPv6 prefix: at /128, whole is 16, one past the end of
  // the address.
  return rest == 0 || ((address[whole] ^ peer.address[whole]) & mask) == 0;
}

Network parseNetwork(const std::string &option, const std::string &text) {
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  Network network;
  // A colon occurs only in IPv6 literals, so it picks the family and with it the largest prefix.
  network.v6 = address.find(':') != std::string::npos;
  if (inet_pton(network.v6 ? AF_INET6 : AF_INET, address.c_str(), network.address) != 1) {
    throw UsageError{option + " '" + text +
                     "': the address is an IPv4 or IPv6 literal, optionally followed by "
                     "/PREFIX (192.168.1.0/24, ::1)"};
  }
  const int most = network.v6 ? 128 : 32;
  network.prefix =
      slash == std::string::npos
          ? most
          : static_cast<int>(parseNumber(option + " prefix", text.substr(slash + 1), {0, most}));
  // Bits past the prefix say nothing; clearing them lets contains() compare
  // whole bytes.
  for (int bit = network.prefix; bit < most; ++bit) {
    network.address[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  }
  return network;
}

DatagramPort::DatagramPort(const Endpoint &at)
    : socket_(at, true), family_(familyOf(socket_.handle())) {
#if defined(_WIN32)
  u_long on = 1;
  // FIONBIO is an unsigned constant for a signed parameter.
  ioctlsocket(static_cast<SOCKET>(socket_.handle()), static_cast<long>(FIONBIO), &on);
#else
  // Adds to the flags already set. Without it a read could block even after poll reported the
  // socket readable, because the system may still drop that datagram.
  fcntl(socket_.handle(), F_SETFL, fcntl(socket_.handle(), F_GETFL) | O_NONBLOCK);
#endif
}

std::optional<size_t> DatagramPort::receive(uint8_t *buffer, size_t size, Peer &from) {
  // Storage large enough for either family; length goes in as its size and comes back as the
  // address's own.
  sockaddr_storage address{};
  Length length = sizeof address;
  const std::optional<size_t> got =
      receiveWaiting(socket_, buffer, size, reinterpret_cast<sockaddr *>(&address), &length);
  if (got) {
    // The caller's peer changes only when a datagram came.
    from = peerOf(address);
  }
  return got;
}

bool DatagramPort::sendTo(const Peer &to, const uint8_t *bytes, size_t len) {
  sockaddr_storage address{};
  const Length length = addressOf(to, family_, address);
#if defined(_WIN32)
  const int sent =
      sendto(static_cast<SOCKET>(socket_.handle()), reinterpret_cast<const char *>(bytes),
             static_cast<int>(len), 0, reinterpret_cast<const sockaddr *>(&address), length);
  return sent != SOCKET_ERROR && static_cast<size_t>(sent) == len;
#else
  const ssize_t sent = sendto(socket_.handle(), bytes, len, MSG_DONTWAIT,
                              reinterpret_cast<const sockaddr *>(&address), length);
  // The sign is tested before the cast, which would turn -1 into a huge count.
  return sent >= 0 && static_cast<size_t>(sent) == len;
#endif
}

// The caller sizes `taken` to match `to` and fills it with nonzero values beforehand: the Linux
// branch writes only the entries that failed, the other branch writes each one.
void DatagramPort::sendToEach(const std::vector<Peer> &to, const uint8_t *bytes, size_t len,
                              std::vector<uint8_t> &taken) {
#if defined(__linux__)
  // Up to this many datagrams a call.
  constexpr size_t kBatch = 64;
  sockaddr_storage addresses[kBatch];
  mmsghdr messages[kBatch];
  // One piece serves every message of the batch, since all peers get the same bytes. The cast is
  // needed because iovec has no const form; sending only reads them.
  iovec piece = {const_cast<uint8_t *>(bytes), len};
  for (size_t first = 0; first < to.size();) {
    // With nothing refused, 150 peers go out as 64, 64 and 22.
    const size_t count = std::min(kBatch, to.size() - first);
    for (size_t i = 0; i < count; ++i) {
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &addresses[i];
      // The message points into addresses[i], so each needs a slot of its own that lasts until the
      // call.
      messages[i].msg_hdr.msg_namelen = addressOf(to[first + i], family_, addresses[i]);
      messages[i].msg_hdr.msg_iov = &piece;
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent =
        sendmmsg(socket_.handle(), messages, static_cast<unsigned>(count), MSG_DONTWAIT);
    // The call stops at the first datagram the system did not take; that
    // one is lost and the rest go on.
    const size_t done = sent < 0 ? 0 : static_cast<size_t>(sent);
    if (done < count) {
      taken[first + done] = 0;
    }
    // Steps past the refused datagram. If 3 of 10 were sent, taken[3] becomes 0 and the next batch
    // starts at 4. An error on the very first counts as 0 sent and still advances by one, so the
    // loop ends.
    first += done == count ? count : done + 1;
  }
#else
  for (size_t i = 0; i < to.size(); ++i) {
    taken[i] = sendTo(to[i], bytes, len) ? 1 : 0;
  }
#endif
}

bool DatagramPort::sendToGroups() {
  if (family_ != AF_INET) {
    return false;
  }
  sockaddr_in local{};
  Length length = sizeof local;
  getsockname(socket_.handle(), reinterpret_cast<sockaddr *>(&local), &length);
  // Winsock takes the same values as POSIX here, through char pointers:
  // an in_addr for the interface and an int-sized count and switch.
  const int ttl = 1;
  const int loop = 1;
  // The first option refused throws, and those set before it stay set.
  const auto set = [&](int option, const void *value, size_t size) {
    if (setsockopt(socket_.handle(), IPPROTO_IP, option, static_cast<const char *>(value),
                   static_cast<Length>(size)) != 0) {
      throw socketError(name(), "cannot send to multicast groups");
    }
  };
  set(IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
  set(IP_MULTICAST_TTL, &ttl, sizeof ttl);
  set(IP_MULTICAST_LOOP, &loop, sizeof loop);
  return true;
}

Readable waitReadable(const DatagramPort &port, const SerialPort *serial,
                      const DatagramPort *linkPort, int waitMs) {
  Readable readable;
#if defined(_WIN32)
  const auto s = static_cast<SOCKET>(port.handle());
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  if (linkPort != nullptr) {
    FD_SET(static_cast<SOCKET>(linkPort->handle()), &set);
  }
  // With a serial link a wait of 100 ms becomes 5 ms, so callers must expect an early return with
  // nothing on the port.
  const int ms = serial != nullptr ? std::min(waitMs, kWindowsSerialSliceMs) : waitMs;
  timeval wait = {0, ms * 1000};
  // After a timeout or an error the set is not consulted, and both sockets count as having
  // nothing.
  if (select(0, &set, nullptr, nullptr, &wait) > 0) {
    readable.port = FD_ISSET(s, &set) != 0;
    readable.link = linkPort != nullptr && FD_ISSET(static_cast<SOCKET>(linkPort->handle()), &set);
  }
  readable.link = readable.link || serial != nullptr;
#else
  // poll skips an entry whose descriptor is negative, so -1 serves when there is no link.
  pollfd fds[2] = {{port.handle(), POLLIN, 0}, {-1, POLLIN, 0}};
  fds[1].fd = serial != nullptr     ? serial->descriptor()
              : linkPort != nullptr ? linkPort->handle()
                                    : -1;
  // A timeout gives 0 and a signal gives -1; either way both flags stay false and the caller can
  // look at interrupted().
  if (poll(fds, 2, waitMs) > 0) {
    readable.port = (fds[0].revents & POLLIN) != 0;
    // A line that hung up is readable too: its read says it was lost.
    readable.link = fds[1].revents != 0;
  }
#endif
  return readable;
}

}  // namespace qel
