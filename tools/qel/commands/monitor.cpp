// SPDX-License-Identifier: MIT
// qel monitor: a live view of a link, from a serial device, a UDP port or a
// capture played at its recorded pace. Full-screen on a terminal where
// curses is built in; otherwise one summary line a second.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "capture/capture_file.h"
#include "cli/arguments.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "command.h"
#include "link/serial_port.h"
#include "link/udp_endpoint.h"
#include "link/udp_receiver.h"
#include "monitor_stats.h"

// Curses is built in on POSIX systems only.
#if defined(QEL_HAVE_CURSES)
#include <unistd.h>

#include "monitor_screen.h"
#endif

namespace qel {
namespace {

using Clock = MonitorClock;

// The screen is redrawn this often; the rates are sampled as often.
constexpr auto kRefresh = std::chrono::milliseconds(200);
constexpr auto kLineEvery = std::chrono::seconds(1);
// At 921,600 baud this gathers about 920 bytes, well within a serial
// driver's queue.
constexpr auto kGather = std::chrono::milliseconds(10);

// A capture played at its recorded pace: a pcapng at its timestamps, raw
// bytes at the line's rate, in pieces as a serial read would bring them.
class Player {
 public:
  Player(const std::string &path, double rate)
      : capture_(loadCapture(path)),
        pieces_(capture_.pcapng ? byTimestamps(capture_) : byRate(capture_, rate, 64)),
        start_(Clock::now()) {}

  // As SerialPort::readSome; nullopt once the capture has been played.
  std::optional<size_t> readSome(uint8_t *buffer, size_t size) {
    if (next_ == pieces_.size()) {
      return std::nullopt;
    }
    const Timed &piece = pieces_[next_];
    const Clock::time_point due = start_ + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(piece.due));
    if (Clock::now() < due) {
      std::this_thread::sleep_until(
          std::min(due, Clock::now() + std::chrono::milliseconds(kReadWaitMs)));
      return 0;
    }
    const size_t len = std::min(size, piece.len - at_);
    std::copy(piece.bytes + at_, piece.bytes + at_ + len, buffer);
    at_ += len;
    if (at_ == piece.len) {
      at_ = 0;
      ++next_;
    }
    return len;
  }

 private:
  LoadedCapture capture_;
  std::vector<Timed> pieces_;
  Clock::time_point start_;
  size_t next_ = 0;
  size_t at_ = 0;
};

// Whichever of the three the command line names.
struct Link {
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<UdpReceiver> udp;
  std::unique_ptr<Player> file;
  std::string name;

  std::optional<size_t> readSome(uint8_t *buffer, size_t size) {
    if (port) {
      // A line delivers a byte or a few a read; waiting a little before the
      // next lets them gather, which costs the view nothing and saves most
      // of the reads (at 921,600 baud: a fifth of a core without it).
      const std::optional<size_t> got = port->readSome(buffer, size);
      if (got && *got > 0 && *got < size) {
        std::this_thread::sleep_for(kGather);
      }
      return got;
    }
    if (udp) {
      return udp->readSome(buffer, size);
    }
    return file->readSome(buffer, size);
  }
  // Why the link ended: its loss, or the end of the capture.
  std::string endText() const {
    return port ? lostMessage(*port, nullptr) : name + ": the whole capture was played";
  }
};

Link openLink(const Options &options, const Given &given) {
  Link link;
  if (given.has("--device")) {
    link.port = std::make_unique<SerialPort>(options.device, parseBaud(options.baud));
    link.name = link.port->path();
  } else if (given.has("--udp")) {
    link.udp = std::make_unique<UdpReceiver>(parseEndpoint("--udp", options.udp));
    link.name = link.udp->name();
  } else {
    link.file = std::make_unique<Player>(options.input,
                                         static_cast<double>(parseBaud(options.baud)) / 10.0);
    link.name = options.input;
  }
  return link;
}

// How a view shows the stats: drawn on each refresh, or a line a second;
// true when the person watching asked to quit.
using Show = std::function<bool(const MonitorStats &)>;

// Reads the link until Ctrl-C, q, or its end; returns the exit status.
int watch(Link &link, MonitorStats &stats, const Show &show, bool waitAtEnd) {
  std::vector<uint8_t> buffer(1 << 16);
  Clock::time_point nextRefresh = Clock::now();
  bool ended = false;
  while (!interrupted()) {
    if (!ended) {
      const std::optional<size_t> got = link.readSome(buffer.data(), buffer.size());
      if (!got) {
        ended = true;
        stats.end(link.endText());
        if (!waitAtEnd) {
          show(stats);
          break;
        }
      } else {
        stats.feed(buffer.data(), *got);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
    }
    if (Clock::now() >= nextRefresh) {
      nextRefresh = std::max(nextRefresh + kRefresh, Clock::now());
      stats.tick();
      if (show(stats)) {
        break;
      }
    }
  }
  return ended && link.port ? kExitFailure : 0;
}

int watchByLines(Link &link, MonitorStats &stats) {
  Clock::time_point nextLine = Clock::now() + kLineEvery;
  const int status = watch(
      link, stats,
      [&](const MonitorStats &s) {
        const MonitorView view = s.view();
        if (Clock::now() >= nextLine || !view.ended.empty()) {
          nextLine = std::max(nextLine + kLineEvery, Clock::now());
          writeLine(summaryLine(view));
        }
        return false;
      },
      false);
  if (status != 0) {
    fprintf(stderr, "qel: %s\n", link.endText().c_str());
  }
  return status;
}

std::string usage() {
  return usageLines("monitor", {"(--device DEV [--baud N] | --udp [ADDRESS:]PORT | FILE)\n"
                                "[--lost SECONDS]"});
}

void declare(CLI::App &app, Options &options) {
  app.add_option("FILE", options.input, "capture to play at its recorded pace (raw: at --baud)");
  app.add_option("--device", options.device, "watch this serial device");
  addBaudOption(app, options, "serial speed, and the pace of a raw FILE: ");
  app.add_option("--udp", options.udp,
                 "watch the datagrams sent to [ADDRESS:]PORT (address 127.0.0.1 unless given)");
  app.add_option("--lost", options.lost,
                 "warn that the link is lost when no valid frame came for SECONDS")
      ->capture_default_str();
}

int run(CLI::App &, Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  rejectEmptyFile(given, options);
  if (given.has("--device") + given.has("--udp") + given.has("FILE") != 1) {
    throw UsageError{"monitor watches one of --device DEV, --udp [ADDRESS:]PORT or FILE"};
  }
  // The full-screen view reads its keys from standard input.
  if (given.has("FILE") && options.input == "-") {
    throw UsageError{
        "monitor plays a capture file, not standard input (-), where the view reads its keys; "
        "name the file (./- for one named -)"};
  }
  if (given.has("--baud") && given.has("--udp")) {
    throw UsageError{"--baud sets the speed of a serial device or a raw FILE's pace; not --udp"};
  }
  const double lost = parseSeconds("--lost", options.lost);
  Link link = openLink(options, given);
  catchInterrupts();
  MonitorStats stats(link.name, lost);
#if defined(QEL_HAVE_CURSES)
  if (isatty(fileno(stdout)) != 0) {
    int status = 0;
    {
      MonitorScreen screen;
      status = watch(
          link, stats,
          [&](const MonitorStats &s) {
            screen.draw(s.view());
            return screen.quitPressed();
          },
          true);
    }
    if (status != 0) {
      fprintf(stderr, "qel: %s\n", link.endText().c_str());
    }
    return status;
  }
#endif
  return watchByLines(link, stats);
}

}  // namespace

const Subcommand kMonitor{"monitor",
                          "live view of a link: rates, counts and last frames of each kind", usage,
                          declare, run};

}  // namespace qel
