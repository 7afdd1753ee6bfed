// SPDX-License-Identifier: MIT
// qel replay: plays a capture to a serial device or to a new pseudo-terminal
// at the pace of the line or of a pcapng's timestamps, or sends it as UDP
// datagrams.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

#include "capture/capture_file.h"
#include "capture/hex_input.h"
#include "cli/arguments.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "command.h"
#include "link/serial_port.h"
#include "link/udp_socket.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// Writes the capture, `plays` times (0: until Ctrl-C), with byte k leaving
// no earlier than k / rate seconds after the start. `write` returns how
// many bytes it took, or nullopt when the other end went away; then
// `resume`, when given, waits for another to come and says whether one did.
// The time without a reader does not count, so the next one gets the same
// pace.
struct Playback {
  unsigned long long sent = 0;
  bool gone = false;
};

using Writer = std::function<std::optional<size_t>(const uint8_t *, size_t)>;
using Resumer = std::function<bool()>;

Playback play(const Bytes &capture, unsigned long long plays, double rate, const Writer &write,
              const Resumer &resume = nullptr) {
  Playback playback;
  Clock::time_point start = Clock::now();
  for (unsigned long long round = 0; plays == 0 || round < plays; ++round) {
    size_t at = 0;
    while (at < capture.size()) {
      if (interrupted()) {
        return playback;
      }
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto due = static_cast<unsigned long long>(std::floor(elapsed * rate)) + 1;
      if (due <= playback.sent) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(playback.sent) / rate)));
        continue;
      }
      const size_t len = static_cast<size_t>(
          std::min<unsigned long long>(due - playback.sent, capture.size() - at));
      const std::optional<size_t> written = write(capture.data() + at, len);
      if (!written) {
        const Clock::time_point left = Clock::now();
        if (!resume || !resume()) {
          // Ctrl-C while waiting for the next reader ends the replay as
          // anywhere else.
          playback.gone = !interrupted();
          return playback;
        }
        start += Clock::now() - left;
        continue;
      }
      at += *written;
      playback.sent += *written;
    }
  }
  return playback;
}

// Sends each piece whole when it is due, `plays` rounds (0: until Ctrl-C),
// round k starting k * `pass` seconds after the first, so that every round
// keeps the pace and the last piece of one costs its time as any other.
// `send` returns false when the other end went away.
using PieceWriter = std::function<bool(const uint8_t *, size_t)>;

Playback playTimed(const std::vector<Timed> &pieces, double pass, unsigned long long plays,
                   const PieceWriter &send) {
  Playback playback;
  const Clock::time_point first = Clock::now();
  for (unsigned long long round = 0; plays == 0 || round < plays; ++round) {
    // Late rounds (a reader that was slow to take a piece) start at once
    // and catch up, as play() does, instead of shifting every later round.
    const Clock::time_point start =
        first + std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(pass * static_cast<double>(round)));
    for (const Timed &piece : pieces) {
      const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(piece.due));
      // Slept in short steps, so that Ctrl-C in a long silence of the
      // capture is seen.
      while (!interrupted() && Clock::now() < due) {
        std::this_thread::sleep_until(
            std::min(due, Clock::now() + std::chrono::milliseconds(kReadWaitMs)));
      }
      if (interrupted()) {
        return playback;
      }
      if (!send(piece.bytes, piece.len)) {
        playback.gone = true;
        return playback;
      }
      playback.sent += piece.len;
    }
  }
  return playback;
}

// How replay plays, from its options.
struct Pace {
  long baud;
  double rate;
  unsigned long long plays;
  // A pcapng plays at its timestamps unless --rate is given.
  bool timed;
};

Pace paceOf(const Options &options, const Given &given) {
  const double rate = given.has("--rate") ? static_cast<double>(options.rate)
                                          : static_cast<double>(options.baud) / 10.0;
  const unsigned long long plays =
      options.loop ? 0 : static_cast<unsigned long long>(options.repeat);
  return {options.baud, rate, plays, false};
}

// What a serial line or a terminal plays: the capture's inbound bytes, at
// their timestamps or at the rate. `write` is as play()'s.
struct Plan {
  const LoadedCapture &capture;
  Pace pace;
  Bytes joined;
};

Plan planOf(const LoadedCapture &capture, const Pace &pace) {
  Plan plan{capture, pace, {}};
  for (const Packet &packet : capture.packets) {
    plan.joined.insert(plan.joined.end(), packet.data.begin(), packet.data.end());
  }
  return plan;
}

Playback playBytes(const Plan &plan, const Writer &write, const Resumer &resume = nullptr) {
  if (!plan.pace.timed) {
    return play(plan.joined, plan.pace.plays, plan.pace.rate, write, resume);
  }
  return playTimed(byTimestamps(plan.capture), timedPass(plan.capture, plan.pace.rate),
                   plan.pace.plays, [&](const uint8_t *bytes, size_t len) {
                     while (len > 0 && !interrupted()) {
                       const std::optional<size_t> written = write(bytes, len);
                       if (!written && !(resume && resume())) {
                         return false;
                       }
                       if (!written) {
                         continue;
                       }
                       bytes += *written;
                       len -= *written;
                     }
                     return true;
                   });
}

// How long a replay waits for the next reader when one closes the terminal
// before the end: programs that open a port to set it up and then open it
// again, or hosts started one after another, each get their turn.
constexpr std::chrono::milliseconds kNextReaderWait{1000};

// Nullopt when Ctrl-C came before a reader.
std::optional<Playback> playToTerminal(const Plan &plan, std::string &target) {
  PseudoTerminal terminal(plan.pace.baud);
  target = terminal.name();
  writeLine(target);
  if (!terminal.waitForReader()) {
    return std::nullopt;
  }
  // What one reader left unread stays queued in the terminal for the next.
  const auto nextReader = [&] {
    const Clock::time_point until = Clock::now() + kNextReaderWait;
    while (!interrupted() && Clock::now() < until) {
      if (terminal.readerPresent()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  const Playback playback = playBytes(
      plan, [&](const uint8_t *bytes, size_t len) { return terminal.writeSome(bytes, len); },
      nextReader);
  // Bytes still queued for the reader are lost when the master closes, so
  // the terminal stays until the reader has closed it.
  while (!playback.gone && !interrupted() && terminal.readerPresent()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
  }
  return playback;
}

Playback playToPort(const Plan &plan, const std::string &device, std::string &target) {
  SerialPort port(device, plan.pace.baud);
  target = port.name();
  const Playback playback = playBytes(plan, [&](const uint8_t *bytes, size_t len) {
    return port.writeAll(bytes, len) ? std::optional<size_t>(len) : std::nullopt;
  });
  if (playback.gone) {
    throw IoError{lostMessage(port, nullptr) + " after " + counted(playback.sent, "byte")};
  }
  // After Ctrl-C the queue may never empty: a reader that stopped reading.
  if (!interrupted()) {
    port.drain();
  }
  return playback;
}

// Each piece a datagram: a pcapng's packets or a raw capture in chunks.
Playback playToUdp(const LoadedCapture &capture, const Pace &pace, size_t chunk,
                   const std::string &to, std::string &target) {
  UdpSender sender(parseEndpoint("--udp", to));
  target = sender.name();
  const std::vector<Timed> pieces =
      pace.timed ? byTimestamps(capture) : byRate(capture, pace.rate, chunk);
  const double pass =
      pace.timed ? timedPass(capture, pace.rate) : static_cast<double>(capture.bytes) / pace.rate;
  return playTimed(pieces, pass, pace.plays,
                   [&](const uint8_t *bytes, size_t len) { return sender.writeAll(bytes, len); });
}

void checkOptions(const Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  rejectEmptyFile(given, options);
  if (given.has("--device") + options.pty + given.has("--udp") != 1) {
    throw UsageError{"replay writes to one of --device DEV, --pty or --udp [ADDRESS:]PORT"};
  }
  if (given.has("--udp")) {
    parseEndpoint("--udp", options.udp);
  }
  if (given.has("--chunk") && !given.has("--udp")) {
    throw UsageError{"--chunk cuts a raw capture into datagrams; it goes with --udp"};
  }
  if (options.pty) {
    requirePseudoTerminals("--pty");
  }
  if (options.loop && given.has("--repeat")) {
    throw UsageError{"--loop plays until Ctrl-C and --repeat N plays N times; give one"};
  }
}

std::string usage() {
  return usageLines("replay", {"(--device DEV | --pty) [--baud N] [--rate BYTES]\n"
                               "[--loop | --repeat N] FILE",
                               "--udp [ADDRESS:]PORT [--chunk N] [--rate BYTES]\n"
                               "[--loop | --repeat N] FILE"});
}

void declare(CLI::App &app, Options &options) {
  addFileArgument(app, options, "capture to play; - for standard input")->required();
  addDeviceOption(app, options, "write to this serial device");
  app.add_flag("--pty", options.pty,
               std::string("create a pseudo-terminal, print its path as the first line and "
                           "play to the program that opens it") +
                   kPseudoTerminalNote);
  addBaudOption(app, options, "line speed, which paces the bytes at 10 bits each: ");
  addUdpOption(app, options,
               "send the capture as datagrams to [ADDRESS:]PORT (address 127.0.0.1 unless "
               "given): a pcapng's packets, a raw file's bytes in --chunk pieces");
  addNumberOption(app, "--chunk", options.chunk, {1, kMaxDatagram}, "CHUNK",
                  "bytes a datagram of a raw capture, 1..65507")
      ->capture_default_str();
  addNumberOption(app, "--rate", options.rate, {1, 10000000}, "BYTES",
                  "pace at BYTES per second instead of the baud rate, or of a pcapng's "
                  "timestamps");
  app.add_flag("--loop", options.loop, "play again and again until Ctrl-C");
  addNumberOption(app, "--repeat", options.repeat, {1, 1000000}, "N", "play N times")
      ->capture_default_str();
}

int run(CLI::App &, Options &options, const Given &given) {
  checkOptions(options, given);
  Pace pace = paceOf(options, given);
  const auto chunk = static_cast<size_t>(options.chunk);
  const LoadedCapture capture = loadCapture(options.input);
  if (given.has("--chunk") && capture.pcapng) {
    throw UsageError{"--chunk cuts a raw capture; a pcapng's packets go out as they are"};
  }
  pace.timed = capture.pcapng && !given.has("--rate");
  catchInterrupts();
  const unsigned long long total = pace.plays * capture.bytes;
  std::string target;
  Playback playback;
  if (given.has("--udp")) {
    playback = playToUdp(capture, pace, chunk, options.udp, target);
  } else if (options.pty) {
    const std::optional<Playback> played = playToTerminal(planOf(capture, pace), target);
    if (!played) {
      return 0;
    }
    playback = *played;
  } else {
    playback = playToPort(planOf(capture, pace), options.device, target);
  }
  fprintf(stderr, "played %s to %s\n", counted(playback.sent, "byte").c_str(), target.c_str());
  if (playback.gone && pace.plays != 0 && playback.sent < total) {
    fprintf(stderr, "qel: %s: the reader closed after %llu of %s\n", target.c_str(), playback.sent,
            counted(total, "byte").c_str());
    return kExitFailure;
  }
  return 0;
}

}  // namespace

const Subcommand kReplay{
    "replay", "play a capture to a serial device, a new pseudo-terminal or a UDP port at its pace",
    usage, declare, run};

}  // namespace qel
