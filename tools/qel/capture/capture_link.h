// SPDX-License-Identifier: MIT
// Captures as links: a file read whole, as fast as it goes (what qel decode
// reads), or played at its recorded pace (what qel monitor watches).
#ifndef QEL_CAPTURE_LINK_H
#define QEL_CAPTURE_LINK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_file.h"
#include "cli/output.h"
#include "hex_input.h"
#include "link/link.h"

namespace qel {

// The inbound bytes of a capture file, in reads of at most one packet each:
// a pcapng's packets, with their times, or a raw file's bytes, or with
// `hexText` the bytes of its hex text. With `bothWays` a pcapng's outbound
// packets are read too, in their place. The end of the file ends the link.
class CaptureReader : public Link {
 public:
  // Opens `path`, - being standard input; throws IoError.
  CaptureReader(const std::string &path, bool hexText, bool bothWays = false);

  const std::string &name() const override { return name_; }
  // A fault of the file throws IoError once every byte before it was read.
  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs = kReadWaitMs) override;
  // The recorded time of the packet the last read came from.
  uint64_t readTime() const override { return micros_; }
  bool timed() const override { return pcapng(); }
  bool pcapng() const { return input_ && input_->pcapng(); }
  // The direction of the packet the last read came from; a raw file's and
  // hex text's bytes are inbound.
  Direction readDirection() const { return direction_; }

  // The file read, and how much of it: what a progress line needs.
  FILE *file() const { return file_; }
  unsigned long long consumed() const { return consumed_; }

 private:
  // Refills pending_ from the file; false at its end.
  bool fill();

  std::string name_;
  FilePointer owned_{nullptr, fclose};
  FILE *file_ = nullptr;
  std::unique_ptr<CaptureInput> input_;
  std::unique_ptr<HexText> hex_;
  std::vector<uint8_t> text_;
  Bytes pending_;
  size_t at_ = 0;
  std::optional<std::string> fault_;
  bool ended_ = false;
  bool bothWays_ = false;
  Direction direction_ = Direction::kInbound;
  uint64_t micros_ = 0;
  unsigned long long consumed_ = 0;
};

// A capture played at its recorded pace: a pcapng at its timestamps, both
// directions, raw bytes at `rate` bytes per second in pieces as a serial
// read would bring them. Its end ends the link, which is no loss.
class CapturePlayer : public Link {
 public:
  CapturePlayer(const std::string &path, double rate);  // throws IoError

  const std::string &name() const override { return name_; }
  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs = kReadWaitMs) override;
  // The direction of the packet the last read came from; a raw file's
  // bytes are inbound.
  Direction readDirection() const { return direction_; }

 private:
  using Clock = std::chrono::steady_clock;

  std::string name_;
  LoadedCapture capture_;
  std::vector<Timed> pieces_;
  Clock::time_point start_;
  size_t next_ = 0;
  size_t at_ = 0;
  Direction direction_ = Direction::kInbound;
};

}  // namespace qel

#endif
