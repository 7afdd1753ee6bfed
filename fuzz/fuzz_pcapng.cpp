// SPDX-License-Identifier: MIT
// qel's pcapng reader on any bytes: it either reads packets or stops with a
// message naming a block's offset, never crashes, reads no byte it was not
// given and allocates no more than the input holds. Whatever it read is
// written again by qel's writer and must read back the same.
#include <string.h>

#include <string>

#include "capture/pcapng.h"
#include "cli/errors.h"
#include "fuzz_support.h"

namespace {

// Reads from a heap block of exactly the input's size.
std::vector<qel::Packet> readAll(const uint8_t *data, size_t size, std::string *error) {
  size_t at = 0;
  qel::PcapngReader reader("fuzz", [&](uint8_t *out, size_t len) {
    const size_t n = std::min(len, size - at);
    if (n > 0) {
      memcpy(out, data + at, n);
    }
    at += n;
    return n;
  });
  std::vector<qel::Packet> packets;
  size_t held = 0;
  try {
    qel::Packet packet;
    while (reader.next(packet)) {
      held += packet.data.size();
      require(held <= size, "packets hold more bytes than the input");
      packets.push_back(packet);
    }
  } catch (const qel::IoError &e) {
    require(e.message.rfind("fuzz: block at offset ", 0) == 0, "message names no offset");
    *error = e.message;
  }
  return packets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ExactBlock input(data, size);
  std::string error;
  const std::vector<qel::Packet> packets = readAll(input.data(), size, &error);
  char *written = nullptr;
  size_t writtenSize = 0;
  FILE *file = open_memstream(&written, &writtenSize);
  require(file != nullptr, "open_memstream");
  {
    qel::PcapngWriter writer(file, "copy");
    for (const qel::Packet &packet : packets) {
      writer.write(packet);
    }
  }
  fclose(file);
  std::string again;
  const std::vector<qel::Packet> copy =
      readAll(reinterpret_cast<const uint8_t *>(written), writtenSize, &again);
  free(written);
  require(again.empty(), "the writer's copy does not read");
  require(copy.size() == packets.size(), "the copy's packet count");
  for (size_t i = 0; i < copy.size(); ++i) {
    require(copy[i].micros == packets[i].micros && copy[i].direction == packets[i].direction &&
                copy[i].data == packets[i].data,
            "the copy's packets");
  }
  return 0;
}
