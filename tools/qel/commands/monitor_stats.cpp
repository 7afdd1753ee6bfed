// SPDX-License-Identifier: MIT
#include "monitor_stats.h"

#include <stdio.h>

#include <utility>

#include "norvak_qel_common.h"

namespace qel {
namespace {

// A call that fills the whole array may have left frames unread, so the feeding loops call again
// until one returns fewer.
constexpr size_t kFramesPerCall = 64;
// Rates are counted over the last second.
constexpr auto kRateWindow = std::chrono::seconds(1);

// The slots must keep the order of the counts in sample() and of the names in view(). Any kind
// other than state and target lands in slot 2.
int slotOf(uint8_t kind) {
  return kind == NORVAK_QEL_KIND_STATE ? 0 : kind == NORVAK_QEL_KIND_TARGET ? 1 : 2;
}

double seconds(MonitorClock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

MonitorStats::MonitorStats(std::string source, double lostSeconds, bool link)
    : source_(std::move(source)),
      lostSeconds_(lostSeconds),
      link_(link),
      start_(MonitorClock::now()) {
  norvak_qelStreamInit(
      &stream_, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY);
  norvak_qelStreamInit(&host_, NORVAK_QEL_STREAM_COMMAND);
  // This first sample is the baseline for the rates, and it means view() can take front() and
  // back() even before the first tick().
  samples_.push_back(sample());
}

// The stream's count of damaged commands is cumulative, so the tally gets the difference across
// this call: 5 before and 7 after adds 2.
void MonitorStats::feedHost(const uint8_t *bytes, size_t len) {
  hostFed_ = true;
  norvak_qel_host_counts before;
  norvak_qelStreamHostCounts(&host_, &before);
  norvak_qel_frame frames[kFramesPerCall];
  size_t at = 0;
  size_t count = 0;
  // With 150 complete frames the passes bring 64, 64 and 22. With exactly 64, a second pass finds
  // none and ends the loop.
  do {
    at += norvak_qelStreamFeedFrames(&host_, bytes + at, len - at, frames, kFramesPerCall, &count);
    for (size_t i = 0; i < count; ++i) {
      commands_.command(frames[i].data);
    }
  } while (count == kFramesPerCall);
  norvak_qel_host_counts after;
  norvak_qelStreamHostCounts(&host_, &after);
  commands_.damaged(after.bad_commands - before.bad_commands);
}

void MonitorStats::feed(const uint8_t *bytes, size_t len) {
  norvak_qel_frame frames[kFramesPerCall];
  size_t at = 0;
  size_t count = 0;
  // One clock reading serves the whole chunk, so frames that arrive in one read share their time.
  const MonitorClock::time_point now = MonitorClock::now();
  do {
    at +=
        norvak_qelStreamFeedFrames(&stream_, bytes + at, len - at, frames, kFramesPerCall, &count);
    for (size_t i = 0; i < count; ++i) {
      const int slot = slotOf(frames[i].kind);
      // The old frame must move out before assign() overwrites it. After the first frame of a
      // kind, previous_ is still empty, which tells the screen there is nothing to compare with.
      previous_[slot] = std::move(last_[slot]);
      last_[slot].assign(frames[i].data, frames[i].data + frames[i].length);
      lastOf_[slot] = now;
      seen_[slot] = true;
      lastValid_ = now;
      anyValid_ = true;
    }
  } while (count == kFramesPerCall);
}

MonitorStats::Sample MonitorStats::sample() const {
  norvak_qel_counts c;
  norvak_qelStreamCounts(&stream_, &c);
  return {MonitorClock::now(), {c.state, c.target, c.reply}, c.bytes};
}

void MonitorStats::tick() {
  samples_.push_back(sample());
  // The oldest sample goes only when the next one is already a full second old, so the span does
  // not shrink below the window. With samples every 0.2 s, the one at 0 is dropped when 1.2
  // arrives, leaving 0.2 to 1.2.
  while (samples_.size() > 2 && samples_.back().at - samples_[1].at >= kRateWindow) {
    samples_.pop_front();
  }
}

MonitorView MonitorStats::view() const {
  MonitorView view;
  view.source = source_;
  view.link = link_;
  view.ended = ended_;
  view.router = router_;
  view.unit = unit_;
  if (hostFed_) {
    view.commands = commands_.lines();
  }
  const MonitorClock::time_point now = MonitorClock::now();
  view.elapsed = seconds(now - start_);
  norvak_qel_counts c;
  norvak_qelStreamCounts(&stream_, &c);
  const unsigned long long valid[3] = {c.state, c.target, c.reply};
  const unsigned long long damaged[3] = {c.bad_state, c.bad_target, c.bad_reply};
  const char *const names[3] = {"state", "target", "reply"};
  const Sample &oldest = samples_.front();
  // Rates run between two samples, not up to now: 10 valid frames growing to 35 over 1.0 s gives
  // 25 Hz. With a single sample the span is 0 and the rates are shown as 0.
  const double span = seconds(samples_.back().at - oldest.at);
  for (int k = 0; k < 3; ++k) {
    KindView &kind = view.kinds[k];
    kind.name = names[k];
    kind.valid = valid[k];
    kind.damaged = damaged[k];
    kind.hz = span > 0 ? static_cast<double>(samples_.back().valid[k] - oldest.valid[k]) / span : 0;
    kind.sinceLast = seen_[k] ? seconds(now - lastOf_[k]) : -1;
    kind.last = last_[k];
    kind.previous = previous_[k];
  }
  view.longReplies = c.long_replies;
  view.unframed = c.unframed;
  view.bytes = c.bytes;
  view.bytesPerSecond =
      span > 0 ? static_cast<double>(samples_.back().bytes - oldest.bytes) / span : 0;
  // Until a valid frame comes, the silence counts from the start, so a link that never speaks is
  // also reported lost once lostSeconds_ have passed.
  view.quietFor = seconds(now - (anyValid_ ? lastValid_ : start_));
  view.lost = link_ && view.quietFor >= lostSeconds_;
  return view;
}

std::string summaryLine(const MonitorView &view) {
  char text[512];
  int at = snprintf(text, sizeof text, "%.1f s", view.elapsed);
  if (!view.link) {
    return text;
  }
  for (const KindView &kind : view.kinds) {
    // snprintf returns the length the text needs, so `at` is the next write position only while
    // the line fits the buffer; keep room when adding fields.
    at += snprintf(text + at, sizeof text - static_cast<size_t>(at),
                   "  %s %.1f Hz %llu valid %llu damaged", kind.name, kind.hz, kind.valid,
                   kind.damaged);
  }
  snprintf(text + at, sizeof text - static_cast<size_t>(at),
           "  %llu long replies  %llu bytes outside frames  %.0f bytes/s  %s", view.longReplies,
           view.unframed, view.bytesPerSecond, view.lost ? "LINK LOST" : "link ok");
  return text;
}

// Empty groups add nothing, so an empty result means there is no status to show.
std::vector<std::string> statusLines(const MonitorView &view) {
  std::vector<std::string> lines = view.router;
  lines.insert(lines.end(), view.unit.begin(), view.unit.end());
  lines.insert(lines.end(), view.commands.begin(), view.commands.end());
  return lines;
}

}  // namespace qel
