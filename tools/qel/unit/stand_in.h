// SPDX-License-Identifier: MIT
// The stand-in unit without its link: it reads the host's bytes, keeps the
// turret model, answers valid commands, sends telemetry when it is due and
// puts the faults in, on a clock the caller gives it. Everything it writes
// goes out through the caller's writer, every event through the caller's
// sink, so that all of it can be run and checked without any I/O.
#ifndef QEL_UNIT_STAND_IN_H
#define QEL_UNIT_STAND_IN_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "faults.h"
#include "host_input.h"
#include "telemetry.h"
#include "turret_model.h"

namespace qel {

struct UnitOptions {
  unsigned stateHz = 50;
  unsigned targetHz = 10;
  double slew = 60;  // degrees a second
  bool replies = true;
  // Reply data by reply byte; no data for the rest.
  std::map<uint8_t, std::vector<uint8_t>> replyData;
  FaultOptions faults;
};

// What the host sent, counted.
struct Received {
  // Command frames and network messages that their encoders build exactly.
  unsigned long long valid = 0;
  // Command frames that no encoder builds (also inside a network message),
  // and frames whose checksum failed.
  unsigned long long invalid = 0;
  // Network messages whose sum is right, valid or not.
  unsigned long long netMessages = 0;
  // Bytes in no valid frame, the damaged frames' included.
  unsigned long long strayBytes = 0;
};

class StandIn {
 public:
  // One write to the line: the caller writes every byte.
  using Writer = std::function<void(const uint8_t *, size_t)>;
  // One line of JSON for the events file, without its line break.
  using EventSink = std::function<void(const std::string &)>;

  StandIn(const UnitOptions &options, TelemetryData data, std::unique_ptr<HostFramer> framer,
          Writer writer, EventSink events);

  // Times are nanoseconds since the start, by a steady clock, never going
  // back.
  //
  // Takes bytes from the host: each frame is an event; a valid command,
  // also one that a network message carries as its whole payload, is
  // applied to the model and answered. Any other network message moves
  // nothing and gets no reply.
  void host(int64_t now, const uint8_t *data, size_t len);
  // Takes one datagram from the host, read alone as command frames or as
  // network messages, whichever frames more of its bytes.
  void hostDatagram(int64_t now, const uint8_t *data, size_t len);
  // Moves the model on to `now` and writes what is due, unless the link is
  // stalled.
  void tick(int64_t now);
  // The earliest time at which tick() has something to do: a frame falls
  // due, a stall starts or ends, a hangup is due, or a reply waits to go
  // out; INT64_MAX when nothing ever will.
  int64_t nextDue() const;
  // Nobody can hear the stand-in until `now` (no reader, no peer yet, the
  // line hung up): the frames due by then are not sent, and the schedule
  // goes on from there.
  void skipTo(int64_t now);
  // Whether the line should hang up now (--hangup); counts it when so.
  bool hangupDue(int64_t now);
  // The host went away: bytes it left unfinished are a stray run, and what
  // was queued for it is written before the line goes.
  void hostGone(int64_t now);
  // Ends the run: what is queued is written, and what the host left
  // unfinished is a stray run.
  void finish(int64_t now);

  // {"summary": {"sent": ..., "injected": ..., "received": ..., "state": ...}}
  std::string summary() const;
  TurretState state() const { return model_.state(); }
  const Received &received() const { return received_; }
  unsigned long long sent(Sent kind) const { return sent_[static_cast<size_t>(kind)]; }
  const Injected &injected() const { return faults_.injected(); }
  // "at 1.250000 s, offset 32: EB 90 ...: bad checksum" for each host frame
  // or stray run that fails the description, in order.
  const std::vector<std::string> &violations() const { return violations_; }

 private:
  void onHost(int64_t now, const HostItem &item);
  void reply(const uint8_t *command);
  void queue(const FrameBytes &frame, Sent kind);
  void advanceModel(int64_t now);
  void flush();

  UnitOptions options_;
  TelemetryData data_;
  HostInput input_;
  Writer writer_;
  EventSink events_;
  TurretModel model_;
  Faults faults_;
  Schedule stateSchedule_;
  Schedule targetSchedule_;
  uint64_t stateNext_ = 0;   // the number of the next state frame
  uint64_t targetNext_ = 0;  // the number of the next target frame
  int64_t modelAt_ = 0;
  std::vector<uint8_t> out_;  // queued, not yet written
  uint8_t lastWritten_ = 0;   // the line's last byte so far
  int64_t nextStall_ = -1;
  int64_t stallEnd_ = -1;
  int64_t nextHangup_ = -1;
  unsigned long long sent_[kSentKinds] = {};
  Received received_;
  std::vector<std::string> violations_;
};

}  // namespace qel

#endif
