// SPDX-License-Identifier: MIT
// The faults the stand-in puts into what it sends, drawn from one seeded
// generator so that a seed gives the same faults on every system. Each fault
// damages what the host must cope with and nothing more: a corrupted frame
// keeps its length, noise never begins a frame, so that every frame sent
// whole reaches a sound decoder whole and the host's counts can be held to
// the stand-in's.
#ifndef QEL_UNIT_FAULTS_H
#define QEL_UNIT_FAULTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace qel {

struct FaultOptions {
  uint64_t seed = 1;
  double drop = 0;         // share of frames not sent
  double corrupt = 0;      // share of frames with one byte changed
  double noise = 0;        // share of frames with stray bytes before them
  double longReplies = 0;  // share of replies announcing more than 123 bytes
  bool split = false;      // writes of random sizes
  double stallMs = 0;      // how long the link goes quiet, now and then
  double hangupS = 0;      // how long the line goes away, now and then
};

// The kinds of frame the stand-in sends, as the counts index them.
enum class Sent { kState, kTarget, kReply, kLongReply };
constexpr size_t kSentKinds = 4;

// Per fault, how many times it was put in; drops and corruptions per kind
// of frame.
struct Injected {
  unsigned long long drop[kSentKinds] = {};
  unsigned long long corrupt[kSentKinds] = {};
  unsigned long long noise = 0;
  unsigned long long longReplies = 0;
  unsigned long long split = 0;
  unsigned long long stall = 0;
  unsigned long long hangup = 0;
};

// The generator: splitmix64, whose output is fixed by its definition, where
// the standard library's distributions differ between implementations.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // True with probability `p`.
  bool chance(double p);
  // Uniform in lowest..highest, both included.
  uint64_t between(uint64_t lowest, uint64_t highest);

 private:
  uint64_t state_;
};

class Faults {
 public:
  explicit Faults(const FaultOptions &options) : options_(options), random_(options.seed) {}

  // What goes on the line for one frame of `kind` that the stand-in means to
  // send: nothing (dropped), or the frame, possibly corrupted and possibly
  // after noise. A reply's length byte is never the one changed, and a long
  // reply, a fault already, is not corrupted.
  std::vector<uint8_t> onFrame(const std::vector<uint8_t> &frame, Sent kind);
  // Whether this reply announces more than 123 data bytes, and how many.
  size_t longReplyLength();
  // The sizes to cut a write of `len` bytes into: one piece, unless --split.
  std::vector<size_t> pieces(size_t len);
  // Seconds from now to the next stall or hangup (1 to 5 s, drawn).
  double nextPause();

  const FaultOptions &options() const { return options_; }
  const Injected &injected() const { return injected_; }
  void countStall() { ++injected_.stall; }
  void countHangup() { ++injected_.hangup; }

 private:
  std::vector<uint8_t> noiseBytes();

  FaultOptions options_;
  Random random_;
  Injected injected_;
};

// "0.05" of --drop and the like: a probability 0..1; throws UsageError.
double parseProbability(const std::string &option, const std::string &text);

}  // namespace qel

#endif
