// SPDX-License-Identifier: MIT
// qel record: writes the bytes of a serial device or a UDP port to a file
// until Ctrl-C, a byte count or a time, optionally printing their frames. A
// FILE.pcapng gets each datagram, or the serial reads of a short window, as a
// packet with its time and direction, and a serial recording may tap the host's line too.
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

#include "capture/capture_decoder.h"
#include "capture/pcapng.h"
#include "cli/arguments.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "command.h"
#include "link/link.h"
#include "link/serial_port.h"
#include "source.h"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// The file being written, raw or pcapng, shared by the reader of the unit's
// line and that of the tap on the host's: each read is stamped and written
// under one lock, so that the file's packets are in time order.
//
// A serial line brings a byte or a few a read, and a packet a read would be
// dozens of times the data it holds; so in a pcapng the reads of a
// direction that arrive within `gather` of its packet's first join that
// packet, stamped with the first read's time, up to kGatherMax bytes.
// Datagrams (`whole`) and a gather of 0 keep one packet a read.
class Sink {
 public:
  Sink(FILE *file, const std::string &name, bool pcapng, long long limit,
       std::chrono::milliseconds gather)
      : file_(file), name_(name), limit_(limit), gather_(gather) {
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
    recorded_ += len;
    if (!pcapng_) {
      // Flushed at once, so that what was recorded survives however the
      // recording ends.
      if (fwrite(bytes, 1, len, file_) != len || fflush(file_) != 0) {
        throw ioError(name_, "cannot write");
      }
      return len;
    }
    Gathered &packet = open_[index(direction)];
    if (packet.data.empty()) {
      packet.micros = stamp();
      packet.due = Clock::now() + gather_;
    }
    packet.data.insert(packet.data.end(), bytes, bytes + len);
    if (whole || gather_.count() == 0 || packet.data.size() >= kGatherMax) {
      writeOpen(direction);
    }
    return len;
  }

  // How long a read of `direction` may wait: until its packet's window
  // closes, or kReadWaitMs.
  int readWaitMs(Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const Gathered &packet = open_[index(direction)];
    if (packet.data.empty()) {
      return kReadWaitMs;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(packet.due - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kReadWaitMs));
  }

  // Writes the packet of `direction` once its window has closed.
  void writeDue(Direction direction) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const Gathered &packet = open_[index(direction)];
    if (!packet.data.empty() && Clock::now() >= packet.due) {
      writeOpen(direction);
    }
  }

  // Writes what is still gathering, at the end of the recording.
  void finish() {
    const std::lock_guard<std::mutex> lock(mutex_);
    writeOpen(Direction::kInbound);
    writeOpen(Direction::kOutbound);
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
  // A packet grows to this at most: at 921,600 baud, 10 ms bring 920 bytes.
  static constexpr size_t kGatherMax = 4096;

  struct Gathered {
    uint64_t micros = 0;
    Clock::time_point due;
    std::vector<uint8_t> data;
  };

  static size_t index(Direction direction) { return direction == Direction::kInbound ? 0 : 1; }

  uint64_t stamp() {
    // The system clock may step back; the file's times never do.
    micros_ = std::max(micros_, nowMicros());
    return micros_;
  }

  // Packets go out in the order of their first bytes: an older one of the
  // other direction first, its window cut short.
  void writeOpen(Direction direction) {
    const Direction other =
        direction == Direction::kInbound ? Direction::kOutbound : Direction::kInbound;
    Gathered &mine = open_[index(direction)];
    Gathered &theirs = open_[index(other)];
    if (!theirs.data.empty() && (mine.data.empty() || theirs.micros <= mine.micros)) {
      writePacket(other, theirs);
    }
    if (!mine.data.empty()) {
      writePacket(direction, mine);
    }
  }

  void writePacket(Direction direction, Gathered &packet) {
    pcapng_->write(packet.micros, direction, packet.data.data(), packet.data.size());
    packet.data.clear();
  }

  std::mutex mutex_;
  FILE *file_;
  std::string name_;
  std::unique_ptr<PcapngWriter> pcapng_;
  long long limit_;
  std::chrono::milliseconds gather_;
  unsigned long long recorded_ = 0;
  uint64_t micros_ = 0;
  Gathered open_[2];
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
    try {
      const bool lost = readLink(
          port_,
          {[this] { return !stop_; }, [this] { return sink_.readWaitMs(Direction::kOutbound); },
           [this](const uint8_t *bytes, size_t len) {
             sink_.put(Direction::kOutbound, bytes, len);
             sink_.writeDue(Direction::kOutbound);
           }},
          kTapReadSize);
      if (lost) {
        const std::lock_guard<std::mutex> lock(mutex_);
        lost_ = lostMessage(port_, nullptr);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
    }
  }

  // The host's line brings a command a read at most.
  static constexpr size_t kTapReadSize = 1 << 12;

  SerialPort port_;
  Sink &sink_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<std::string> lost_;
  std::exception_ptr error_;
  std::thread thread_;
};

std::optional<std::string> recordUntilStopped(Link &source, Sink &sink, Tap *tap,
                                              const Options &options, Clock::time_point deadline,
                                              CaptureDecoder &decoder) {
  std::optional<std::string> tapLost;
  const auto more = [&] {
    if (tap != nullptr) {
      tapLost = tap->failure();
    }
    return !tapLost && Clock::now() < deadline && !sink.full();
  };
  const auto take = [&](const uint8_t *bytes, size_t got) {
    // A datagram is kept whole, the one that crosses --bytes too: the
    // recording stops after it.
    const size_t len = sink.put(Direction::kInbound, bytes, got, source.datagrams());
    sink.writeDue(Direction::kInbound);
    if (options.decode && len > 0) {
      decoder.feed(bytes, len);
      flushOut();
    }
  };
  // A read of the UDP port takes one datagram, cut to the buffer: 64 KiB
  // holds the largest, 65,507 bytes over IPv4, whole.
  if (readLink(source, {more, [&] { return sink.readWaitMs(Direction::kInbound); }, take},
               1 << 16)) {
    return lostMessage(source, options.decode ? &decoder : nullptr);
  }
  return tapLost;
}

std::string usage() {
  return usageLines("record", {"(--device DEV [--baud N] [--to-unit DEV2] | --udp [ADDRESS:]PORT)\n"
                               "[--bytes N] [--seconds S] [--decode] [--gather MS] FILE\n"
                               "FILE.pcapng: with time"});
}

void declare(CLI::App &app, Options &options) {
  addFileArgument(app, options,
                  "file to write to: pcapng if it ends in .pcapng, else the raw bytes")
      ->required();
  addDeviceOption(app, options, "read from this serial device");
  addBaudOption(app, options, "serial speed: ");
  app.add_option("--to-unit", options.toUnit,
                 "also read this serial device, a tap on the host's transmit line, as "
                 "outbound packets (FILE.pcapng only)")
      ->type_name("TO_UNIT");
  addUdpOption(app, options,
               "read the datagrams sent to [ADDRESS:]PORT (address 127.0.0.1 unless given; "
               "names and [IPv6] too)");
  addNumberOption(app, "--bytes", options.bytes, {1, 1LL << 50}, "N",
                  "stop after N bytes; with --udp the datagram that reaches N is kept whole "
                  "and the recording stops after it, so it may hold a few more");
  addSecondsOption(app, "--seconds", options.seconds, "S",
                   "stop after S seconds (decimals allowed)");
  app.add_flag("--decode", options.decode, "also print the frames, as qel decode does");
  addNumberOption(app, "--gather", options.gather, {0, 1000}, "MS",
                  "FILE.pcapng from --device: reads within MS milliseconds of a packet's first "
                  "byte join it, up to 4096 bytes, stamped with the first byte's time; 0 keeps a "
                  "packet a read (0..1000)")
      ->capture_default_str();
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
  if (given.has("--gather") && (!given.has("--device") || !namesPcapng(options.input))) {
    throw UsageError{
        "--gather joins serial reads into the packets of a pcapng; it goes with --device and "
        "FILE.pcapng (a datagram is a packet of its own)"};
  }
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
  const Source source = openSource(options, given, FileUse::kWhole);
  const std::string name = source.link->name();
  const FilePointer file = openFile(options.input, "wb");
  Sink sink(file.get(), options.input, namesPcapng(options.input), options.bytes,
            std::chrono::milliseconds(options.gather));
  std::unique_ptr<Tap> tap;
  if (given.has("--to-unit")) {
    tap = std::make_unique<Tap>(options.toUnit, options.baud, sink);
  }
  catchInterrupts();
  const std::string from = name + (tap ? " and " + options.toUnit + " (to the unit)" : "");
  // Once this line is out, nothing that arrives is missed.
  fprintf(stderr, "recording from %s to %s\n", from.c_str(), options.input.c_str());
  CaptureDecoder decoder;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                         given.has("--seconds") ? options.seconds : 1e9));
  std::optional<std::string> failure =
      recordUntilStopped(*source.link, sink, tap.get(), options, deadline, decoder);
  if (!failure && tap) {
    failure = tap->failure();
  }
  tap.reset();
  sink.finish();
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
