// SPDX-License-Identifier: MIT
#include "udp_receiver.h"

#include "socket_system.h"

namespace qel {

std::optional<size_t> UdpReceiver::readSome(uint8_t *buffer, size_t size, int waitMs) {
  const std::string &name = socket_.name();
  waitMs = waitMs < 0 ? 0 : waitMs > kReadWaitMs ? kReadWaitMs : waitMs;
#if defined(_WIN32)
  const auto s = static_cast<SOCKET>(socket_.handle());
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait = {0, waitMs * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &wait);
  if (ready == SOCKET_ERROR) {
    throw socketError(name, "cannot read");
  }
  if (ready == 0) {
    return 0;
  }
  const int got = recv(s, reinterpret_cast<char *>(buffer), static_cast<int>(size), 0);
  // A datagram longer than the buffer arrives cut; the callers' buffers
  // take the largest whole.
  if (got == SOCKET_ERROR && WSAGetLastError() != WSAEMSGSIZE) {
    throw socketError(name, "cannot read");
  }
  return got == SOCKET_ERROR ? size : static_cast<size_t>(got);
#else
  pollfd p = {socket_.handle(), POLLIN, 0};
  const int ready = poll(&p, 1, waitMs);
  if (ready < 0 && errno != EINTR) {
    throw socketError(name, "cannot read");
  }
  if (ready <= 0) {
    return 0;
  }
  const ssize_t got = recv(socket_.handle(), buffer, size, 0);
  if (got < 0) {
    if (errno == EINTR) {
      return 0;
    }
    throw socketError(name, "cannot read");
  }
  return static_cast<size_t>(got);
#endif
}

}  // namespace qel
