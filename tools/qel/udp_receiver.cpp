// SPDX-License-Identifier: MIT
#include "udp_receiver.h"

#include <errno.h>
#include <string.h>

#include "errors.h"
#include "serial_port.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace qel {

namespace {

#if defined(_WIN32)
IoError socketError(const std::string &name, const char *what) {
  SetLastError(static_cast<DWORD>(WSAGetLastError()));
  return ioError(name, what);
}
void closeSocket(uintptr_t s) { closesocket(static_cast<SOCKET>(s)); }
#else
IoError socketError(const std::string &name, const char *what) { return ioError(name, what); }
void closeSocket(int s) { close(s); }
#endif

}  // namespace

UdpReceiver::UdpReceiver(const std::string &address, int port)
    : name_("udp " + address + ":" + std::to_string(port)) {
#if defined(_WIN32)
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    throw socketError(name_, "cannot start Winsock");
  }
#endif
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    throw UsageError{"--udp address '" + address + "' is not an IPv4 address"};
  }
  const auto s = socket(AF_INET, SOCK_DGRAM, 0);
#if defined(_WIN32)
  if (s == INVALID_SOCKET) {
#else
  if (s < 0) {
#endif
    throw socketError(name_, "cannot create a socket");
  }
  socket_ = s;
  if (bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
    const IoError error = socketError(name_, "cannot bind");
    closeSocket(socket_);
    throw error;
  }
}

UdpReceiver::~UdpReceiver() {
  closeSocket(socket_);
#if defined(_WIN32)
  WSACleanup();
#endif
}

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
