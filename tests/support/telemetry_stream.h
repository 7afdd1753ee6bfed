/* SPDX-License-Identifier: MIT */
// Builds the unit's telemetry frames and deterministic sample streams of them
// (state, target and reply frames, damaged frames and line noise), for the
// tests, the benchmarks and the sample stream generator. The same seed gives
// the same stream on every host.
#ifndef NORVAK_QEL_TELEMETRY_STREAM_H
#define NORVAK_QEL_TELEMETRY_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace telemetry {

// splitmix64: small, fast and the same everywhere, unlike the standard
// library's distributions.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

  // Uniform in [0, bound); bound must not be 0.
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }

  uint8_t byte() { return static_cast<uint8_t>(next() & 0xFFU); }

  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }

 private:
  uint64_t state_;
};

enum class Kind { State, Target, Reply };

inline const char *kindName(Kind kind) {
  switch (kind) {
    case Kind::State:
      return "state";
    case Kind::Target:
      return "target";
    case Kind::Reply:
      return "reply";
  }
  return "?";
}

inline uint8_t sum8(const uint8_t *data, size_t len) {
  unsigned sum = 0;
  for (size_t i = 0; i < len; ++i) {
    sum += data[i];
  }
  return static_cast<uint8_t>(sum & 0xFFU);
}

// A data byte drawn at random, never the sync byte when noSync is set, so that
// a frame cannot hide the start of another.
inline uint8_t dataByte(Rng &rng, bool noSync) {
  uint8_t b = rng.byte();
  while (noSync && b == 0xEE) {
    b = rng.byte();
  }
  return b;
}

// A 32-byte state or target frame with random data and a valid checksum.
inline std::vector<uint8_t> fixedFrame(Rng &rng, Kind kind, bool noSync) {
  std::vector<uint8_t> frame(32);
  frame[0] = 0xEE;
  frame[1] = kind == Kind::State ? 0x16 : 0x18;
  for (size_t i = 2; i < 31; ++i) {
    frame[i] = dataByte(rng, noSync);
  }
  frame[31] = sum8(frame.data(), 31);
  return frame;
}

// A reply frame EE 19 reply n data[n] sum with a valid checksum.
inline std::vector<uint8_t> replyFrame(uint8_t reply, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> frame = {0xEE, 0x19, reply, static_cast<uint8_t>(data.size())};
  for (uint8_t b : data) {
    frame.push_back(b);
  }
  frame.push_back(sum8(frame.data(), frame.size()));
  return frame;
}

inline std::vector<uint8_t> randomReply(Rng &rng, bool noSync) {
  std::vector<uint8_t> data(rng.below(24));
  for (auto &b : data) {
    b = dataByte(rng, noSync);
  }
  return replyFrame(dataByte(rng, noSync), data);
}

struct Frame {
  size_t offset;  // of the frame's first byte in the stream
  Kind kind;
  std::vector<uint8_t> bytes;
};

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<Frame> frames;  // the valid frames, in stream order
};

struct StreamOptions {
  size_t frames = 1000;
  double damageRate = 0.01;   // share of frames with one byte altered
  double noiseRate = 0.05;    // chance of a burst of noise before a frame
  bool noSyncInData = false;  // keep 0xEE out of data, checksums and noise
};

inline void appendNoise(Rng &rng, Stream &stream, bool noSync) {
  const uint32_t count = 1 + rng.below(40);
  for (uint32_t i = 0; i < count; ++i) {
    stream.bytes.push_back(dataByte(rng, noSync));
  }
}

// State, target and reply frames one after another in random order. Damaged
// frames keep their sync and kind bytes, so they are frames that decoders
// assemble and then refuse; noise bursts fall between frames.
inline Stream telemetryStream(uint64_t seed, const StreamOptions &options) {
  Rng rng(seed);
  Stream stream;
  while (stream.frames.size() < options.frames) {
    if (rng.chance(options.noiseRate)) {
      appendNoise(rng, stream, options.noSyncInData);
    }
    const uint32_t pick = rng.below(10);
    const Kind kind = pick < 5 ? Kind::State : pick < 8 ? Kind::Target : Kind::Reply;
    std::vector<uint8_t> frame = kind == Kind::Reply ? randomReply(rng, options.noSyncInData)
                                                     : fixedFrame(rng, kind, options.noSyncInData);
    // A checksum may land on 0xEE; redraw rather than let it look like a sync.
    if (options.noSyncInData && frame.back() == 0xEE) {
      continue;
    }
    const size_t offset = stream.bytes.size();
    if (rng.chance(options.damageRate)) {
      // Alter a data byte or the checksum so the frame keeps its length.
      const size_t at = 4 + rng.below(static_cast<uint32_t>(frame.size() - 4));
      uint8_t altered = static_cast<uint8_t>(frame[at] ^ (1U + rng.below(255)));
      while (options.noSyncInData && altered == 0xEE) {
        altered = static_cast<uint8_t>(altered + 1U);
      }
      frame[at] = altered;
    } else {
      stream.frames.push_back({offset, kind, frame});
    }
    stream.bytes.insert(stream.bytes.end(), frame.begin(), frame.end());
  }
  return stream;
}

// Uniform random bytes: frames appear only by chance.
inline std::vector<uint8_t> randomBytes(uint64_t seed, size_t count) {
  Rng rng(seed);
  std::vector<uint8_t> bytes(count);
  for (auto &b : bytes) {
    b = rng.byte();
  }
  return bytes;
}

// Random bytes without the sync byte: the line noise a decoder hunts through.
inline std::vector<uint8_t> lineNoise(uint64_t seed, size_t count) {
  Rng rng(seed);
  std::vector<uint8_t> bytes(count);
  for (auto &b : bytes) {
    b = dataByte(rng, true);
  }
  return bytes;
}

}  // namespace telemetry

#endif
