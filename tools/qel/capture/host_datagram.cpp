// SPDX-License-Identifier: MIT
#include "host_datagram.h"

#include <utility>

#include "norvak_qel_common.h"

namespace qel {
namespace {

constexpr size_t kCommandBytes = NORVAK_QEL_FRAME_SIZE;
// Sync pair, length byte and sum around a network message's payload; all
// but the one sum byte come before it.
constexpr size_t kMessageFraming = NORVAK_QEL_NET_MESSAGE_SIZE(0);
constexpr size_t kPayloadAt = kMessageFraming - 1;

struct Reading {
  HostDatagram datagram;
  size_t framed = 0;
};

// Departures that make 16 bytes no command frame at all.
constexpr uint32_t kUnframed = NORVAK_QEL_DEPARTS_SYNC | NORVAK_QEL_DEPARTS_CHECKSUM;

Reading readAs(unsigned kind, const uint8_t *bytes, size_t len) {
  Reading reading;
  reading.datagram.kind = kind;
  norvak_qel_stream stream;
  norvak_qelStreamInit(&stream, kind);
  norvak_qel_frame frame;
  size_t at = 0;
  do {
    at += norvak_qelStreamFeed(&stream, bytes + at, len - at, &frame);
    if (frame.length == 0) {
      break;
    }
    DatagramFrame found;
    found.offset = static_cast<size_t>(frame.offset);
    found.length = frame.length;
    found.message = kind == NORVAK_QEL_STREAM_NET_MESSAGE;
    const uint8_t *command = found.message ? carriedCommand(frame.data, frame.length) : frame.data;
    if (command != nullptr) {
      found.standard = norvak_qelCommandDescribe(command, &found.command) == 1;
      found.described = (found.command.departures & kUnframed) == 0;
    }
    reading.framed += found.length;
    reading.datagram.frames.push_back(found);
  } while (at < len);
  norvak_qel_host_counts counts;
  norvak_qelStreamHostCounts(&stream, &counts);
  reading.datagram.bad = counts.bad_commands + counts.bad_net_messages + counts.long_net_messages;
  reading.datagram.stray = len - reading.framed;
  return reading;
}

}  // namespace

MessagePayload messagePayload(const uint8_t *message, size_t length) {
  MessagePayload payload;
  payload.data = message + kPayloadAt;
  payload.length = length - kMessageFraming;
  return payload;
}

const uint8_t *carriedCommand(const uint8_t *message, size_t length) {
  if (length != kCommandBytes + kMessageFraming) {
    return nullptr;
  }
  const uint8_t *const carried = messagePayload(message, length).data;
  norvak_qel_command command;
  norvak_qelCommandDescribe(carried, &command);
  return (command.departures & kUnframed) == 0 ? carried : nullptr;
}

HostDatagram readHostDatagram(const uint8_t *bytes, size_t len) {
  Reading commands = readAs(NORVAK_QEL_STREAM_COMMAND, bytes, len);
  if (commands.framed == len) {
    return std::move(commands.datagram);
  }
  Reading messages = readAs(NORVAK_QEL_STREAM_NET_MESSAGE, bytes, len);
  // With nothing framed either way, a damaged message is what the bytes
  // were meant as when only the message stream saw one complete.
  const bool asMessages =
      messages.framed > commands.framed ||
      (messages.framed == commands.framed && messages.datagram.bad > commands.datagram.bad);
  return std::move(asMessages ? messages.datagram : commands.datagram);
}

}  // namespace qel
