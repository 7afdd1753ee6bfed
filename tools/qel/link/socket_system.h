// SPDX-License-Identifier: MIT
// What the UDP sources of qel share: the system's socket headers, an
// endpoint resolved to addresses, and the calls that differ between POSIX
// and Winsock.
#ifndef QEL_LINK_SOCKET_SYSTEM_H
#define QEL_LINK_SOCKET_SYSTEM_H

#include <errno.h>

#include <optional>
#include <string>

#include "system_error.h"
#include "udp_endpoint.h"
#include "udp_socket.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qel {

// The addresses of an endpoint, `passive` for binding; throws UsageError for
// a name that does not resolve.
struct Resolved {
  Resolved(const Endpoint &endpoint, bool passive);
  ~Resolved();
  Resolved(const Resolved &) = delete;
  Resolved &operator=(const Resolved &) = delete;
  addrinfo *list = nullptr;
};

#if defined(_WIN32)
inline IoError socketError(const std::string &name, const char *what) {
  SetLastError(static_cast<DWORD>(WSAGetLastError()));
  return systemError(name, what);
}
inline void closeSocket(uintptr_t s) { closesocket(static_cast<SOCKET>(s)); }
inline bool validSocket(SOCKET s) { return s != INVALID_SOCKET; }
#else
inline IoError socketError(const std::string &name, const char *what) {
  return systemError(name, what);
}
inline void closeSocket(int s) { close(s); }
inline bool validSocket(int s) { return s >= 0; }
#endif

// The datagram waiting on `socket`, at most `size` bytes (a longer one
// arrives cut), its sender written to `from` unless that is null: nullopt
// when none waits, or when a datagram sent earlier came back refused, which
// the next read may get past. Other failures throw IoError.
std::optional<size_t> receiveWaiting(const UdpSocket &socket, uint8_t *buffer, size_t size,
                                     sockaddr *from, socklen_t *fromLength);

// receiveWaiting once the next datagram on `socket` came within `waitMs`:
// 0 when none came, or none could be read.
size_t receiveWithin(const UdpSocket &socket, uint8_t *buffer, size_t size, int waitMs,
                     sockaddr *from, socklen_t *fromLength);

}  // namespace qel

#endif
