// SPDX-License-Identifier: MIT
// A capture file of either form, told apart by its first bytes: pcapng,
// whose packets carry time and direction, or raw bytes from the unit.
#ifndef QEL_CAPTURE_FILE_H
#define QEL_CAPTURE_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "pcapng.h"

namespace qel {

class CaptureInput {
 public:
  // Reads the first bytes of `file` to tell the form; throws IoError.
  CaptureInput(FILE *file, std::string name);
  bool pcapng() const { return reader_ != nullptr; }
  // The next piece: a packet of a pcapng, or up to 64 KiB of a raw file
  // (inbound, at time 0); false at the end. Throws IoError.
  bool next(Packet &packet);

 private:
  size_t read(uint8_t *bytes, size_t len);

  FILE *file_;
  std::string name_;
  std::vector<uint8_t> first_;  // read to tell the form, not yet handed out
  size_t firstAt_ = 0;
  std::unique_ptr<PcapngReader> reader_;
};

// The inbound packets of the capture at `path` (a raw file's bytes as one
// packet), with `bothWays` a pcapng's outbound packets too, in their place;
// refusing a capture with no such bytes. Throws IoError.
struct LoadedCapture {
  bool pcapng = false;
  std::vector<Packet> packets;
  size_t bytes = 0;
};
LoadedCapture loadCapture(const std::string &path, bool bothWays = false);

// A piece of a capture and when it is due, in seconds from the start of a
// round.
struct Timed {
  double due;
  const uint8_t *bytes;
  size_t len;
  Direction direction = Direction::kInbound;
};

// The packets at their recorded times, from the first.
std::vector<Timed> byTimestamps(const LoadedCapture &capture);
// How long a round of byTimestamps() lasts, so that the next keeps the pace:
// the span of the timestamps and one packet interval, their mean; the bytes
// at `rate` bytes per second for a capture whose packets share one time.
double timedPass(const LoadedCapture &capture, double rate);
// Pieces due when their first byte is at `rate` bytes per second: a
// pcapng's packets, or a raw capture cut into `chunk` bytes.
std::vector<Timed> byRate(const LoadedCapture &capture, double rate, size_t chunk);

}  // namespace qel

#endif
