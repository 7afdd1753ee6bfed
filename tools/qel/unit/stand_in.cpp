// SPDX-License-Identifier: MIT
#include "stand_in.h"

#include <stdio.h>

#include <algorithm>
#include <utility>

#include "capture/command_text.h"
#include "capture/host_datagram.h"
#include "cli/output.h"
#include "json.h"

namespace qel {
namespace {

// Simulates the unit on times that the caller passes in. Host bytes go through input_ to onHost,
// which writes one event per item, applies valid commands to the model and may queue a reply.
// Replies and the telemetry that tick finds due share one buffer, out_, and leave it through flush
// alone. Host input therefore writes nothing by itself: its replies wait for tick, hostGone or
// finish. Faults act in queue on single frames, in tick as stalls and in flush on how the writes
// are split.
constexpr double kNanos = 1e9;

// Drops any fraction of a nanosecond: 1.5 gives 1500000000.
int64_t nanos(double seconds) { return static_cast<int64_t>(seconds * kNanos); }

// Two lowercase digits a byte, high half first, without spaces: 0xEB gives "eb". No bytes give an
// empty string.
std::string hexOf(const uint8_t *bytes, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < len; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Indexed by the numeric value of Sent, as sent_ is, so the order here must follow that enum.
const char *const kSentNames[kSentKinds] = {"state", "target", "reply", "long_reply"};

JsonObject perKind(const unsigned long long (&counts)[kSentKinds]) {
  JsonObject object;
  for (size_t i = 0; i < kSentKinds; ++i) {
    object.add(kSentNames[i], counts[i]);
  }
  return object;
}

}  // namespace

StandIn::StandIn(const UnitOptions &options, TelemetryData data, std::unique_ptr<HostFramer> framer,
                 Writer writer, EventSink events)
    : options_(options),
      data_(std::move(data)),
      input_(std::move(framer)),
      writer_(std::move(writer)),
      events_(std::move(events)),
      model_(options.slew),
      faults_(options.faults),
      stateSchedule_(options.stateHz),
      targetSchedule_(options.targetHz) {
  // Left at -1 when the option is off, which tick() and nextDue() read as no stall ever;
  // nextHangup_ works the same way.
  if (options.faults.stallMs > 0) {
    nextStall_ = nanos(faults_.nextPause());
  }
  if (options.faults.hangupS > 0) {
    nextHangup_ = nanos(faults_.nextPause());
  }
}

// Moves the model by the time since its last move, so callers may repeat a time without moving it
// twice. With modelAt_ at 1 s and now at 1.25 s it advances 0.25 s.
void StandIn::advanceModel(int64_t now) {
  if (now > modelAt_) {
    model_.advance(static_cast<double>(now - modelAt_) / kNanos);
    modelAt_ = now;
  }
}

void StandIn::queue(const FrameBytes &frame, Sent kind) {
  const std::vector<uint8_t> line = faults_.onFrame(frame, kind);
  // An empty result means the frame is not sent at all, so it must not be counted either.
  if (line.empty()) {
    return;
  }
  ++sent_[static_cast<size_t>(kind)];
  // A reply decoder that meets EE EE 19 starts again at the second 0xEE and
  // loses the reply, so after a frame whose sum is 0xEE a byte that begins
  // nothing goes first.
  const uint8_t before = out_.empty() ? lastWritten_ : out_.back();
  // Tests the bytes that onFrame returned, not the frame passed in, because those are what follows
  // `before` on the line. The extra zero is not counted in sent_.
  if ((kind == Sent::kReply || kind == Sent::kLongReply) && before == NORVAK_QEL_UNIT_SYNC &&
      line.front() == NORVAK_QEL_UNIT_SYNC) {
    out_.push_back(0);
  }
  out_.insert(out_.end(), line.begin(), line.end());
}

// Looks up the data by the command's third byte; a code without an entry is answered with an empty
// reply. onHost calls this only for commands it found valid.
void StandIn::reply(const uint8_t *command) {
  const uint8_t code = command[2];
  const auto found = options_.replyData.find(code);
  const std::vector<uint8_t> data =
      found == options_.replyData.end() ? std::vector<uint8_t>() : found->second;
  const size_t announced = faults_.longReplyLength();
  if (announced > 0) {
    // A decoder drops a long reply at its length byte and hunts through the
    // rest, so the rest is padding that can start no frame: no data, and a
    // last byte that is not a sync byte.
    FrameBytes frame = replyFrame(code, {}, announced);
    // replyFrame left the data at zero, so setting the first data byte to 1 raises the sum by
    // exactly one. Raising the last byte from 0xEE to 0xEF thus keeps the checksum right.
    if (frame.back() == NORVAK_QEL_UNIT_SYNC) {
      frame[4] = 1;
      ++frame.back();
    }
    queue(frame, Sent::kLongReply);
  } else {
    queue(replyFrame(code, data, data.size()), Sent::kReply);
  }
}

// Builds the event while it decides validity, then updates the counters and the violations from
// the same result. The model and the reply are handled before the event goes out.
void StandIn::onHost(int64_t now, const HostItem &item) {
  JsonObject event;
  event.add("time", static_cast<double>(now) / kNanos, 6);
  event.add("bytes", hexOf(item.bytes.data(), item.bytes.size()));
  std::vector<std::string> faults;
  bool valid = false;
  if (item.frame) {
    // A message is held to the command it carries, as the router holds it.
    const uint8_t *command = item.bytes.data();
    if (item.message) {
      ++received_.netMessages;
      // The payload, as qel encode net takes it.
      const MessagePayload payload = messagePayload(item.bytes.data(), item.bytes.size());
      event.add("command", "net")
          .add("args", std::vector<std::string>{hexOf(payload.data, payload.length)});
      command = carriedCommand(item.bytes.data(), item.bytes.size());
      // Without a carried command the message counts as valid here, and the null pointer skips the
      // model and the reply below.
      valid = command == nullptr;
    }
    if (command != nullptr) {
      const CommandText words = commandText(command);
      if (item.message) {
        event.add("carries", words.words());
      } else {
        event.add("command", words.command).add("args", words.args);
      }
      valid = words.valid;
      faults = words.faults;
      // An invalid command is still reported with its words and faults, but leaves the model alone
      // and gets no reply.
      if (valid) {
        model_.apply(words.described);
        if (options_.replies) {
          reply(command);
        }
      }
    }
  } else {
    event.addNull("command").add("args", std::vector<std::string>{});
    event.add("length", static_cast<unsigned long long>(item.length));
    // One fault for each damaged frame: a run holding two gives "bad checksum" twice and adds 2 to
    // the invalid count. The byte count is named as the fault only when no frame was damaged.
    for (uint64_t i = 0; i < item.damaged; ++i) {
      faults.push_back("bad checksum");
    }
    if (item.damaged == 0) {
      faults.push_back(item.length == 1 ? "1 stray byte"
                                        : std::to_string(item.length) + " stray bytes");
    }
    // Counts by length, since bytes holds only the start of a long run.
    received_.strayBytes += item.length;
  }
  event.add("valid", valid).add("faults", faults);
  if (!item.frame) {
    // A run of plain stray bytes adds 0 here, yet it is not valid and so still becomes a violation
    // below.
    received_.invalid += item.damaged;
  } else if (valid) {
    ++received_.valid;
  } else {
    ++received_.invalid;
  }
  if (!valid) {
    // The time prints with six decimals, so 1250000000 ns reads "1.250000 s". The dots show that
    // the run was longer than the bytes kept.
    std::string line = "at " + std::to_string(static_cast<double>(now) / kNanos) + " s, offset " +
                       std::to_string(item.offset) + ": " +
                       hexLine(item.bytes.data(), item.bytes.size()) +
                       (item.bytes.size() < item.length ? " ..." : "") + ":";
    for (size_t i = 0; i < faults.size(); ++i) {
      line += (i == 0 ? " " : ", ") + faults[i];
    }
    violations_.push_back(line);
  }
  events_(event.text());
}

void StandIn::host(int64_t now, const uint8_t *data, size_t len) {
  // The model must reach `now` first, so that a command changes the motion from this moment on and
  // not the time already passed.
  advanceModel(now);
  input_.feed(data, len, [&](const HostItem &item) { onHost(now, item); });
}

void StandIn::hostDatagram(int64_t now, const uint8_t *data, size_t len) {
  advanceModel(now);
  input_.feedDatagram(data, len, [&](const HostItem &item) { onHost(now, item); });
}

// Needs a non-empty out_, which every caller checks, because back() on an empty vector is
// undefined. The last byte is saved before the clear so that queue() can still see what a reply
// would follow.
void StandIn::flush() {
  lastWritten_ = out_.back();
  size_t at = 0;
  // Each piece is a length, laid end to end from the start of out_ and passed on as a write of its
  // own.
  for (size_t piece : faults_.pieces(out_.size())) {
    writer_(out_.data() + at, piece);
    at += piece;
  }
  out_.clear();
}

void StandIn::tick(int64_t now) {
  advanceModel(now);
  // The frames due are queued in time order, state before target where
  // both fall on the same instant.
  for (;;) {
    // dueBy() gives a count and frames are numbered from 0, so a number below the count is due. At
    // 50 Hz and 40 ms the count is 3: frames 0, 1 and 2.
    const bool stateDue = stateNext_ < stateSchedule_.dueBy(now);
    const bool targetDue = targetNext_ < targetSchedule_.dueBy(now);
    if (!stateDue && !targetDue) {
      break;
    }
    if (stateDue &&
        (!targetDue || stateSchedule_.dueAt(stateNext_) <= targetSchedule_.dueAt(targetNext_))) {
      queue(data_.frame(NORVAK_QEL_KIND_STATE, stateNext_++), Sent::kState);
    } else {
      queue(data_.frame(NORVAK_QEL_KIND_TARGET, targetNext_++), Sent::kTarget);
    }
  }
  // Checked after queueing and before writing, so a stall that starts now also holds the frames
  // just queued. The next pause is counted from the stall's end, so stalls never overlap.
  if (nextStall_ >= 0 && now >= nextStall_) {
    faults_.countStall();
    stallEnd_ = now + nanos(options_.faults.stallMs / 1000.0);
    nextStall_ = stallEnd_ + nanos(faults_.nextPause());
  }
  // A stalled link holds what is due and sends it when the stall ends.
  if (now >= stallEnd_ && !out_.empty()) {
    flush();
  }
}

int64_t StandIn::nextDue() const {
  int64_t due = INT64_MAX;
  // A rate of 0 must be skipped, since dueAt() divides by it.
  if (options_.stateHz > 0) {
    due = std::min(due, stateSchedule_.dueAt(stateNext_));
  }
  if (options_.targetHz > 0) {
    due = std::min(due, targetSchedule_.dueAt(targetNext_));
  }
  if (nextStall_ >= 0) {
    due = std::min(due, nextStall_);
  }
  if (nextHangup_ >= 0) {
    due = std::min(due, nextHangup_);
  }
  // Replies queued by host() go at the next tick, or when a stall ends.
  if (!out_.empty()) {
    // Without a stall stallEnd_ may be -1; the floor of 0 then means at once. The result can lie
    // in the past, which also means now.
    due = std::min(due, std::max<int64_t>(stallEnd_, 0));
  }
  return due;
}

void StandIn::skipTo(int64_t now) {
  advanceModel(now);
  // Jumps to the first frame due after `now`: at 50 Hz and 40 ms that is frame 3, due at 60 ms.
  // Bytes already in out_ stay queued.
  stateNext_ = stateSchedule_.dueBy(now);
  targetNext_ = targetSchedule_.dueBy(now);
}

// Answering true also counts the hangup and plans the next one, so ask once and act on the answer.
// With hangupS at 2 and a pause of 5 s, the next is due 7 s from now.
bool StandIn::hangupDue(int64_t now) {
  if (nextHangup_ < 0 || now < nextHangup_) {
    return false;
  }
  faults_.countHangup();
  nextHangup_ = now + nanos(options_.faults.hangupS) + nanos(faults_.nextPause());
  return true;
}

void StandIn::hostGone(int64_t now) {
  if (!out_.empty()) {
    flush();
  }
  // Ends a stall under way, so that it does not hold back later output; the next planned stall
  // stays as it is.
  stallEnd_ = -1;
  finish(now);
}

void StandIn::finish(int64_t now) {
  // Every frame counted as sent goes out, a stall or no stall.
  if (!out_.empty()) {
    flush();
  }
  // This yields only a stray run, never a frame, so no reply can be queued after the flush above.
  input_.finish([&](const HostItem &item) { onHost(now, item); });
}

std::string StandIn::summary() const {
  const Injected &injected = faults_.injected();
  JsonObject faults;
  faults.add("drop", perKind(injected.drop))
      .add("corrupt", perKind(injected.corrupt))
      .add("noise", injected.noise)
      .add("long_replies", injected.longReplies)
      .add("split", injected.split)
      .add("stall", injected.stall)
      .add("hangup", injected.hangup);
  JsonObject received;
  received.add("valid", received_.valid)
      .add("invalid", received_.invalid)
      .add("stray_bytes", received_.strayBytes)
      .add("net_messages", received_.netMessages);
  const TurretState s = model_.state();
  JsonObject state;
  // The casts pick the integer overload of add() for each value; zoom alone is written with
  // decimals, two of them.
  state.add("yaw", static_cast<long long>(s.yaw))
      .add("pitch", static_cast<long long>(s.pitch))
      .add("zoom", s.zoom, 2)
      .add("primary", static_cast<long long>(s.primary))
      .add("secondary", static_cast<long long>(s.secondary))
      .add("track", JsonObject()
                        .add("x", static_cast<long long>(s.trackX))
                        .add("y", static_cast<long long>(s.trackY)))
      .add("drift", static_cast<long long>(s.drift));
  JsonObject summary;
  summary.add("sent", perKind(sent_))
      .add("injected", faults)
      .add("received", received)
      .add("state", state);
  return JsonObject().add("summary", summary).text();
}

}  // namespace qel
