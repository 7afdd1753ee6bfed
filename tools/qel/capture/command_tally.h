// SPDX-License-Identifier: MIT
// The host's commands as a live view shows them, qel monitor's and the
// status qel router answers with alike: how many of each kind, how many
// depart from what their encoder builds, how many were damaged, and the
// last few as their words and departures. The same lines in both, so that
// a command reads the same wherever it is watched.
#ifndef QEL_CAPTURE_COMMAND_TALLY_H
#define QEL_CAPTURE_COMMAND_TALLY_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace qel {

class CommandTally {
 public:
  // The last commands kept, newest last.
  static constexpr size_t kLast = 5;

  // A 16-byte command frame that a stream handed out (its sum right),
  // counted by its first word.
  void command(const uint8_t *frame);
  // A network message's payload, counted as "net".
  void message(const uint8_t *payload, size_t length);
  // Frames that completed with a bad sum, which no stream hands out.
  void damaged(uint64_t count) { damaged_ += count; }

  // "host commands: cmd 2, set-angle 1; 1 departing; 1 damaged", then a line
  // "command: WORDS (DEPARTURE)..." for each of the last few, oldest first.
  std::vector<std::string> lines() const;

 private:
  void keep(std::string line);

  std::map<std::string, uint64_t> kinds_;
  uint64_t departing_ = 0;
  uint64_t damaged_ = 0;
  std::deque<std::string> last_;
};

}  // namespace qel

#endif
