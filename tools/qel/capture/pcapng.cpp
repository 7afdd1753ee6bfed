// SPDX-License-Identifier: MIT
#include "pcapng.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cli/errors.h"

namespace qel {
namespace {

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterface = 0x00000001;
constexpr uint32_t kSimplePacket = 0x00000003;
constexpr uint32_t kEnhancedPacket = 0x00000006;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionComment = 1;
constexpr uint16_t kOptionFlags = 2;
constexpr uint16_t kOptionTsresol = 9;
// Blocks are read into memory as they arrive, never sized by their length
// field first, so that a corrupt length cannot make the reader allocate.
constexpr size_t kReadPiece = 1 << 16;

void putU16(std::vector<uint8_t> &out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void putU32(std::vector<uint8_t> &out, uint32_t value) {
  putU16(out, static_cast<uint16_t>(value));
  putU16(out, static_cast<uint16_t>(value >> 16));
}

void pad(std::vector<uint8_t> &out) {
  while (out.size() % 4 != 0) {
    out.push_back(0);
  }
}

// A block of `type` around `body`, with its length at both ends.
std::vector<uint8_t> block(uint32_t type, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> out;
  putU32(out, type);
  putU32(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  pad(out);
  const auto total = static_cast<uint32_t>(out.size() + 4);
  putU32(out, total);
  for (unsigned i = 0; i < 4; ++i) {
    out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
  }
  return out;
}

// The names of the link types a capture of another tool most often has.
std::string linkTypeName(uint32_t type) {
  switch (type) {
    case 0:
      return "LINKTYPE_NULL";
    case 1:
      return "LINKTYPE_ETHERNET";
    case 101:
      return "LINKTYPE_RAW";
    case 113:
      return "LINKTYPE_LINUX_SLL";
    case 127:
      return "LINKTYPE_IEEE802_11_RADIOTAP";
    case 228:
      return "LINKTYPE_IPV4";
    case 229:
      return "LINKTYPE_IPV6";
    case 276:
      return "LINKTYPE_LINUX_SLL2";
    default:
      break;
  }
  if (type >= 147 && type <= 162) {
    return "LINKTYPE_USER" + std::to_string(type - 147);
  }
  return "an unknown link type";
}

}  // namespace

bool isPcapng(const uint8_t *bytes, size_t len) {
  // The same four bytes in either byte order.
  return len >= 4 && bytes[0] == 0x0A && bytes[1] == 0x0D && bytes[2] == 0x0D && bytes[3] == 0x0A;
}

bool namesPcapng(const std::string &path) {
  const std::string ending = ".pcapng";
  if (path.size() < ending.size()) {
    return false;
  }
  for (size_t i = 0; i < ending.size(); ++i) {
    char c = path[path.size() - ending.size() + i];
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (c != ending[i]) {
      return false;
    }
  }
  return true;
}

PcapngWriter::PcapngWriter(FILE *file, std::string name) : file_(file), name_(std::move(name)) {
  std::vector<uint8_t> header;
  putU32(header, kByteOrderMagic);
  putU16(header, 1);
  putU16(header, 0);
  putU32(header, 0xFFFFFFFF);  // section length -1: not given
  putU32(header, 0xFFFFFFFF);
  putU32(header, kOptionEnd);
  put(block(kSectionHeader, header));
  // Snaplen 0: no limit. No if_tsresol: microseconds.
  std::vector<uint8_t> interface;
  putU16(interface, static_cast<uint16_t>(kPcapngLinkType));
  putU16(interface, 0);
  putU32(interface, 0);
  put(block(kInterface, interface));
}

void PcapngWriter::write(uint64_t micros, Direction direction, const uint8_t *bytes, size_t len,
                         const std::string &comment) {
  std::vector<uint8_t> body;
  body.reserve(len + 40);
  putU32(body, 0);
  putU32(body, static_cast<uint32_t>(micros >> 32));
  putU32(body, static_cast<uint32_t>(micros));
  putU32(body, static_cast<uint32_t>(len));
  putU32(body, static_cast<uint32_t>(len));
  body.insert(body.end(), bytes, bytes + len);
  pad(body);
  putU16(body, kOptionFlags);
  putU16(body, 4);
  putU32(body, direction == Direction::kInbound ? 1 : 2);
  if (!comment.empty()) {
    putU16(body, kOptionComment);
    putU16(body, static_cast<uint16_t>(comment.size()));
    body.insert(body.end(), comment.begin(), comment.end());
    pad(body);
  }
  putU32(body, kOptionEnd);
  put(block(kEnhancedPacket, body));
}

void PcapngWriter::put(const std::vector<uint8_t> &bytes) {
  if (fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() || fflush(file_) != 0) {
    throw ioError(name_, "cannot write");
  }
}

PcapngReader::PcapngReader(std::string name, Source source)
    : name_(std::move(name)), source_(std::move(source)) {}

void PcapngReader::fail(const std::string &problem) const {
  throw IoError{name_ + ": block at offset " + std::to_string(offset_) + ": " + problem};
}

uint32_t PcapngReader::u32(const uint8_t *p) const {
  return bigEndian_
             ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
             : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

uint16_t PcapngReader::u16(const uint8_t *p) const {
  return static_cast<uint16_t>(bigEndian_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

size_t PcapngReader::fill(uint8_t *bytes, size_t len) {
  size_t got = 0;
  while (got < len) {
    const size_t n = source_(bytes + got, len - got);
    if (n == 0) {
      break;
    }
    got += n;
  }
  nextOffset_ += got;
  return got;
}

bool PcapngReader::readBlock(Block &out) {
  offset_ = nextOffset_;
  uint8_t head[12];
  const size_t got = fill(head, 8);
  if (got == 0) {
    return false;
  }
  if (got < 8) {
    fail("truncated: " + std::to_string(got) + " of a block header's 8 bytes");
  }
  // The byte order of a section is that of its header's magic, which comes
  // before the length that depends on it.
  size_t have = 8;
  if (isPcapng(head, 4)) {
    have += fill(head + 8, 4);
    const bool little =
        have == 12 && head[8] == 0x4D && head[9] == 0x3C && head[10] == 0x2B && head[11] == 0x1A;
    const bool big =
        have == 12 && head[8] == 0x1A && head[9] == 0x2B && head[10] == 0x3C && head[11] == 0x4D;
    if (!little && !big) {
      fail("a section header block without the byte-order magic 0x1A2B3C4D");
    }
    bigEndian_ = big;
  }
  out.type = u32(head);
  const uint32_t total = u32(head + 4);
  if (total < 12 || total % 4 != 0 || (have == 12 && total < 16)) {
    fail("block length " + std::to_string(total) + ": not a multiple of 4 of at least 12");
  }
  out.body.assign(head + 8, head + have);
  size_t wanted = total - have;
  while (wanted > 0) {
    const size_t at = out.body.size();
    const size_t piece = std::min(wanted, kReadPiece);
    out.body.resize(at + piece);
    const size_t n = fill(out.body.data() + at, piece);
    if (n < piece) {
      fail("truncated: " + std::to_string(8 + at + n) + " of the block's " + std::to_string(total) +
           " bytes");
    }
    wanted -= piece;
  }
  const uint32_t trailer = u32(out.body.data() + out.body.size() - 4);
  if (trailer != total) {
    fail("block length " + std::to_string(total) + " at its start but " + std::to_string(trailer) +
         " at its end");
  }
  out.body.resize(out.body.size() - 4);
  return true;
}

const uint8_t *PcapngReader::option(const uint8_t *options, size_t len, uint16_t code,
                                    size_t &size) const {
  size_t at = 0;
  while (at + 4 <= len) {
    const uint16_t got = u16(options + at);
    const size_t length = u16(options + at + 2);
    if (got == kOptionEnd) {
      break;
    }
    if (at + 4 + length > len) {
      fail("option " + std::to_string(got) + " of " + std::to_string(length) +
           " bytes runs past the block's end");
    }
    if (got == code) {
      size = length;
      return options + at + 4;
    }
    at += 4 + ((length + 3) & ~size_t{3});
  }
  return nullptr;
}

void PcapngReader::describeInterface(const std::vector<uint8_t> &body) {
  if (body.size() < 8) {
    fail("an interface description block shorter than its 8 fixed bytes");
  }
  const uint16_t linkType = u16(body.data());
  if (linkType != kPcapngLinkType) {
    fail("interface " + std::to_string(interfaces_.size()) + " has link type " +
         std::to_string(linkType) + " (" + linkTypeName(linkType) +
         "); this capture format carries 147 (LINKTYPE_USER0)");
  }
  size_t size = 0;
  const uint8_t *resolution = option(body.data() + 8, body.size() - 8, kOptionTsresol, size);
  double ticks = 1e6;
  if (resolution != nullptr && size >= 1) {
    const int exponent = resolution[0] & 0x7F;
    ticks = (resolution[0] & 0x80) != 0 ? std::ldexp(1.0, exponent) : std::pow(10.0, exponent);
  }
  interfaces_.push_back(ticks);
}

void PcapngReader::readPacket(const std::vector<uint8_t> &body, Packet &packet) {
  if (body.size() < 20) {
    fail("an enhanced packet block shorter than its 20 fixed bytes");
  }
  const uint32_t interface = u32(body.data());
  if (interface >= interfaces_.size()) {
    fail("a packet of interface " + std::to_string(interface) + ", which no block described");
  }
  const uint64_t ticks = (uint64_t{u32(body.data() + 4)} << 32) | u32(body.data() + 8);
  const uint32_t captured = u32(body.data() + 12);
  if (captured > body.size() - 20) {
    fail("packet of " + std::to_string(captured) + " bytes runs past the block's end");
  }
  const size_t optionsAt = std::min(body.size(), 20 + ((size_t{captured} + 3) & ~size_t{3}));
  size_t size = 0;
  const uint8_t *flags =
      option(body.data() + optionsAt, body.size() - optionsAt, kOptionFlags, size);
  packet.direction = Direction::kInbound;
  if (flags != nullptr) {
    if (size != 4) {
      fail("epb_flags of " + std::to_string(size) + " bytes; it has 4");
    }
    const uint32_t bits = u32(flags) & 3;
    if (bits != 1 && bits != 2) {
      fail(std::string("epb_flags direction bits ") + (bits == 0 ? "00" : "11") +
           ": neither in- nor outbound");
    }
    packet.direction = bits == 1 ? Direction::kInbound : Direction::kOutbound;
  }
  const double ticksPerSecond = interfaces_[interface];
  if (ticksPerSecond == 1e6) {
    packet.micros = ticks;
  } else {
    const double micros = static_cast<double>(ticks) * 1e6 / ticksPerSecond;
    if (!(micros < 1.8e19)) {
      fail("timestamp " + std::to_string(ticks) + " is beyond the range of microseconds");
    }
    packet.micros = static_cast<uint64_t>(micros);
  }
  packet.data.assign(body.data() + 20, body.data() + 20 + captured);
}

bool PcapngReader::next(Packet &packet) {
  Block current;
  while (readBlock(current)) {
    if (!started_ && current.type != kSectionHeader) {
      fail("the file does not start with a section header block");
    }
    started_ = true;
    switch (current.type) {
      case kSectionHeader:
        interfaces_.clear();
        break;
      case kInterface:
        describeInterface(current.body);
        break;
      case kEnhancedPacket:
        readPacket(current.body, packet);
        return true;
      case kSimplePacket:
        fail("a simple packet block, which carries no time or direction");
      default:
        // Name resolution, statistics and custom blocks say nothing of the
        // link's bytes.
        break;
    }
  }
  return false;
}

}  // namespace qel
