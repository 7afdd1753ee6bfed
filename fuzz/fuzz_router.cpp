// SPDX-License-Identifier: MIT
// qel router's reading of a client's datagram on any bytes: every frame it
// finds lies within the datagram, after the one before, with its sync and
// sum right; the bytes in no frame are counted as stray; and a router given
// the datagram writes to the unit exactly the frames found, each whole, in
// datagram order (all of them with --shared, the standard ones with
// --strict), never reading beyond the datagram.
#include "fuzz_support.h"
#include "norvak_qel_common.h"
#include "router/router.h"
#include "telemetry_stream.h"

namespace {

struct Unit : qel::RouterOutlet {
  std::vector<std::vector<uint8_t>> written;
  void toClients(const std::vector<qel::Peer> &, const uint8_t *, size_t,
                 std::vector<uint8_t> &) override {}
  bool toUnit(const uint8_t *bytes, size_t len, const std::string &) override {
    written.emplace_back(bytes, bytes + len);
    return true;
  }
  void note(const std::string &) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ExactBlock block(data, size);
  const qel::HostDatagram d = qel::readHostDatagram(block.data(), size);
  size_t end = 0;
  size_t framed = 0;
  for (const qel::DatagramFrame &f : d.frames) {
    require(f.offset >= end && f.offset + f.length <= size, "frames overlap or leave the datagram");
    const uint8_t *frame = block.data() + f.offset;
    require(f.length >= 4 && frame[0] == NORVAK_QEL_HOST_SYNC0 && frame[1] == NORVAK_QEL_HOST_SYNC1,
            "a frame lacks its sync");
    if (f.message) {
      require(frame[2] + 4u == f.length, "a message's length byte does not match");
      require(telemetry::sum8(frame + 3, frame[2]) == frame[f.length - 1],
              "a message's sum is wrong");
    } else {
      require(
          f.length == NORVAK_QEL_FRAME_SIZE &&
              telemetry::sum8(frame, NORVAK_QEL_FRAME_SIZE - 1) == frame[NORVAK_QEL_FRAME_SIZE - 1],
          "a command's sum is wrong");
    }
    require(f.message == d.frames.front().message, "a datagram mixes commands and messages");
    end = f.offset + f.length;
    framed += f.length;
  }
  require(framed + d.stray == size, "framed and stray bytes do not add up to the datagram");
  for (const bool strict : {false, true}) {
    qel::RouterSettings settings;
    settings.shared = true;
    settings.strict = strict;
    Unit unit;
    qel::Router router(settings, unit);
    qel::Peer peer;
    peer.address[0] = 127;
    router.fromClient(peer, block.data(), size, 0);
    size_t next = 0;
    for (const qel::DatagramFrame &f : d.frames) {
      if (strict && !f.standard) {
        continue;
      }
      require(next < unit.written.size(), "a frame found did not reach the unit");
      const std::vector<uint8_t> &w = unit.written[next++];
      require(w.size() == f.length && memcmp(w.data(), block.data() + f.offset, f.length) == 0,
              "the unit got other bytes than the frame found");
    }
    require(next == unit.written.size(), "the unit got more than the frames found");
    const qel::ClientCounts &counts = router.clients().front().counts;
    require(counts.commandsIn + counts.refused == d.frames.size(), "the counts do not add up");
  }
  return 0;
}
