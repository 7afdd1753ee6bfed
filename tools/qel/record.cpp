// SPDX-License-Identifier: MIT
// qel record: writes the bytes of a serial device or a UDP port to a file
// until Ctrl-C, a byte count or a time, optionally printing their frames.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "arguments.h"
#include "capture_decoder.h"
#include "command.h"
#include "errors.h"
#include "output.h"
#include "serial_port.h"
#include "udp_receiver.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// "5000", "127.0.0.1:5000" or "0.0.0.0:5000".
std::pair<std::string, int> parseUdp(const std::string &text) {
  const size_t colon = text.rfind(':');
  const std::string address = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  return {address, static_cast<int>(parseNumber("--udp port", port, {1, 65535}))};
}

// A serial device or a UDP port, whichever the command line names.
struct Source {
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<UdpReceiver> udp;

  std::string name() const { return port ? port->path() : udp->name(); }
  // As SerialPort::readSome; a UDP port is never lost.
  std::optional<size_t> readSome(uint8_t *buffer, size_t size) {
    return port ? port->readSome(buffer, size) : std::optional<size_t>(udp->readSome(buffer, size));
  }
};

Source openSource(const Options &options, const Given &given) {
  Source source;
  if (given.has("--device")) {
    const long baud = parseBaud(options.baud);
    source.port = std::make_unique<SerialPort>(options.device, baud);
  } else {
    const auto [address, number] = parseUdp(options.udp);
    source.udp = std::make_unique<UdpReceiver>(address, number);
  }
  return source;
}

// When a recording stops: after `limit` bytes (negative: no limit) or at
// `deadline`.
struct Stop {
  long long limit;
  Clock::time_point deadline;
};

struct Recording {
  unsigned long long recorded = 0;
  std::optional<std::string> failure;
};

Recording recordUntilStopped(Source &source, FILE *file, const Options &options, const Stop &stop,
                             CaptureDecoder &decoder) {
  Recording recording;
  // A read of the UDP port takes one datagram, cut to the buffer: 64 KiB
  // holds the largest, 65,507 bytes over IPv4, whole.
  std::vector<uint8_t> storage(1 << 16);
  uint8_t *const buffer = storage.data();
  const size_t bufferSize = storage.size();
  while (!interrupted() && Clock::now() < stop.deadline &&
         (stop.limit < 0 || recording.recorded < static_cast<unsigned long long>(stop.limit))) {
    std::optional<size_t> got = source.readSome(buffer, bufferSize);
    if (!got) {
      recording.failure = lostMessage(*source.port, options.decode ? &decoder : nullptr);
      break;
    }
    size_t len = *got;
    if (stop.limit >= 0) {
      len = static_cast<size_t>(std::min<unsigned long long>(
          len, static_cast<unsigned long long>(stop.limit) - recording.recorded));
    }
    if (len == 0) {
      continue;
    }
    // Flushed at once, so that what was recorded survives however the
    // recording ends.
    if (fwrite(buffer, 1, len, file) != len || fflush(file) != 0) {
      throw ioError(options.input, "cannot write");
    }
    recording.recorded += len;
    if (options.decode) {
      decoder.feed(buffer, len);
      flushOut();
    }
  }
  return recording;
}

std::string usage() {
  return usageLines("record", {"(--device DEV [--baud N] | --udp [ADDRESS:]PORT)\n"
                               "[--bytes N] [--seconds S] [--decode] FILE"});
}

void declare(CLI::App &app, Options &options) {
  app.add_option("FILE", options.input, "file to write the bytes to")->required();
  app.add_option("--device", options.device, "read from this serial device");
  addBaudOption(app, options, "serial speed: ");
  app.add_option("--udp", options.udp,
                 "read the datagrams sent to [ADDRESS:]PORT (address 127.0.0.1 unless given)");
  app.add_option("--bytes", options.bytes, "stop after N bytes");
  app.add_option("--seconds", options.seconds, "stop after S seconds (decimals allowed)");
  app.add_flag("--decode", options.decode, "also print the frames, as qel decode does");
}

int run(CLI::App &, Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  if (given.has("--device") == given.has("--udp")) {
    throw UsageError{"record reads from either --device DEV or --udp [ADDRESS:]PORT"};
  }
  requireDeviceForBaud(given);
  const long long limit =
      given.has("--bytes") ? parseNumber("--bytes", options.bytes, {1, 1LL << 50}) : -1;
  const double seconds = given.has("--seconds") ? parseSeconds("--seconds", options.seconds) : 0;
  Source source = openSource(options, given);
  const std::string name = source.name();
  const FilePointer file = openFile(options.input, "wb");
  catchInterrupts();
  // Once this line is out, nothing that arrives is missed.
  fprintf(stderr, "recording from %s to %s\n", name.c_str(), options.input.c_str());
  CaptureDecoder decoder;
  const Stop stop{limit,
                  Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds > 0 ? seconds : 1e9))};
  const Recording recording = recordUntilStopped(source, file.get(), options, stop, decoder);
  if (recording.failure) {
    fprintf(stderr, "qel: %s\n", recording.failure->c_str());
  }
  fprintf(stderr, "recorded %s from %s to %s\n", counted(recording.recorded, "byte").c_str(),
          name.c_str(), options.input.c_str());
  if (options.decode) {
    decoder.summarise();
  }
  return recording.failure ? kExitFailure : 0;
}

}  // namespace

const Subcommand kRecord{"record",
                         "write the bytes of a serial device or UDP port to a file, until Ctrl-C",
                         usage, declare, run};

}  // namespace qel
