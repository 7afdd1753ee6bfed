// SPDX-License-Identifier: MIT
#include "capture_file.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "cli/errors.h"
#include "cli/output.h"
#include "link/serial_port.h"

namespace qel {
namespace {

// Reads a capture of either form as a run of Packets and lays a loaded one out as pieces with due
// times. CaptureInput looks at the first bytes to tell the form, and its read() hands them out
// again, so neither form loses them. loadCapture() gathers the packets and refuses a capture
// without bytes, which is why byTimestamps() and timedPass() can take the first packet unchecked.
// The pieces point into the LoadedCapture, which must outlive them with its packets unchanged.
constexpr size_t kRawPiece = 1 << 16;

}  // namespace

CaptureInput::CaptureInput(FILE *file, std::string name) : file_(file), name_(std::move(name)) {
  first_.resize(4);
  size_t got = 0;
  while (got < first_.size()) {
    const size_t n = fread(first_.data() + got, 1, first_.size() - got, file_);
    if (n == 0) {
      break;
    }
    got += n;
  }
  if (ferror(file_)) {
    throw ioError(name_, "cannot read");
  }
  // A file of fewer than four bytes keeps just what was read; otherwise read() would hand out the
  // zeros that pad the buffer.
  first_.resize(got);
  if (isPcapng(first_.data(), first_.size())) {
    // The callback holds `this`, so the object must stay where it was built for as long as the
    // reader is used.
    reader_ = std::make_unique<PcapngReader>(
        name_, [this](uint8_t *bytes, size_t len) { return read(bytes, len); });
  }
}

size_t CaptureInput::read(uint8_t *bytes, size_t len) {
  // The first bytes go out alone, even when `len` asks for more, so a raw file's first piece has
  // at most four bytes.
  if (firstAt_ < first_.size()) {
    const size_t n = std::min(len, first_.size() - firstAt_);
    memcpy(bytes, first_.data() + firstAt_, n);
    firstAt_ += n;
    return n;
  }
  const size_t n = fread(bytes, 1, len, file_);
  if (n == 0 && ferror(file_)) {
    throw ioError(name_, "cannot read");
  }
  return n;
}

bool CaptureInput::next(Packet &packet) {
  if (reader_) {
    return reader_->next(packet);
  }
  packet.micros = 0;
  packet.direction = Direction::kInbound;
  packet.data.resize(kRawPiece);
  // The buffer has its full size for the read and is then cut to what came; nothing left means the
  // end.
  packet.data.resize(read(packet.data.data(), packet.data.size()));
  return !packet.data.empty();
}

LoadedCapture loadCapture(const std::string &path, bool bothWays) {
  // - is standard input, as decode reads it; the capture is read whole
  // before it is played.
  const bool standardInput = path == "-";
  const std::string name = standardInput ? "standard input" : path;
  if (standardInput) {
    binaryStandardInput();
  }
  // The empty deleter keeps standard input open when `file` goes out of scope.
  const FilePointer file =
      standardInput ? FilePointer(stdin, [](FILE *) { return 0; }) : openFile(path, "rb");
  CaptureInput input(file.get(), name);
  LoadedCapture capture;
  capture.pcapng = input.pcapng();
  Packet packet;
  while (input.next(packet)) {
    if ((packet.direction != Direction::kInbound && !bothWays) || packet.data.empty()) {
      continue;
    }
    capture.bytes += packet.data.size();
    // Raw pieces are joined into one packet, so that byRate() cuts even chunks across the borders
    // of the reads.
    if (!capture.pcapng && !capture.packets.empty()) {
      std::vector<uint8_t> &all = capture.packets.back().data;
      all.insert(all.end(), packet.data.begin(), packet.data.end());
    } else {
      capture.packets.push_back(packet);
    }
  }
  if (capture.bytes == 0) {
    throw IoError{name +
                  (!capture.pcapng ? ": the capture is empty"
                   : bothWays      ? ": the capture has no bytes either way"
                                   : ": the capture has no inbound bytes") +
                  "; there is nothing to play"};
  }
  return capture;
}

std::vector<Timed> byTimestamps(const LoadedCapture &capture) {
  std::vector<Timed> pieces;
  const uint64_t first = capture.packets.front().micros;
  for (const Packet &packet : capture.packets) {
    // A packet stamped earlier than the first is due at 0, as the unsigned subtraction would wrap.
    // File order is kept, so due times can step back.
    const double due = packet.micros > first ? static_cast<double>(packet.micros - first) / 1e6 : 0;
    pieces.push_back({due, packet.data.data(), packet.data.size(), packet.direction});
  }
  return pieces;
}

double timedPass(const LoadedCapture &capture, double rate) {
  const uint64_t first = capture.packets.front().micros;
  // The latest time is searched for, since the last packet in the file need not carry it.
  const uint64_t last =
      std::max_element(capture.packets.begin(), capture.packets.end(),
                       [](const Packet &a, const Packet &b) { return a.micros < b.micros; })
          ->micros;
  const double span = last > first ? static_cast<double>(last - first) / 1e6 : 0;
  // A single packet ends here too, which keeps the division below from dividing by zero.
  if (span == 0) {
    return static_cast<double>(capture.bytes) / rate;
  }
  // Five packets over 2 seconds lie 0.5 apart on average, so the round lasts 2.5 seconds.
  return span + span / static_cast<double>(capture.packets.size() - 1);
}

std::vector<Timed> byRate(const LoadedCapture &capture, double rate, size_t chunk) {
  std::vector<Timed> pieces;
  unsigned long long before = 0;
  for (const Packet &packet : capture.packets) {
    // A pcapng packet is one step and goes out whole. For a raw capture `chunk` must be above 0,
    // or the loop would not advance.
    const size_t step = capture.pcapng ? packet.data.size() : chunk;
    for (size_t at = 0; at < packet.data.size(); at += step) {
      const size_t len = std::min(step, packet.data.size() - at);
      // At 1000 bytes per second, chunks of 64 are due at 0, 0.064 and 0.128 seconds.
      pieces.push_back(
          {static_cast<double>(before) / rate, packet.data.data() + at, len, packet.direction});
      before += len;
    }
  }
  return pieces;
}

}  // namespace qel
