// SPDX-License-Identifier: MIT
#include "progress.h"

#include <sys/stat.h>

#include "console.h"
#include "errors.h"

namespace qel {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

Progress::Progress(const std::string &name, FILE *input) : name_(name) {
  // Frames printed to the same terminal would tear the line apart.
  enabled_ = isTerminal(stderr) && !isTerminal(stdout);
  struct stat info {};
  if (fstat(fileno(input), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG) {
    total_ = static_cast<long long>(info.st_size);
  }
  start_ = Clock::now();
}

void Progress::maybeDraw(unsigned long long done) {
  const Clock::time_point now = Clock::now();
  if (anyDrawn_ && now - drawn_ < kRedrawEvery) {
    return;
  }
  std::string line = "decoding " + name_ + ": ";
  if (total_ > 0) {
    line += std::to_string(done) + " of " +
            counted(static_cast<unsigned long long>(total_), "byte") + " (" +
            std::to_string(done * 100 / static_cast<unsigned long long>(total_)) + "%)";
  } else {
    line += counted(done, "byte");
  }
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (seconds >= 0.05) {
    char rate[32];
    snprintf(rate, sizeof rate, ", %.1f MB/s", static_cast<double>(done) / seconds / 1e6);
    line += rate;
  }
  // Spaces over the rest of a longer line before, as every terminal
  // understands, escape sequences or not.
  const size_t shown = line.size();
  if (line.size() < width_) {
    line.append(width_ - line.size(), ' ');
  }
  width_ = shown;
  fprintf(stderr, "\r%s", line.c_str());
  fflush(stderr);
  drawn_ = now;
  anyDrawn_ = true;
}

void Progress::finish() {
  if (anyDrawn_) {
    fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    fflush(stderr);
    anyDrawn_ = false;
  }
}

}  // namespace qel
