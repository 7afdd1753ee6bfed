// SPDX-License-Identifier: MIT
#include "faults.h"

#include <errno.h>
#include <stdlib.h>

#include "cli/errors.h"
#include "norvak_qel_common.h"
#include "telemetry.h"

namespace qel {
namespace {

constexpr uint8_t kLengthOffset = 3;
constexpr uint64_t kMostNoise = 8;
constexpr uint64_t kMostSplit = 64;

// Stray bytes that can never start a frame: no sync byte last, and none
// followed by a kind byte or by another sync byte.
bool startsNoFrame(uint8_t byte) {
  return byte != NORVAK_QEL_UNIT_SYNC && byte != NORVAK_QEL_KIND_STATE &&
         byte != NORVAK_QEL_KIND_TARGET && byte != NORVAK_QEL_KIND_REPLY;
}

}  // namespace

uint64_t Random::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

bool Random::chance(double p) {
  if (p <= 0) {
    return false;
  }
  // 53 bits: every double in [0, 1) that this can give is exact.
  const double drawn = static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
  return drawn < p;
}

uint64_t Random::between(uint64_t lowest, uint64_t highest) {
  return lowest + next() % (highest - lowest + 1);
}

std::vector<uint8_t> Faults::noiseBytes() {
  // An 0xEE among them, as a line's noise would hold, each followed by a
  // byte that ends the hunt it starts.
  const size_t count = static_cast<size_t>(random_.between(2, kMostNoise));
  std::vector<uint8_t> bytes(count);
  const size_t sync = static_cast<size_t>(random_.between(0, count - 2));
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = NORVAK_QEL_UNIT_SYNC;
    while (i != sync && !startsNoFrame(byte)) {
      byte = static_cast<uint8_t>(random_.next());
    }
    bytes[i] = byte;
  }
  return bytes;
}

std::vector<uint8_t> Faults::onFrame(const std::vector<uint8_t> &frame, Sent kind) {
  const auto index = static_cast<size_t>(kind);
  if (random_.chance(options_.drop)) {
    ++injected_.drop[index];
    return {};
  }
  std::vector<uint8_t> out;
  if (random_.chance(options_.noise)) {
    ++injected_.noise;
    out = noiseBytes();
  }
  const size_t at = out.size();
  out.insert(out.end(), frame.begin(), frame.end());
  if (kind != Sent::kLongReply && random_.chance(options_.corrupt)) {
    ++injected_.corrupt[index];
    // A byte after the sync and kind bytes, the checksum included; a reply
    // gets its checksum changed where its length was drawn, so that the
    // frame keeps its length and fails its sum.
    size_t offset = static_cast<size_t>(random_.between(2, frame.size() - 1));
    if (kind == Sent::kReply && offset == kLengthOffset) {
      offset = frame.size() - 1;
    }
    out[at + offset] = static_cast<uint8_t>(out[at + offset] ^ random_.between(1, 255));
  }
  return out;
}

size_t Faults::longReplyLength() {
  if (!random_.chance(options_.longReplies)) {
    return 0;
  }
  ++injected_.longReplies;
  return static_cast<size_t>(random_.between(kReplyDataMax + 1, 255));
}

std::vector<size_t> Faults::pieces(size_t len) {
  if (!options_.split || len < 2) {
    return {len};
  }
  ++injected_.split;
  std::vector<size_t> sizes;
  while (len > 0) {
    const size_t size =
        static_cast<size_t>(random_.between(1, len < kMostSplit ? len : kMostSplit));
    sizes.push_back(size);
    len -= size;
  }
  return sizes;
}

double Faults::nextPause() { return 1.0 + static_cast<double>(random_.between(0, 4000)) / 1000.0; }

double parseProbability(const std::string &option, const std::string &text) {
  char *end = nullptr;
  errno = 0;
  const double p = strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !(p >= 0 && p <= 1)) {
    throw UsageError{option + " '" + text + "' is not a probability from 0 to 1"};
  }
  return p;
}

}  // namespace qel
