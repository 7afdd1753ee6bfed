// SPDX-License-Identifier: MIT
// qel decode: prints every valid frame of a capture, its bytes or its hex
// text, or of a serial device until Ctrl-C: the unit's frames, and the
// host's command frames of a pcapng's outbound packets or of a capture of the
// host's direction (--commands).
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <vector>

#include "capture/capture_decoder.h"
#include "capture/capture_file.h"
#include "capture/hex_input.h"
#include "cli/arguments.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "command.h"
#include "link/serial_port.h"

namespace qel {
namespace {

// Large reads: the stream decodes a read in one call.
constexpr size_t kReadSize = 1 << 16;

// The summary of a whole capture, after naming the frame it ends in the
// middle of, as a lost device names the one it dropped: the bytes are read
// but no frame of them is printed.
void summariseCapture(const CaptureDecoder &decoder, const std::string &name) {
  const std::string unfinished = decoder.unfinished();
  if (!unfinished.empty() && !interrupted()) {
    flushOut();
    fprintf(stderr, "qel: %s: the capture ended after %s; dropped %s\n", name.c_str(),
            counted(decoder.bytesRead(), "byte").c_str(), unfinished.c_str());
  }
  decoder.summarise();
}

int decodeRaw(CaptureInput &input, const std::string &name, FILE *file, Direction direction) {
  CaptureDecoder decoder(direction);
  Progress progress(name, file);
  Packet piece;
  try {
    while (!interrupted() && input.next(piece)) {
      decoder.feed(piece.data.data(), piece.data.size());
      progress.update(decoder.bytesRead());
    }
  } catch (const IoError &e) {
    if (!interrupted()) {
      progress.finish();
      return failWithSummary(e.message, decoder);
    }
  }
  progress.finish();
  summariseCapture(decoder, name);
  return 0;
}

// Each direction's packets as one stream, what a raw capture of the same
// bytes gives, their frames printed in the order of the packets that
// complete them, each with its packet's time if asked. The host's direction
// is summarised when the capture holds any of it.
int decodePcapng(CaptureInput &input, const std::string &name, FILE *file, bool timed) {
  CaptureDecoder unit;
  CaptureDecoder host(Direction::kOutbound);
  Progress progress(name, file);
  Packet packet;
  unsigned long long packets = 0;
  const auto summariseHost = [&] {
    if (host.bytesRead() > 0) {
      summariseCapture(host, name + " (to the unit)");
    }
  };
  try {
    while (!interrupted() && input.next(packet)) {
      CaptureDecoder &decoder = packet.direction == Direction::kInbound ? unit : host;
      if (timed) {
        decoder.setTime(packet.micros);
      }
      decoder.feed(packet.data.data(), packet.data.size());
      if (++packets % 256 == 0) {
        progress.update(unit.bytesRead() + host.bytesRead());
      }
    }
  } catch (const IoError &e) {
    progress.finish();
    const int status = failWithSummary(e.message, unit);
    summariseHost();
    return status;
  }
  progress.finish();
  summariseCapture(unit, name);
  summariseHost();
  return 0;
}

int decodeFile(FILE *file, const std::string &name, bool hexInput, bool timed,
               Direction direction) {
  if (!hexInput) {
    CaptureInput input(file, name);
    if (input.pcapng()) {
      if (direction == Direction::kOutbound) {
        throw UsageError{"--commands reads a raw capture of the host's direction; " + name +
                         " is a pcapng, whose outbound packets decode prints without it"};
      }
      return decodePcapng(input, name, file, timed);
    }
    if (timed) {
      throw UsageError{"--time needs a pcapng capture; " + name + " is raw bytes, without time"};
    }
    return decodeRaw(input, name, file, direction);
  }
  if (timed) {
    throw UsageError{"--time needs a pcapng capture; hex text has no time"};
  }
  CaptureDecoder decoder(direction);
  HexText hexText(name);
  Progress progress(name, file);
  std::vector<uint8_t> buffer(kReadSize);
  unsigned long long read = 0;
  const auto fail = [&](const std::string &message) {
    progress.finish();
    return failWithSummary(message, decoder);
  };
  while (!interrupted()) {
    const size_t got = fread(buffer.data(), 1, buffer.size(), file);
    if (got == 0) {
      if (ferror(file) && !interrupted()) {
        return fail(ioError(name, "cannot read").message);
      }
      break;
    }
    read += got;
    const HexText::Piece piece = hexText.decode(buffer.data(), got);
    decoder.feed(piece.bytes.data(), piece.bytes.size());
    if (piece.error) {
      return fail(*piece.error);
    }
    progress.update(read);
  }
  if (!interrupted()) {
    const HexText::Piece piece = hexText.finish();
    decoder.feed(piece.bytes.data(), piece.bytes.size());
    if (piece.error) {
      return fail(*piece.error);
    }
  }
  progress.finish();
  summariseCapture(decoder, name);
  return 0;
}

int decodeDevice(const std::string &path, long baud, bool timed, Direction direction) {
  SerialPort port(path, baud);
  CaptureDecoder decoder(direction);
  uint8_t buffer[4096];
  while (!interrupted()) {
    const std::optional<size_t> got = port.readSome(buffer, sizeof buffer);
    if (!got) {
      return failWithSummary(lostMessage(port, &decoder), decoder);
    }
    if (timed) {
      decoder.setTime(nowMicros());
    }
    decoder.feed(buffer, *got);
    // Live: each frame is out as soon as it came.
    flushOut();
  }
  decoder.summarise();
  return 0;
}

std::string usage() {
  return usageLines("decode", {"[--time] [FILE|-]     FILE: raw bytes or pcapng",
                               "--hex [FILE|-]     e.g. od -An -v -tx1 capture.bin | qel decode "
                               "--hex -",
                               "[--time] --device DEV [--baud N]",
                               "--commands [--hex] [FILE|-]     the host's direction, raw",
                               "--commands [--time] --device DEV [--baud N]"});
}

void declare(CLI::App &app, Options &options) {
  app.add_option("FILE", options.input, "capture to read; - for standard input")
      ->capture_default_str();
  app.add_flag("--hex", options.hex,
               "the capture is hex text: od -An -v -tx1 output (-v: od must not fold "
               "repeated lines into *)");
  app.add_option("--device", options.device, "read live from this serial device");
  app.add_flag("--time", options.time,
               "start each frame's line with its time, seconds since the epoch: that of its "
               "pcapng packet, or of its read from the device");
  app.add_flag("--commands", options.commands,
               "the capture or device carries the host's direction: print its command frames, "
               "each as the qel encode words that rebuild it and how it departs from what the "
               "encoder builds (a pcapng's outbound packets are printed without it)");
  addBaudOption(app, options, "serial speed: ");
}

int run(CLI::App &, Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  rejectEmptyFile(given, options);
  requireDeviceForBaud(given);
  if (given.has("--device") && given.has("FILE")) {
    throw UsageError{"decode reads either --device or FILE, not both"};
  }
  if (given.has("--device") && options.hex) {
    throw UsageError{"--hex reads hex text from FILE or standard input, not from a device"};
  }
  catchInterrupts();
  const Direction direction = options.commands ? Direction::kOutbound : Direction::kInbound;
  if (given.has("--device")) {
    return decodeDevice(options.device, parseBaud(options.baud), options.time, direction);
  }
  if (options.input == "-") {
    binaryStandardInput();
    return decodeFile(stdin, "standard input", options.hex, options.time, direction);
  }
  const FilePointer file = openFile(options.input, "rb");
  return decodeFile(file.get(), options.input, options.hex, options.time, direction);
}

}  // namespace

const Subcommand kDecode{"decode", "print every valid frame of a capture or a serial device", usage,
                         declare, run};

}  // namespace qel
