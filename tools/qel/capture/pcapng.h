// SPDX-License-Identifier: MIT
// Captures with time and direction: the project's pcapng (docs/captures.md),
// one interface of link type 147 (LINKTYPE_USER0), microsecond timestamps,
// one enhanced packet block per UDP datagram or gathered serial reads, and
// its direction in epb_flags.
#ifndef QEL_PCAPNG_H
#define QEL_PCAPNG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace qel {

constexpr uint32_t kPcapngLinkType = 147;
// The largest UDP payload over IPv4; a datagram is kept whole up to it.
constexpr size_t kMaxDatagram = 65507;

enum class Direction { kInbound, kOutbound };  // inbound: from the unit

struct Packet {
  uint64_t micros = 0;  // since the epoch
  Direction direction = Direction::kInbound;
  std::vector<uint8_t> data;
};

// Whether `bytes` begin with pcapng's block type 0x0A0D0D0A.
bool isPcapng(const uint8_t *bytes, size_t len);

// Whether a file of this name is written as pcapng: it ends in .pcapng.
bool namesPcapng(const std::string &path);

// Writes the section header and the interface at once, then a packet per
// write(), each flushed so that what was recorded survives however the
// recording ends. Throws IoError naming `name`.
class PcapngWriter {
 public:
  PcapngWriter(FILE *file, std::string name);
  void write(const Packet &packet) {
    write(packet.micros, packet.direction, packet.data.data(), packet.data.size());
  }
  // A `comment`, when not empty, goes into the packet's opt_comment: who sent
  // a command, for one.
  void write(uint64_t micros, Direction direction, const uint8_t *bytes, size_t len,
             const std::string &comment = {});

 private:
  void put(const std::vector<uint8_t> &block);

  FILE *file_;
  std::string name_;
};

// Reads the packets of a pcapng from `source`, which fills a buffer and
// returns the count, 0 at the end (it may throw IoError). A truncated or
// corrupt capture, or one of another link type, throws IoError naming
// `name`, the offset of the block at fault and what was wrong with it.
class PcapngReader {
 public:
  using Source = std::function<size_t(uint8_t *, size_t)>;

  PcapngReader(std::string name, Source source);
  // The next packet; false at the end of the capture.
  bool next(Packet &packet);

 private:
  struct Block {
    uint32_t type;
    std::vector<uint8_t> body;  // between the lengths
  };

  bool readBlock(Block &block);
  size_t fill(uint8_t *bytes, size_t len);
  uint32_t u32(const uint8_t *p) const;
  uint16_t u16(const uint8_t *p) const;
  [[noreturn]] void fail(const std::string &problem) const;
  void describeInterface(const std::vector<uint8_t> &body);
  void readPacket(const std::vector<uint8_t> &body, Packet &packet);
  // The value of option `code` among `options`, or nullptr; `size` its length.
  const uint8_t *option(const uint8_t *options, size_t len, uint16_t code, size_t &size) const;

  std::string name_;
  Source source_;
  uint64_t offset_ = 0;      // of the block being read
  uint64_t nextOffset_ = 0;  // of the block after it
  bool bigEndian_ = false;
  bool started_ = false;
  // Per interface of the section: ticks of its timestamps per second.
  std::vector<double> interfaces_;
};

}  // namespace qel

#endif
