// SPDX-License-Identifier: MIT
// What qel monitor shows of a live link, whichever view draws it: per kind
// the rate, the valid and damaged frames, the time since the last and the
// last two frames; long replies, bytes outside frames, bytes per second and
// whether the link is lost; the host's commands where it sees them. Built on
// one stream of the stream library each way.
#ifndef QEL_MONITOR_STATS_H
#define QEL_MONITOR_STATS_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "capture/command_tally.h"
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
  // False when only a status is watched (qel monitor --unit alone): there
  // is no link whose frames or loss the view could show.
  bool link = true;
  double elapsed = 0;
  KindView kinds[3];  // state, target, reply
  unsigned long long longReplies = 0;
  unsigned long long unframed = 0;
  unsigned long long bytes = 0;
  double bytesPerSecond = 0;
  bool lost = false;
  double quietFor = 0;  // seconds since the last valid frame, or the start
  std::string ended;    // why the source ended, once it has
  // What a router said of itself, its clients and their commands, a line
  // each, watching through one (qel monitor --router).
  std::vector<std::string> router;
  // The host's commands of a capture that holds them, as CommandTally words
  // them; empty when none was fed.
  std::vector<std::string> commands;
  // What a stand-in unit said of its model and counts (qel monitor --unit).
  std::vector<std::string> unit;
};

class MonitorStats {
 public:
  // Without `link`, only the statuses set are shown.
  MonitorStats(std::string source, double lostSeconds, bool link = true);
  void feed(const uint8_t *bytes, size_t len);
  // Bytes of the host's direction, read as command frames.
  void feedHost(const uint8_t *bytes, size_t len);
  // Samples the counts for the rates; called a few times a second.
  void tick();
  void end(const std::string &why) { ended_ = why; }
  void setRouter(std::vector<std::string> lines) { router_ = std::move(lines); }
  void setUnit(std::vector<std::string> lines) { unit_ = std::move(lines); }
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
  bool link_;
  norvak_qel_stream stream_;
  norvak_qel_stream host_;
  bool hostFed_ = false;
  CommandTally commands_;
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
  std::vector<std::string> unit_;
};

// One line of the view, for a standard output that is no terminal.
std::string summaryLine(const MonitorView &view);
// The lines of the statuses and the host's commands that follow it: the
// router's, the unit's, then the commands'.
std::vector<std::string> statusLines(const MonitorView &view);

}  // namespace qel

#endif
