// SPDX-License-Identifier: MIT
// The progress of a long decode on standard error, when a person watches it
// there and the frames go elsewhere: bytes done, the share of the input when
// its size is known, and the rate.
#ifndef QEL_PROGRESS_H
#define QEL_PROGRESS_H

#include <stdio.h>

#include <chrono>
#include <string>

namespace qel {

class Progress {
 public:
  // `input` is what is read, for its size when it is a regular file.
  Progress(const std::string &name, FILE *input);
  // Redraws the line when it is due.
  void update(unsigned long long done) {
    if (enabled_) {
      maybeDraw(done);
    }
  }
  // Clears the line, so that what follows starts on a clean one.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;

  void maybeDraw(unsigned long long done);

  bool enabled_ = false;
  std::string name_;
  long long total_ = -1;
  Clock::time_point start_;
  Clock::time_point drawn_;
  bool anyDrawn_ = false;
  size_t width_ = 0;
};

}  // namespace qel

#endif
