// SPDX-License-Identifier: MIT
// Writes a capture of link type 147 for timing the Wireshark dissector: the
// generated telemetry (state, target and reply frames, damaged frames, line
// noise) cut into inbound packets of PACKET bytes, with one outbound command
// frame or network message, built by the library, after every eighth.
// Usage: dissector_capture OUT.pcapng MEGABYTES [PACKET] [SEED]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "capture/pcapng.h"
#include "cli/errors.h"
#include "norvak_qel_common.h"
#include "telemetry_stream.h"

namespace {

constexpr size_t kOutboundEvery = 8;

// A value from low to high, both included.
int16_t between(telemetry::Rng &rng, int low, int high) {
  return static_cast<int16_t>(low +
                              static_cast<int>(rng.below(static_cast<uint32_t>(high - low) + 1)));
}

// One of the host's frames, as the library builds them.
std::vector<uint8_t> hostFrame(telemetry::Rng &rng) {
  std::vector<uint8_t> frame(NORVAK_QEL_FRAME_SIZE);
  switch (rng.below(4)) {
    case 0:
      norvak_qelSetAngle(frame.data(), between(rng, NORVAK_QEL_PITCH_MIN, NORVAK_QEL_PITCH_MAX),
                         between(rng, NORVAK_QEL_YAW_MIN, NORVAK_QEL_YAW_MAX));
      break;
    case 1:
      norvak_qelTurn(frame.data(), between(rng, NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX),
                     between(rng, NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX));
      break;
    case 2:
      norvak_qelZoomUp(frame.data(),
                       static_cast<uint8_t>(between(rng, 0, NORVAK_QEL_ZOOM_SPEED_MAX)));
      break;
    default: {
      std::vector<uint8_t> payload(rng.below(40));
      for (auto &b : payload) {
        b = rng.byte();
      }
      frame.resize(NORVAK_QEL_NET_MESSAGE_SIZE(payload.size()));
      qel_msgNetSendPre(frame.data(), payload.data(), static_cast<uint8_t>(payload.size()));
    }
  }
  return frame;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: %s OUT.pcapng MEGABYTES [PACKET] [SEED]\n", argv[0]);
    return 2;
  }
  const size_t size = static_cast<size_t>(strtod(argv[2], nullptr) * 1e6);
  const size_t packetSize = argc > 3 ? strtoul(argv[3], nullptr, 0) : 1024;
  uint64_t seed = argc > 4 ? strtoull(argv[4], nullptr, 0) : 0x51E1;
  if (packetSize == 0 || packetSize > qel::kMaxDatagram) {
    fprintf(stderr, "dissector_capture: PACKET must be 1 to %zu bytes\n", qel::kMaxDatagram);
    return 2;
  }
  FILE *file = fopen(argv[1], "wb");
  if (file == nullptr) {
    perror("dissector_capture");
    return 1;
  }
  try {
    qel::PcapngWriter writer(file, argv[1]);
    // The telemetry comes in streams of a few thousand frames, one after
    // another, so that a large capture never sits whole in memory.
    telemetry::StreamOptions options;
    options.frames = 4096;
    telemetry::Rng hostRng(seed ^ 0xC0FFEE);
    std::vector<uint8_t> pending;
    size_t taken = 0;  // of pending, already in packets
    size_t written = 0;
    size_t packets = 0;
    uint64_t microseconds = 1700000000000000ULL;
    while (written < size) {
      if (pending.size() - taken < packetSize) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
        taken = 0;
        const telemetry::Stream stream = telemetry::telemetryStream(seed++, options);
        pending.insert(pending.end(), stream.bytes.begin(), stream.bytes.end());
        continue;
      }
      const size_t len = packetSize < size - written ? packetSize : size - written;
      writer.write(microseconds++, qel::Direction::kInbound, pending.data() + taken, len);
      taken += len;
      written += len;
      if (++packets % kOutboundEvery == 0) {
        const std::vector<uint8_t> frame = hostFrame(hostRng);
        writer.write(microseconds++, qel::Direction::kOutbound, frame.data(), frame.size());
      }
    }
  } catch (const qel::IoError &error) {
    fprintf(stderr, "dissector_capture: %s\n", error.message.c_str());
    return 1;
  }
  if (fclose(file) != 0) {
    perror("dissector_capture");
    return 1;
  }
  return 0;
}
