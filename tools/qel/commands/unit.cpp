// SPDX-License-Identifier: MIT
// qel unit: a stand-in turret on a pseudo-terminal, a serial device or a
// UDP port, for testing a host with no turret at hand. The unit room does
// the work; this file opens the line, keeps the clock and reports.
#include <stdio.h>

#include <CLI/CLI.hpp>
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
#include "link/serial_port.h"
#include "link/udp_endpoint.h"
#include "link/udp_peer.h"
#include "unit/stand_in.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitCheckFailed = 3;
// The longest a read waits, so that a frame is never late by more.
constexpr int kTickMs = 1;
constexpr auto kStatusEvery = std::chrono::seconds(1);
constexpr auto kStatusRedraw = std::chrono::milliseconds(200);
constexpr auto kSettle = std::chrono::milliseconds(300);

// The line to the host: one of the three, opened and reopened (--hangup).
class Line {
 public:
  Line(const Options &options, const Given &given) : options_(options) {
    if (given.has("--udp")) {
      const Endpoint at = parseEndpoint("--udp", options.udp);
      const std::optional<Endpoint> to =
          given.has("--to") ? std::optional<Endpoint>(parseEndpoint("--to", options.to))
                            : std::nullopt;
      udp_ = std::make_unique<UdpPeer>(at, to ? &*to : nullptr);
      name_ = udp_->name();
      return;
    }
    baud_ = parseBaud(options.baud);
    open();
  }
  ~Line() {
#if !defined(_WIN32)
    if (!link_.empty()) {
      unlink(link_.c_str());
    }
#endif
  }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;

  // What the host sent; nullopt while nobody can hear the unit.
  std::optional<size_t> read(uint8_t *buffer, size_t size, int waitMs) {
    if (udp_) {
      const size_t got = udp_->readSome(buffer, size, waitMs);
      return udp_->hasPeer() ? std::optional<size_t>(got) : std::nullopt;
    }
#if !defined(_WIN32)
    if (terminal_) {
      return terminal_->readSome(buffer, size, waitMs);
    }
#endif
    if (!port_) {
      return std::nullopt;
    }
    const std::optional<size_t> got = port_->readSome(buffer, size, waitMs);
    if (!got) {
      throw IoError{lostMessage(*port_, nullptr)};
    }
    return got;
  }

  void write(const uint8_t *bytes, size_t len) {
    if (udp_) {
      udp_->send(bytes, len);
      return;
    }
#if !defined(_WIN32)
    while (terminal_ && len > 0 && !interrupted()) {
      const std::optional<size_t> written = terminal_->writeSome(bytes, len);
      if (!written) {
        return;
      }
      bytes += *written;
      len -= *written;
    }
#endif
    if (port_ && !port_->writeAll(bytes, len)) {
      throw IoError{lostMessage(*port_, nullptr)};
    }
  }

  // The bytes a pseudo-terminal holds for its reader go when it closes, so
  // the last frames are given time to be read first.
  void settle() {
#if !defined(_WIN32)
    if (terminal_) {
      std::this_thread::sleep_for(kSettle);
    }
#endif
  }

  void close() {
    port_.reset();
#if !defined(_WIN32)
    // While the line is away the link leads nowhere: the freed terminal's
    // path may soon be another program's, which a host must not open.
    if (terminal_ && !link_.empty()) {
      unlink(link_.c_str());
    }
    terminal_.reset();
#endif
  }

  void open() {
    if (options_.pty) {
#if !defined(_WIN32)
      terminal_ = std::make_unique<PseudoTerminal>(baud_);
      pointLinkAt(terminal_->path());
#endif
      return;
    }
    port_ = std::make_unique<SerialPort>(options_.device, baud_);
    name_ = port_->path();
  }

  bool hangsUp() const { return !udp_; }
  const std::string &name() const { return name_; }

 private:
#if !defined(_WIN32)
  // The host opens the link, which follows the terminal as it comes back.
  void pointLinkAt(const std::string &target) {
    if (link_.empty()) {
      const char *dir = getenv("TMPDIR");
      link_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qel-unit-" +
              std::to_string(getpid());
    }
    const std::string next = link_ + ".next";
    unlink(next.c_str());
    if (symlink(target.c_str(), next.c_str()) != 0 || rename(next.c_str(), link_.c_str()) != 0) {
      throw ioError(link_, "cannot link the pseudo-terminal");
    }
    name_ = link_;
  }
  std::unique_ptr<PseudoTerminal> terminal_;
  std::string link_;
#endif
  const Options &options_;
  long baud_ = 0;
  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<UdpPeer> udp_;
  std::string name_;
};

unsigned rateOf(const char *option, const std::string &text) {
  return static_cast<unsigned>(parseNumber(option, text, {0, 1000}));
}

UnitOptions unitOptions(const Options &options, const Given &given) {
  UnitOptions unit;
  unit.stateHz = rateOf("--state-hz", options.stateHz);
  unit.targetHz = rateOf("--target-hz", options.targetHz);
  unit.slew = parseSeconds("--slew", options.slew);
  unit.replies = !options.noReplies;
  for (const std::string &text : options.replies) {
    const ReplyData reply = parseReply(text);
    unit.replyData[reply.code] = reply.data;
  }
  FaultOptions &faults = unit.faults;
  faults.seed = static_cast<uint64_t>(parseNumber("--seed", options.seed, {0, 1LL << 62}));
  faults.drop = parseProbability("--drop", options.drop);
  faults.corrupt = parseProbability("--corrupt", options.corrupt);
  faults.noise = parseProbability("--noise", options.noise);
  faults.longReplies = parseProbability("--long-replies", options.longReplies);
  faults.split = options.split;
  if (given.has("--stall")) {
    faults.stallMs = static_cast<double>(parseNumber("--stall", options.stall, {1, 60000}));
  }
  if (given.has("--hangup")) {
    faults.hangupS = parseSeconds("--hangup", options.hangup);
  }
  return unit;
}

void checkOptions(const Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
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
  const TurretState s = unit.state();
  char text[320];
  snprintf(text, sizeof text,
           "%.1f s  host %llu valid %llu invalid  sent %llu state %llu target %llu reply  yaw "
           "%.2f pitch %.2f zoom %.0f%%  video %d/%d  track %d,%d  drift %d  %s",
           elapsed, unit.received().valid, unit.received().invalid, unit.sent(Sent::kState),
           unit.sent(Sent::kTarget), unit.sent(Sent::kReply), s.yaw / 100.0, s.pitch / 100.0,
           s.zoom, s.primary, s.secondary, s.trackX, s.trackY, s.drift,
           heard ? "host there" : "waiting for the host");
  return text;
}

std::string usage() {
  return usageLines("unit",
                    {"(--pty | --device DEV [--baud N] | --udp [ADDRESS:]PORT [--to "
                     "HOST:PORT])\n[--from FILE] [--state-hz N] [--target-hz N] "
                     "[--slew DEG/S]\n[--reply CODE=HEX]... [--no-replies] [--events "
                     "FILE] [--check] [--seconds S]\n[--seed N] [--drop P] [--corrupt P] "
                     "[--noise P] [--split]\n[--long-replies P] [--stall MS] [--hangup S]"});
}

void declare(CLI::App &app, Options &options) {
#if defined(_WIN32)
  const char *const ptyNote = " (POSIX only; refused on Windows)";
#else
  const char *const ptyNote = "";
#endif
  app.add_flag("--pty", options.pty,
               std::string("serve a new pseudo-terminal; the first line printed is a link to it "
                           "that stays through --hangup") +
                   ptyNote);
  app.add_option("--device", options.device, "serve this serial device");
  addBaudOption(app, options, "serial speed: ");
  app.add_option("--udp", options.udp,
                 "serve this UDP port (address 127.0.0.1 unless given), answering the peer "
                 "whose datagram came last");
  app.add_option("--to", options.to, "send every datagram to HOST:PORT instead");
  app.add_option("--from", options.from,
                 "take the data bytes of state and target frames in turn from this capture (raw "
                 "or pcapng); without it they are a pattern saying they are no unit's data");
  app.add_option("--state-hz", options.stateHz, "state frames a second, 0..1000")
      ->capture_default_str();
  app.add_option("--target-hz", options.targetHz, "target frames a second, 0..1000")
      ->capture_default_str();
  app.add_option("--slew", options.slew, "speed of a set angle, degrees a second")
      ->capture_default_str();
  app.add_option("--reply", options.replies,
                 "answer reply byte CODE with these data bytes (stand-in's own convention: each "
                 "valid command is answered by a reply whose byte is the command's byte 2, with "
                 "no data unless given here)");
  app.add_flag("--no-replies", options.noReplies, "answer no command");
  app.add_option("--events", options.events,
                 "write each host frame and a summary at the end as JSON Lines, flushed line by "
                 "line");
  app.add_flag("--check", options.check,
               "exit with status 3 if the host sent any frame that no encoder builds or any "
               "stray byte, each listed on standard error");
  app.add_option("--seconds", options.seconds, "stop after S seconds");
  app.add_option("--seed", options.seed, "seed of the faults: the same seed, the same faults")
      ->capture_default_str();
  app.add_option("--drop", options.drop, "share of frames not sent")->capture_default_str();
  app.add_option("--corrupt", options.corrupt, "share of frames with one byte changed")
      ->capture_default_str();
  app.add_option("--noise", options.noise,
                 "share of frames with stray bytes (0xEE among them) before them")
      ->capture_default_str();
  app.add_flag("--split", options.split, "write in pieces of random sizes");
  app.add_option("--long-replies", options.longReplies,
                 "share of replies announcing more than 123 bytes")
      ->capture_default_str();
  app.add_option("--stall", options.stall, "go quiet for MS now and then (every 1 to 5 s)");
  app.add_option("--hangup", options.hangup,
                 "take the pty or device away for S seconds now and then (every 1 to 5 s)");
}

int run(CLI::App &, Options &options, const Given &given) {
  checkOptions(options, given);
  const UnitOptions unitOptions_ = unitOptions(options, given);
  const double seconds = given.has("--seconds") ? parseSeconds("--seconds", options.seconds) : 0;
  TelemetryData data;
  if (given.has("--from")) {
    std::vector<uint8_t> joined;
    for (const Packet &packet : loadCapture(options.from).packets) {
      joined.insert(joined.end(), packet.data.begin(), packet.data.end());
    }
    data = TelemetryData(joined);
  }
  FilePointer events(nullptr, fclose);
  if (given.has("--events")) {
    events = openFile(options.events, "w");
  }
  const auto writeEvent = [&](const std::string &line) {
    if (events && (fprintf(events.get(), "%s\n", line.c_str()) < 0 || fflush(events.get()) != 0)) {
      throw ioError(options.events, "cannot write");
    }
  };
  catchInterrupts();
  Line line(options, given);
  StandIn unit(
      unitOptions_, std::move(data), makeHostFramer(),
      [&](const uint8_t *bytes, size_t len) { line.write(bytes, len); }, writeEvent);
  writeLine(line.name());
  const Clock::time_point start = Clock::now();
  const auto now = [&] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  };
  const bool terminal = isTerminal(stdout);
  Clock::time_point nextStatus = start + (terminal ? kStatusRedraw : kStatusEvery);
  bool heard = false;
  std::vector<uint8_t> buffer(1 << 16);
  while (!interrupted() && !(seconds > 0 && static_cast<double>(now()) / 1e9 >= seconds)) {
    const std::optional<size_t> got = line.read(buffer.data(), buffer.size(), kTickMs);
    heard = got.has_value();
    if (got && *got > 0) {
      unit.host(now(), buffer.data(), *got);
    }
    if (!heard) {
      unit.skipTo(now());
    } else {
      unit.tick(now());
    }
    if (line.hangsUp() && unit.hangupDue(now())) {
      unit.hostGone(now());
      line.settle();
      line.close();
      const Clock::time_point back =
          Clock::now() + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(unitOptions_.faults.hangupS));
      while (!interrupted() && Clock::now() < back) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      line.open();
      unit.skipTo(now());
    }
    if (Clock::now() >= nextStatus) {
      nextStatus += terminal ? kStatusRedraw : kStatusEvery;
      const std::string status = statusText(static_cast<double>(now()) / 1e9, unit, heard);
      if (terminal) {
        printf("\r%s\033[K", status.c_str());
        fflush(stdout);
      } else {
        writeLine(status);
      }
    }
  }
  if (terminal) {
    printf("\n");
  }
  unit.finish(now());
  line.settle();
  writeEvent(unit.summary());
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

const Subcommand kUnit{"unit",
                       "a stand-in turret on a pty, serial device or UDP port, to test a host "
                       "with: telemetry, replies, a model of the turret, faults and events",
                       usage, declare, run};

}  // namespace qel
