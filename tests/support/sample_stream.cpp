// SPDX-License-Identifier: MIT
// Writes a deterministic sample telemetry stream: state, target and reply
// frames with some damaged frames and bursts of line noise between them.
// Usage: sample_stream STREAM_FILE MANIFEST_FILE [FRAMES] [SEED]
// The manifest lists every valid frame the stream holds, one per line:
// the offset of its first byte, its kind and its bytes in hex.
#include <stdio.h>
#include <stdlib.h>

#include "telemetry_stream.h"

int main(int argc, char **argv) {
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: %s STREAM_FILE MANIFEST_FILE [FRAMES] [SEED]\n", argv[0]);
    return 2;
  }
  telemetry::StreamOptions options;
  options.frames = argc > 3 ? strtoul(argv[3], nullptr, 0) : 60;
  options.damageRate = 0.08;
  options.noiseRate = 0.2;
  // Sync bytes only where frames start, so that the manifest is exactly what a
  // correct decoder recovers.
  options.noSyncInData = true;
  const uint64_t seed = argc > 4 ? strtoull(argv[4], nullptr, 0) : 0x51E1;
  const telemetry::Stream stream = telemetry::telemetryStream(seed, options);

  FILE *bytes = fopen(argv[1], "wb");
  FILE *manifest = fopen(argv[2], "w");
  if (bytes == nullptr || manifest == nullptr) {
    perror("sample_stream");
    return 1;
  }
  fwrite(stream.bytes.data(), 1, stream.bytes.size(), bytes);
  for (const telemetry::Frame &frame : stream.frames) {
    fprintf(manifest, "%zu %s", frame.offset, telemetry::kindName(frame.kind));
    for (uint8_t b : frame.bytes) {
      fprintf(manifest, " %02X", b);
    }
    fputc('\n', manifest);
  }
  const bool written = fclose(bytes) == 0 && fclose(manifest) == 0;
  if (!written) {
    perror("sample_stream");
    return 1;
  }
  return 0;
}
