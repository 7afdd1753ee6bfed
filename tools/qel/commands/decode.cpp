// SPDX-License-Identifier: MIT
// qel decode: prints every valid frame of a capture, its bytes or its hex
// text, or of a serial device until Ctrl-C.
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

int decodeRaw(CaptureInput &input, const std::string &name, FILE *file) {
  CaptureDecoder decoder;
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

// The inbound packets, as one stream: what a raw capture of the same bytes
// gives, each frame with its packet's time if asked.
int decodePcapng(CaptureInput &input, const std::string &name, FILE *file, bool timed) {
  CaptureDecoder decoder;
  Progress progress(name, file);
  Packet packet;
  unsigned long long packets = 0;
  try {
    while (!interrupted() && input.next(packet)) {
      if (packet.direction != Direction::kInbound) {
        continue;
      }
      if (timed) {
        decoder.setTime(packet.micros);
      }
      decoder.feed(packet.data.data(), packet.data.size());
      if (++packets % 256 == 0) {
        progress.update(decoder.bytesRead());
      }
    }
  } catch (const IoError &e) {
    progress.finish();
    return failWithSummary(e.message, decoder);
  }
  progress.finish();
  summariseCapture(decoder, name);
  return 0;
}

int decodeFile(FILE *file, const std::string &name, bool hexInput, bool timed) {
  if (!hexInput) {
    CaptureInput input(file, name);
    if (input.pcapng()) {
      return decodePcapng(input, name, file, timed);
    }
    if (timed) {
      throw UsageError{"--time needs a pcapng capture; " + name + " is raw bytes, without time"};
    }
    return decodeRaw(input, name, file);
  }
  if (timed) {
    throw UsageError{"--time needs a pcapng capture; hex text has no time"};
  }
  CaptureDecoder decoder;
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

int decodeDevice(const std::string &path, long baud, bool timed) {
  SerialPort port(path, baud);
  CaptureDecoder decoder;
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
                               "[--time] --device DEV [--baud N]"});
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
  if (given.has("--device")) {
    return decodeDevice(options.device, parseBaud(options.baud), options.time);
  }
  if (options.input == "-") {
    binaryStandardInput();
    return decodeFile(stdin, "standard input", options.hex, options.time);
  }
  const FilePointer file = openFile(options.input, "rb");
  return decodeFile(file.get(), options.input, options.hex, options.time);
}

}  // namespace

const Subcommand kDecode{"decode", "print every valid frame of a capture or a serial device", usage,
                         declare, run};

}  // namespace qel
