// SPDX-License-Identifier: MIT
// qel unit: a stand-in turret on a pseudo-terminal, a serial device or a
// UDP port, for testing a host with no turret at hand. The unit room does
// the work; this file opens the line, keeps the clock and reports.
#include <stdint.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "capture/capture_file.h"
#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "command.h"
#include "link/datagram_port.h"
#include "link/serial_port.h"
#include "link/udp_endpoint.h"
#include "link/udp_peer.h"
#include "unit/faults.h"
#include "unit/stand_in.h"
#include "unit/unit_status.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// The help text of --check promises this status by number, so the two must change together.
constexpr int kExitCheckFailed = 3;
constexpr int64_t kNanosPerMs = 1000000;
constexpr auto kStatusEvery = std::chrono::seconds(1);
// A terminal's one line is redrawn five times a second; other output gets a new line each second,
// which keeps a log short.
constexpr auto kStatusRedraw = std::chrono::milliseconds(200);
constexpr auto kSettle = std::chrono::milliseconds(300);
// Frames a second of each kind.
constexpr Range kRates = {0, 1000};

// The line to the host: one link of the three, opened and reopened
// (--hangup).
class Line {
 public:
  // Any of the three links is open once this returns, so name() can be printed straight away. A
  // UDP port is opened here and not in open(), because it is never closed and reopened.
  Line(const Options &options, const Given &given) : options_(options) {
    if (given.has("--udp")) {
      const Endpoint at = parseEndpoint("--udp", options.udp);
      const std::optional<Endpoint> to =
          given.has("--to") ? std::optional<Endpoint>(parseEndpoint("--to", options.to))
                            : std::nullopt;
      // A null second argument means that no --to was given: datagrams then go to the peer heard
      // from last.
      auto udp = std::make_unique<UdpPeer>(at, to ? &*to : nullptr);
      // A second, typed pointer to what link_ owns, taken before the move. It stays valid because
      // run() closes the line only when hangsUp() is true, which it is not for UDP.
      udp_ = udp.get();
      link_ = std::move(udp);
      name_ = link_->name();
      return;
    }
    open();
  }
  ~Line() { unlinkPath(); }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  // What the host sent; nullopt while nobody can hear the unit.
  std::optional<size_t> read(uint8_t *buffer, size_t size, int waitMs) {
    if (!link_) {
      return std::nullopt;
    }
    // An empty optional and a zero differ: zero bytes means that nothing came within waitMs, while
    // no value means that the other end is gone. run() ticks the unit in the first case and skips
    // time in the second.
    const std::optional<size_t> got = link_->readSome(buffer, size, waitMs);
    if (udp_ != nullptr) {
      // Until a UDP port has a peer there is nowhere to send, so even a read that worked counts as
      // nobody listening.
      return udp_->hasPeer() ? got : std::nullopt;
    }
    // A pty's reader may come back; a device that is gone does not.
    if (!got && !options_.pty) {
      throw IoError{lostMessage(*link_, nullptr)};
    }
    return got;
  }

  // What a pty's reader would have read once it closed is gone with it,
  // as on a line nobody listens to.
  void write(const uint8_t *bytes, size_t len) {
    // With no link the bytes are dropped without an error, and so are those a pty fails to take. A
    // failed write to a device or a UDP port ends the run with IoError.
    if (link_ && !link_->writeAll(bytes, len) && !options_.pty) {
      throw IoError{lostMessage(*link_, nullptr)};
    }
  }

  // The bytes a pseudo-terminal holds for its reader go when it closes, so
  // the last frames are given time to be read first.
  void settle() {
    if (link_ && options_.pty) {
      std::this_thread::sleep_for(kSettle);
    }
  }

  // Only the link and the path on disk go; path_ keeps its value, so the next open() puts the new
  // terminal under the same name. Call settle() first if the last frames matter.
  void close() {
    // While the line is away the link leads nowhere: the freed terminal's
    // path may soon be another program's, which a host must not open.
    unlinkPath();
    link_.reset();
  }

  // Each call for a pty makes a new terminal, whose own name may differ from the last one's. The
  // link is pointed at it before link_ takes it over, so if that throws, link_ is left as it was.
  void open() {
    if (options_.pty) {
      auto terminal = std::make_unique<PseudoTerminal>(options_.baud);
      pointLinkAt(terminal->name());
      link_ = std::move(terminal);
      return;
    }
    link_ = std::make_unique<SerialPort>(options_.device, options_.baud);
    name_ = link_->name();
  }

  // Guards the hang-up in run(): close() followed by open() would turn a UDP line into a serial
  // one, since open() knows only the pty and the device.
  bool hangsUp() const { return udp_ == nullptr; }
  // Each read is one datagram, whole.
  bool datagrams() const { return udp_ != nullptr; }
  const std::string &name() const { return name_; }

 private:
  // The host opens the link, which follows the terminal as it comes back.
  void pointLinkAt(const std::string &target) {
#if !defined(_WIN32)
    // The path is chosen once and kept for the life of the line, so a host can reopen the same
    // name after each hang-up. An empty TMPDIR counts as unset: process 4242 then gets
    // /tmp/qel-unit-4242.
    if (path_.empty()) {
      const char *dir = getenv("TMPDIR");
      path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qel-unit-" +
              std::to_string(getpid());
    }
    // The new link is made under a second name and renamed over the first, which replaces it in
    // one step, so a host never finds a half-made link. symlink() refuses an existing name, hence
    // the unlink() of a leftover before it; that call mostly finds nothing, and its result is
    // ignored.
    const std::string next = path_ + ".next";
    unlink(next.c_str());
    if (symlink(target.c_str(), next.c_str()) != 0 || rename(next.c_str(), path_.c_str()) != 0) {
      throw ioError(path_, "cannot link the pseudo-terminal");
    }
    name_ = path_;
#else
    name_ = target;
#endif
  }
  void unlinkPath() {
#if !defined(_WIN32)
    // An empty path means that no pty was linked. After close() the destructor may come here again
    // with the link already gone; the failed unlink() is ignored.
    if (!path_.empty()) {
      unlink(path_.c_str());
    }
#endif
  }

  // Held by reference and read at every open, read and write, so the options must outlive the
  // line.
  const Options &options_;
  // Null between close() and open(); read(), write() and settle() each test for that.
  std::unique_ptr<Link> link_;
  // The link when it is a UDP port, which has a peer or not.
  UdpPeer *udp_ = nullptr;
  // The symbolic link the host opens in place of the pty.
  std::string path_;
  std::string name_;
};

// Turns the parsed command line into what StandIn takes. The casts lose nothing, because declare()
// holds the rates to 0..1000 and the seed to 0..2^62.
UnitOptions unitOptions(const Options &options, const Given &given) {
  UnitOptions unit;
  unit.stateHz = static_cast<unsigned>(options.stateHz);
  unit.targetHz = static_cast<unsigned>(options.targetHz);
  unit.slew = options.slew;
  unit.replies = !options.noReplies;
  for (const std::string &text : options.replies) {
    const ReplyData reply = parseReply(text);
    // A later --reply for the same code replaces the earlier one.
    unit.replyData[reply.code] = reply.data;
  }
  FaultOptions &faults = unit.faults;
  faults.seed = static_cast<uint64_t>(options.seed);
  faults.drop = options.drop;
  faults.corrupt = options.corrupt;
  faults.noise = options.noise;
  faults.longReplies = options.longReplies;
  faults.split = options.split;
  // Stall and hang-up are set only when given; otherwise the defaults of FaultOptions stand,
  // whatever the option fields hold.
  if (given.has("--stall")) {
    faults.stallMs = static_cast<double>(options.stall);
  }
  if (given.has("--hangup")) {
    faults.hangupS = options.hangup;
  }
  return unit;
}

// Rules that span several options, which declare() cannot express one option at a time. Each
// breach throws UsageError, and run() calls this before it opens any file, port or line.
void checkOptions(const Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  // The three conditions add up as 0 or 1 each, so both none and more than one are refused: --pty
  // with --udp makes 2.
  if (given.has("--device") + options.pty + given.has("--udp") != 1) {
    throw UsageError{"unit serves one of --pty, --device DEV or --udp [ADDRESS:]PORT"};
  }
  requireDeviceForBaud(given);
  if (given.has("--to") && !given.has("--udp")) {
    throw UsageError{"--to names where datagrams go; it goes with --udp"};
  }
  if (given.has("--hangup") && given.has("--udp")) {
    throw UsageError{"--hangup takes a pty or a device away; a UDP port has no line to hang up"};
  }
  if (options.netMessages && given.has("--udp")) {
    throw UsageError{
        "--net-messages is for a pty or a device; each datagram of a UDP port is "
        "read as whichever of command frames and network messages frames more of "
        "its bytes"};
  }
  if (options.noReplies && given.has("--reply")) {
    throw UsageError{"--no-replies sends no reply, so --reply would do nothing; give one"};
  }
#if defined(_WIN32)
  if (options.pty) {
    throw UsageError{
        "--pty needs POSIX pseudo-terminals, which Windows lacks; serve a COM port with --device"};
  }
#endif
}

std::string statusText(double elapsed, const StandIn &unit, bool heard) {
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
  return std::string(seconds) + "  " + trafficText(unit) + "  " + modelText(unit.state()) + "  " +
         hostText(heard);
}

// Answers every status request waiting at the status port, without waiting
// for more; anything else sent there is ignored.
void answerStatus(DatagramPort *port, const StandIn &unit, bool heard) {
  // Null when --status was not given, so run() can call this on every pass without asking.
  if (port == nullptr) {
    return;
  }
  // The terminating zero of the request string is not part of what is sent.
  const size_t asking = sizeof kUnitStatusRequest - 1;
  // One byte more than a request, so that a longer datagram which merely begins like one shows a
  // different length and is not answered.
  uint8_t request[asking + 1];
  Peer from;
  // Goes on until receive() has nothing more. Each reply is built afresh and goes to the sender
  // that receive() put in `from`, so several askers can be served in one pass.
  for (std::optional<size_t> got; (got = port->receive(request, sizeof request, from));) {
    if (*got == asking && std::equal(request, request + asking, kUnitStatusRequest)) {
      const std::string reply = unitStatusReply(unit, heard);
      port->sendTo(from, reinterpret_cast<const uint8_t *>(reply.data()), reply.size());
    }
  }
}

std::string usage() {
  return usageLines("unit",
                    {"(--pty | --device DEV [--baud N] | --udp [ADDRESS:]PORT [--to "
                     "HOST:PORT])\n[--from FILE] [--state-hz N] [--target-hz N] "
                     "[--slew DEG/S]\n[--reply CODE=HEX]... [--no-replies] [--net-messages]\n"
                     "[--events FILE] [--check] [--seconds S] [--status [ADDRESS:]PORT]\n"
                     "[--seed N] [--drop P] [--corrupt P] [--noise P] [--split]\n"
                     "[--long-replies P] [--stall MS] [--hangup S]"});
}

// Binds each option to its field in `options`; parsing fills them before run() sees them. Limits
// on a single value are set here, and rules between options are in checkOptions().
void declare(CLI::App &app, Options &options) {
  app.add_flag("--pty", options.pty,
               std::string("serve a new pseudo-terminal; the first line printed is a link to it "
                           "that stays through --hangup") +
                   kPseudoTerminalNote);
  addDeviceOption(app, options, "serve this serial device");
  addBaudOption(app, options, "serial speed: ");
  addUdpOption(app, options,
               "serve this UDP port (address 127.0.0.1 unless given), answering the peer "
               "whose datagram came last");
  app.add_option("--to", options.to, "send every datagram to HOST:PORT instead")
      ->type_name("HOST:PORT");
  app.add_option("--from", options.from,
                 "take the data bytes of state and target frames in turn from this capture (raw "
                 "or pcapng); without it they are a pattern saying they are no unit's data")
      ->type_name("FILE");
  addNumberOption(app, "--state-hz", options.stateHz, kRates, "N", "state frames a second, 0..1000")
      ->capture_default_str();
  addNumberOption(app, "--target-hz", options.targetHz, kRates, "N",
                  "target frames a second, 0..1000")
      ->capture_default_str();
  // Shares the parser of the options in seconds, so a speed is held to the same form and limits as
  // those.
  addRealOption(app, "--slew", options.slew, parseSeconds, "DEG/S",
                "speed of a set angle, degrees a second")
      ->capture_default_str();
  app.add_option("--reply", options.replies,
                 "answer reply byte CODE with these data bytes (stand-in's own convention: each "
                 "valid command is answered by a reply whose byte is the command's byte 2, with "
                 "no data unless given here)")
      ->type_name("CODE=HEX");
  app.add_flag("--no-replies", options.noReplies, "answer no command");
  app.add_flag("--net-messages", options.netMessages,
               "the host's bytes on the pty or device are network messages (EB 90, length, "
               "payload, sum) rather than command frames; over UDP each datagram is read as "
               "whichever kind frames more of its bytes. A message whose payload is one command "
               "frame is that command, held to its rules, applied and answered; any other "
               "payload is valid, moves nothing and gets no reply");
  app.add_option("--events", options.events,
                 "write each host frame and a summary at the end as JSON Lines, flushed line by "
                 "line")
      ->type_name("FILE");
  app.add_flag("--check", options.check,
               "exit with status 3 if the host sent any frame that no encoder builds (a network "
               "message: the command frame it carries) or any stray byte, each listed on "
               "standard error");
  addSecondsOption(app, "--seconds", options.seconds, "S", "stop after S seconds");
  addNumberOption(app, "--seed", options.seed, {0, 1LL << 62}, "N",
                  "seed of the faults: the same seed, the same faults")
      ->capture_default_str();
  addRealOption(app, "--drop", options.drop, parseProbability, "P", "share of frames not sent")
      ->capture_default_str();
  addRealOption(app, "--corrupt", options.corrupt, parseProbability, "P",
                "share of frames with one byte changed")
      ->capture_default_str();
  addRealOption(app, "--noise", options.noise, parseProbability, "P",
                "share of frames with stray bytes (0xEE among them) before them")
      ->capture_default_str();
  app.add_flag("--split", options.split, "write in pieces of random sizes");
  addRealOption(app, "--long-replies", options.longReplies, parseProbability, "P",
                "share of replies announcing more than 123 bytes")
      ->capture_default_str();
  addNumberOption(app, "--stall", options.stall, {1, 60000}, "MS",
                  "go quiet for MS now and then (every 1 to 5 s)");
  addSecondsOption(app, "--hangup", options.hangup, "S",
                   "take the pty or device away for S seconds now and then (every 1 to 5 s)");
  app.add_option("--status", options.status,
                 "answer status requests at this UDP port (address 127.0.0.1 unless given) with "
                 "the model and the counts: what qel monitor --unit shows")
      ->type_name("[ADDRESS:]PORT");
}

int run(CLI::App &, Options &options, const Given &given) {
  checkOptions(options, given);
  const UnitOptions unitOptions_ = unitOptions(options, given);
  // Zero stands for no limit and becomes the largest end time below.
  const double seconds = given.has("--seconds") ? options.seconds : 0;
  TelemetryData data;
  if (given.has("--from")) {
    std::vector<uint8_t> joined;
    // The packets are joined in capture order and their boundaries dropped, so the data of one
    // frame may span two packets.
    for (const Packet &packet : loadCapture(options.from).packets) {
      joined.insert(joined.end(), packet.data.begin(), packet.data.end());
    }
    data = TelemetryData(joined);
  }
  FilePointer events(nullptr, fclose);
  if (given.has("--events")) {
    events = openFile(options.events, "w");
  }
  // Does nothing without --events. A line that cannot be written or flushed throws, which ends the
  // run rather than leaving gaps in the file.
  const auto writeEvent = [&](const std::string &line) {
    if (events && (fprintf(events.get(), "%s\n", line.c_str()) < 0 || fflush(events.get()) != 0)) {
      throw ioError(options.events, "cannot write");
    }
  };
  // Comes before the line is opened, so that an interrupt ends the loop below and the summary, the
  // check and the removal of the pty's link still happen.
  catchInterrupts();
  std::unique_ptr<DatagramPort> statusPort;
  if (given.has("--status")) {
    statusPort = std::make_unique<DatagramPort>(parseEndpoint("--status", options.status));
  }
  // Declared before the unit, whose write callback refers to it, and so destroyed after it.
  Line line(options, given);
  StandIn unit(
      unitOptions_, std::move(data),
      makeHostFramer(options.netMessages ? NORVAK_QEL_STREAM_NET_MESSAGE
                                         : NORVAK_QEL_STREAM_COMMAND),
      [&](const uint8_t *bytes, size_t len) { line.write(bytes, len); }, writeEvent);
  // Printed before any status, so a script can read the first line of output to learn what to
  // open.
  writeLine(line.name());
  const Clock::time_point start = Clock::now();
  // Nanoseconds since `start` on a steady clock, so setting the system's time does not shift what
  // is due. The unit's times, `end` and statusAt all count from that same zero.
  const auto now = [&] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  };
  const bool terminal = isTerminal(stdout);
  Clock::time_point nextStatus = start + (terminal ? kStatusRedraw : kStatusEvery);
  // Until a read says otherwise: the frames due at the start go at once.
  bool heard = true;
  std::vector<uint8_t> buffer(1 << 16);
  const int64_t end = seconds > 0 ? static_cast<int64_t>(seconds * 1e9) : INT64_MAX;
  while (!interrupted() && now() < end) {
    // A read waits for the host until the next thing due, in whole
    // milliseconds; the last part of a millisecond is slept, so that what
    // is due goes out on time rather than at the next poll.
    const int64_t statusAt =
        std::chrono::duration_cast<std::chrono::nanoseconds>(nextStatus - start).count();
    // Zero or negative when something is already due; the read below then does not wait.
    int64_t left = std::min({unit.nextDue(), statusAt, end}) - now();
    // While nobody hears the unit there is no tick, so what tick() would
    // do stays due: a read then waits at least a millisecond.
    if (!heard) {
      left = std::max(left, kNanosPerMs);
    }
    if (left > 0 && left < kNanosPerMs) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    }
    // With 2.7 ms left the read waits 2 ms; the next pass finds about 0.7 ms, sleeps it and reads
    // without waiting. The cap of kReadWaitMs brings the loop back to look for interrupts and
    // status requests even when nothing is due for long.
    const int waitMs = left < kNanosPerMs
                           ? 0
                           : static_cast<int>(std::min<int64_t>(left / kNanosPerMs, kReadWaitMs));
    const std::optional<size_t> got = line.read(buffer.data(), buffer.size(), waitMs);
    heard = got.has_value();
    // What the host sent is taken in before the tick, so the same pass can act on it. A datagram
    // is handed over apart from stream bytes because it is framed by itself, whole.
    if (got && *got > 0) {
      if (line.datagrams()) {
        unit.hostDatagram(now(), buffer.data(), *got);
      } else {
        unit.host(now(), buffer.data(), *got);
      }
    }
    if (!heard) {
      unit.skipTo(now());
    } else {
      unit.tick(now());
    }
    if (line.hangsUp() && unit.hangupDue(now())) {
      // The order matters: the unit is told that the host is gone, the last frames get time to be
      // read, and only then is the line closed.
      unit.hostGone(now());
      line.settle();
      line.close();
      const Clock::time_point back =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(unitOptions_.faults.hangupS));
      // Short sleeps keep an interrupt from waiting out the whole hang-up and let status requests
      // be answered meanwhile, with the host reported as not heard.
      while (!interrupted() && Clock::now() < back) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answerStatus(statusPort.get(), unit, false);
      }
      // Reopened even after an interrupt, so that finish() has a line again.
      line.open();
      // The time away is skipped, as in a pass when nobody hears the unit, rather than ticked
      // through.
      unit.skipTo(now());
    }
    answerStatus(statusPort.get(), unit, heard);
    if (Clock::now() >= nextStatus) {
      // Stepped from the time that was due, not from now, so small delays do not add up: a line
      // due at 1.0 s and printed at 1.02 s is still followed by one due at 2.0 s.
      nextStatus += terminal ? kStatusRedraw : kStatusEvery;
      const std::string status = statusText(static_cast<double>(now()) / 1e9, unit, heard);
      if (terminal) {
        // Returns to the start of the line and clears to its end, so a shorter status leaves no
        // tail of a longer one. With no newline to push it out, it needs the flush.
        printf("\r%s\033[K", status.c_str());
        fflush(stdout);
      } else {
        writeLine(status);
      }
    }
  }
  // Moves off the redrawn status line, so that what follows starts on a line of its own.
  if (terminal) {
    printf("\n");
  }
  // The unit finishes first, so that the summary and the violations read below cover the whole
  // run; settle() then gives a pty's reader time for the last bytes before the line is destroyed.
  unit.finish(now());
  line.settle();
  writeEvent(unit.summary());
  // Without --check, violations leave the exit status at 0. They go to standard error, apart from
  // the name and status lines on standard output.
  if (options.check && !unit.violations().empty()) {
    for (const std::string &violation : unit.violations()) {
      fprintf(stderr, "qel: host frame %s\n", violation.c_str());
    }
    fprintf(
        stderr, "qel: the host sent %s that no encoder builds\n",
        counted(unit.violations().size(), "frame or stray run", "frames or stray runs").c_str());
    return kExitCheckFailed;
  }
  return 0;
}

}  // namespace

// The one name here visible outside; the rest of the program reaches usage(), declare() and run()
// through it.
const Subcommand kUnit{"unit",
                       "a stand-in turret on a pty, serial device or UDP port, to test a host "
                       "with: telemetry, replies, a model of the turret, faults and events",
                       usage, declare, run};

}  // namespace qel
