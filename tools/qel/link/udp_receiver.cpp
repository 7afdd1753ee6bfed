// SPDX-License-Identifier: MIT
#include "udp_receiver.h"

#include "socket_system.h"

namespace qel {

std::optional<size_t> UdpReceiver::readSome(uint8_t *buffer, size_t size, int waitMs) {
  return receiveWithin(socket_, buffer, size, waitMs, nullptr, nullptr);
}

}  // namespace qel
