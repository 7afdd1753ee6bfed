// SPDX-License-Identifier: MIT
// qel decode: prints every valid frame of a capture, its bytes or its hex
// text, or of a serial device or UDP port until Ctrl-C: the unit's frames,
// and the host's command frames or network messages of a pcapng's outbound
// packets or of a source of the host's direction (--commands).
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <optional>

#include "capture/capture_decoder.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "command.h"
#include "link/link.h"
#include "source.h"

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

// A pcapng's packets of each direction are one stream each, what a raw
// capture of the same bytes gives, their frames printed in the order of the
// packets that complete them. The host's direction is summarised when the
// capture holds any of it.
//
// The host's bytes are one kind of frame, `hostKind`, where they are a
// stream; datagrams of the host's direction are each read alone as
// whichever kind frames more of their bytes, as the router reads them.
int decode(const Source &source, bool timed, Direction direction, unsigned hostKind) {
  Link &link = *source.link;
  CaptureDecoder decoder(direction, hostKind);
  CaptureDecoder host(Direction::kOutbound, hostKind);
  const bool datagrams = direction == Direction::kOutbound && link.datagrams();
  // Live, each frame is out as soon as it came; a file shows its progress.
  std::optional<Progress> progress;
  if (source.capture != nullptr) {
    progress.emplace(link.name(), source.capture->file());
  }
  const auto take = [&](const uint8_t *bytes, size_t len) {
    CaptureDecoder &to = source.capture != nullptr && source.capture->pcapng() &&
                                 source.capture->readDirection() == Direction::kOutbound
                             ? host
                             : decoder;
    if (timed) {
      to.setTime(link.readTime());
    }
    if (datagrams) {
      to.feedDatagram(bytes, len);
    } else {
      to.feed(bytes, len);
    }
    if (progress) {
      progress->update(source.capture->consumed());
    } else {
      flushOut();
    }
  };
  const auto summariseHost = [&] {
    if (host.bytesRead() > 0) {
      summariseCapture(host, link.name() + " (to the unit)");
    }
  };
  bool ended = false;
  try {
    ended = readLink(link, {nullptr, nullptr, take}, kReadSize);
  } catch (const IoError &e) {
    // A read cut short by Ctrl-C fails as a read; it ends the decode as
    // Ctrl-C anywhere else does.
    if (!interrupted()) {
      if (progress) {
        progress->finish();
      }
      const int status = failWithSummary(e.message, decoder);
      summariseHost();
      return status;
    }
  }
  if (ended && !link.lostReason().empty()) {
    return failWithSummary(lostMessage(link, &decoder), decoder);
  }
  if (!progress) {
    decoder.summarise();
    return 0;
  }
  progress->finish();
  summariseCapture(decoder, link.name());
  summariseHost();
  return 0;
}

std::string usage() {
  return usageLines("decode", {"[--time] [FILE|-]     FILE: raw bytes or pcapng",
                               "--hex [FILE|-]     e.g. od -An -v -tx1 capture.bin | qel decode "
                               "--hex -",
                               "[--time] (--device DEV [--baud N] | --udp [ADDRESS:]PORT)",
                               "--commands [--net-messages] [--hex] [FILE|-]     the host's "
                               "direction, raw",
                               "--commands [--net-messages] [--time] --device DEV [--baud N]",
                               "--commands [--time] --udp [ADDRESS:]PORT"});
}

void declare(CLI::App &app, Options &options) {
  addFileArgument(app, options, "capture to read; - for standard input")->capture_default_str();
  app.add_flag("--hex", options.hex,
               "the capture is hex text: od -An -v -tx1 output (-v: od must not fold "
               "repeated lines into *)");
  addDeviceOption(app, options, "read live from this serial device");
  addUdpOption(app, options,
               "read live the datagrams sent to [ADDRESS:]PORT (address 127.0.0.1 unless "
               "given; names and [IPv6] too)");
  app.add_flag("--time", options.time,
               "start each frame's line with its time, seconds since the epoch: that of its "
               "pcapng packet, or of its read from the device or port");
  app.add_flag("--commands", options.commands,
               "the capture, device or port carries the host's direction: print its command "
               "frames or network messages, each as the qel encode words that rebuild it and "
               "how it departs from what the encoder builds (a pcapng's outbound packets are "
               "printed without it); each datagram of a UDP port holds whichever kind frames "
               "more of its bytes");
  app.add_flag("--net-messages", options.netMessages,
               "the host's bytes, raw, hex text, a device or a pcapng's outbound packets, are "
               "network messages (EB 90, length, payload, sum) rather than command frames; "
               "implies --commands but for a pcapng");
  addBaudOption(app, options, "serial speed: ");
}

int run(CLI::App &, Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  rejectEmptyFile(given, options);
  requireDeviceForBaud(given);
  if (given.has("--device") && given.has("FILE")) {
    throw UsageError{"decode reads either --device or FILE, not both"};
  }
  if (given.has("--udp") && (given.has("--device") || given.has("FILE"))) {
    throw UsageError{"decode reads one of FILE, --device DEV or --udp [ADDRESS:]PORT"};
  }
  if (given.has("--device") && options.hex) {
    throw UsageError{"--hex reads hex text from FILE or standard input, not from a device"};
  }
  if (given.has("--udp") && options.hex) {
    throw UsageError{"--hex reads hex text from FILE or standard input, not from a UDP port"};
  }
  if (options.netMessages && given.has("--udp")) {
    throw UsageError{
        "--net-messages reads a stream of the host's bytes; each datagram of a UDP "
        "port is read as whichever of command frames and network messages frames "
        "more of its bytes"};
  }
  catchInterrupts();
  const Source source =
      openSource(options, given, options.commands ? FileUse::kWhole : FileUse::kWholeBothWays);
  const bool pcapng = source.capture != nullptr && source.capture->pcapng();
  // Of a pcapng, the outbound packets are the host's direction already.
  const bool hostOnly = options.commands || (options.netMessages && !pcapng);
  if (options.commands && pcapng) {
    throw UsageError{"--commands reads a raw capture of the host's direction; " +
                     source.link->name() +
                     " is a pcapng, whose outbound packets decode prints without it"};
  }
  if (options.time && !source.link->timed()) {
    throw UsageError{options.hex
                         ? std::string("--time needs a pcapng capture; hex text has no time")
                         : "--time needs a pcapng capture; " + source.link->name() +
                               " is raw bytes, without time"};
  }
  return decode(source, options.time, hostOnly ? Direction::kOutbound : Direction::kInbound,
                options.netMessages ? NORVAK_QEL_STREAM_NET_MESSAGE : NORVAK_QEL_STREAM_COMMAND);
}

}  // namespace

const Subcommand kDecode{"decode",
                         "print every valid frame of a capture, a serial device or a UDP port",
                         usage, declare, run};

}  // namespace qel
