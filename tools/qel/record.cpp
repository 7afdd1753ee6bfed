// SPDX-License-Identifier: MIT
// qel record: writes the bytes of a serial device or a UDP port to a file
// until Ctrl-C, a byte count or a time, optionally printing their frames. A
// FILE.pcapng gets each read or datagram as a packet with its time and
// direction, and a serial recording may tap the host's line too.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "arguments.h"
#include "capture_decoder.h"
#include "command.h"
#include "errors.h"
#include "output.h"
#include "pcapng.h"
#include "serial_port.h"
#include "udp_endpoint.h"
#include "udp_receiver.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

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
    source.udp = std::make_unique<UdpReceiver>(parseEndpoint("--udp", options.udp));
  }
  return source;
}

// The file being written, raw or pcapng, shared by the reader of the unit's
// line and that of the tap on the host's: each read is stamped and written
// under one lock, so that the file's packets are in time order.
class Sink {
 public:
  Sink(FILE *file, const std::string &name, bool pcapng, long long limit)
      : file_(file), name_(name), limit_(limit) {
    if (pcapng) {
      pcapng_ = std::make_unique<PcapngWriter>(file, name);
    }
  }

  // Writes what the limit leaves of the bytes, or all of a `whole` piece (a
  // datagram, which the caller puts only while the sink is not full);
  // returns how many.
  size_t put(Direction direction, const uint8_t *bytes, size_t len, bool whole = false) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (limit_ >= 0 && !whole) {
      len = static_cast<size_t>(
          std::min<unsigned long long>(len, static_cast<unsigned long long>(limit_) - recorded_));
    }
    if (len == 0) {
      return 0;
    }
    if (pcapng_) {
      // The system clock may step back; the file's times never do.
      micros_ = std::max(micros_, nowMicros());
      pcapng_->write(micros_, direction, bytes, len);
    } else if (fwrite(bytes, 1, len, file_) != len || fflush(file_) != 0) {
      // Flushed at once, so that what was recorded survives however the
      // recording ends.
      throw ioError(name_, "cannot write");
    }
    recorded_ += len;
    return len;
  }

  bool full() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return limit_ >= 0 && recorded_ >= static_cast<unsigned long long>(limit_);
  }
  unsigned long long recorded() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return recorded_;
  }

 private:
  std::mutex mutex_;
  FILE *file_;
  std::string name_;
  std::unique_ptr<PcapngWriter> pcapng_;
  long long limit_;
  unsigned long long recorded_ = 0;
  uint64_t micros_ = 0;
};

// The tap on the host's transmit line, read on a thread of its own into the
// sink as outbound packets.
class Tap {
 public:
  Tap(const std::string &path, long baud, Sink &sink) : port_(path, baud), sink_(sink) {
    thread_ = std::thread([this] { run(); });
  }
  ~Tap() {
    stop_ = true;
    thread_.join();
  }
  Tap(const Tap &) = delete;
  Tap &operator=(const Tap &) = delete;

  // What ended the tap's reads early: its loss as a message, or a failure
  // rethrown here.
  std::optional<std::string> failure() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (error_) {
      std::rethrow_exception(error_);
    }
    return lost_;
  }

 private:
  void run() {
    std::vector<uint8_t> buffer(1 << 12);
    try {
      while (!stop_ && !interrupted()) {
        const std::optional<size_t> got = port_.readSome(buffer.data(), buffer.size());
        if (!got) {
          const std::lock_guard<std::mutex> lock(mutex_);
          lost_ = lostMessage(port_, nullptr);
          return;
        }
        sink_.put(Direction::kOutbound, buffer.data(), *got);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
    }
  }

  SerialPort port_;
  Sink &sink_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<std::string> lost_;
  std::exception_ptr error_;
  std::thread thread_;
};

std::optional<std::string> recordUntilStopped(Source &source, Sink &sink, Tap *tap,
                                              const Options &options, Clock::time_point deadline,
                                              CaptureDecoder &decoder) {
  // A read of the UDP port takes one datagram, cut to the buffer: 64 KiB
  // holds the largest, 65,507 bytes over IPv4, whole.
  std::vector<uint8_t> buffer(1 << 16);
  while (!interrupted() && Clock::now() < deadline && !sink.full()) {
    if (tap != nullptr) {
      if (std::optional<std::string> lost = tap->failure()) {
        return lost;
      }
    }
    std::optional<size_t> got = source.readSome(buffer.data(), buffer.size());
    if (!got) {
      return lostMessage(*source.port, options.decode ? &decoder : nullptr);
    }
    // A datagram is kept whole, the one that crosses --bytes too: the
    // recording stops after it.
    const size_t len = sink.put(Direction::kInbound, buffer.data(), *got, source.udp != nullptr);
    if (options.decode && len > 0) {
      decoder.feed(buffer.data(), len);
      flushOut();
    }
  }
  return std::nullopt;
}

std::string usage() {
  return usageLines("record",
                    {"(--device DEV [--baud N] [--to-unit DEV2] | --udp [ADDRESS:]PORT)\n"
                     "[--bytes N] [--seconds S] [--decode] FILE     FILE.pcapng: with time"});
}

void declare(CLI::App &app, Options &options) {
  app.add_option("FILE", options.input,
                 "file to write to: pcapng if it ends in .pcapng, else the raw bytes")
      ->required();
  app.add_option("--device", options.device, "read from this serial device");
  addBaudOption(app, options, "serial speed: ");
  app.add_option("--to-unit", options.toUnit,
                 "also read this serial device, a tap on the host's transmit line, as "
                 "outbound packets (FILE.pcapng only)");
  app.add_option("--udp", options.udp,
                 "read the datagrams sent to [ADDRESS:]PORT (address 127.0.0.1 unless given; "
                 "names and [IPv6] too)");
  app.add_option("--bytes", options.bytes,
                 "stop after N bytes; with --udp the datagram that reaches N is kept whole "
                 "and the recording stops after it, so it may hold a few more");
  app.add_option("--seconds", options.seconds, "stop after S seconds (decimals allowed)");
  app.add_flag("--decode", options.decode, "also print the frames, as qel decode does");
}

void checkOptions(const Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  rejectEmptyFile(given, options);
  // Standard output is where --decode prints the frames.
  if (options.input == "-") {
    throw UsageError{
        "record writes FILE, not standard output (-); name a file (./- for one named -)"};
  }
  if (given.has("--device") == given.has("--udp")) {
    throw UsageError{"record reads from either --device DEV or --udp [ADDRESS:]PORT"};
  }
  requireDeviceForBaud(given);
  if (given.has("--to-unit")) {
    if (!given.has("--device")) {
      throw UsageError{"--to-unit taps the host's serial line beside --device; give --device too"};
    }
    if (options.toUnit.empty()) {
      throw UsageError{"--to-unit needs the path of a serial device, not an empty string"};
    }
    if (!namesPcapng(options.input)) {
      throw UsageError{
          "--to-unit records two directions, which only pcapng keeps apart; name "
          "the file FILE.pcapng"};
    }
  }
}

int run(CLI::App &, Options &options, const Given &given) {
  checkOptions(options, given);
  const long long limit =
      given.has("--bytes") ? parseNumber("--bytes", options.bytes, {1, 1LL << 50}) : -1;
  const double seconds = given.has("--seconds") ? parseSeconds("--seconds", options.seconds) : 0;
  Source source = openSource(options, given);
  const std::string name = source.name();
  const FilePointer file = openFile(options.input, "wb");
  Sink sink(file.get(), options.input, namesPcapng(options.input), limit);
  std::unique_ptr<Tap> tap;
  if (given.has("--to-unit")) {
    tap = std::make_unique<Tap>(options.toUnit, parseBaud(options.baud), sink);
  }
  catchInterrupts();
  const std::string from = name + (tap ? " and " + options.toUnit + " (to the unit)" : "");
  // Once this line is out, nothing that arrives is missed.
  fprintf(stderr, "recording from %s to %s\n", from.c_str(), options.input.c_str());
  CaptureDecoder decoder;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(seconds > 0 ? seconds : 1e9));
  std::optional<std::string> failure =
      recordUntilStopped(source, sink, tap.get(), options, deadline, decoder);
  if (!failure && tap) {
    failure = tap->failure();
  }
  tap.reset();
  if (failure) {
    fprintf(stderr, "qel: %s\n", failure->c_str());
  }
  fprintf(stderr, "recorded %s from %s to %s\n", counted(sink.recorded(), "byte").c_str(),
          from.c_str(), options.input.c_str());
  if (options.decode) {
    decoder.summarise();
  }
  return failure ? kExitFailure : 0;
}

}  // namespace

const Subcommand kRecord{"record",
                         "write the bytes of a serial device or UDP port to a file, until Ctrl-C",
                         usage, declare, run};

}  // namespace qel
