// SPDX-License-Identifier: MIT
// What qel monitor shows of a live link, whichever view draws it: per kind
// the rate, the valid and damaged frames, the time since the last and the
// last two frames; long replies, bytes outside frames, bytes per second and
// whether the link is lost. Built on one stream of the stream library.
#ifndef QEL_MONITOR_STATS_H
#define QEL_MONITOR_STATS_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "norvak_qel_stream.h"

namespace qel {

using MonitorClock = std::chrono::steady_clock;

struct KindView {
  const char *name;
  unsigned long long valid = 0;
  unsigned long long damaged = 0;
  double hz = 0;
  double sinceLast = -1;  // seconds; negative: none yet
  std::vector<uint8_t> last;
  std::vector<uint8_t> previous;  // the one before last, for what changed
};

struct MonitorView {
  std::string source;
  double elapsed = 0;
  KindView kinds[3];  // state, target, reply
  unsigned long long longReplies = 0;
  unsigned long long unframed = 0;
  unsigned long long bytes = 0;
  double bytesPerSecond = 0;
  bool lost = false;
  double quietFor = 0;  // seconds since the last valid frame, or the start
  std::string ended;    // why the source ended, once it has
  // What a router said of itself and its clients, a line each, watching
  // through one (qel monitor --router).
  std::vector<std::string> router;
};

class MonitorStats {
 public:
  MonitorStats(std::string source, double lostSeconds);
  void feed(const uint8_t *bytes, size_t len);
  // Samples the counts for the rates; called a few times a second.
  void tick();
  void end(const std::string &why) { ended_ = why; }
  void setRouter(std::vector<std::string> lines) { router_ = std::move(lines); }
  MonitorView view() const;

 private:
  struct Sample {
    MonitorClock::time_point at;
    unsigned long long valid[3];
    unsigned long long bytes;
  };
  Sample sample() const;

  std::string source_;
  double lostSeconds_;
  norvak_qel_stream stream_;
  MonitorClock::time_point start_;
  MonitorClock::time_point lastValid_;
  bool anyValid_ = false;
  MonitorClock::time_point lastOf_[3];
  bool seen_[3] = {};
  std::vector<uint8_t> last_[3];
  std::vector<uint8_t> previous_[3];
  std::deque<Sample> samples_;  // the last second's
  std::string ended_;
  std::vector<std::string> router_;
};

// One line of the view, for a standard output that is no terminal.
std::string summaryLine(const MonitorView &view);

}  // namespace qel

#endif
