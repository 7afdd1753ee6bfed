// SPDX-License-Identifier: MIT
// qel monitor: a live view of a link, from a serial device, a UDP port, a
// capture played at its recorded pace (the host's commands too, in a
// pcapng that holds them) or a qel router, whose own status it shows too;
// and of a stand-in unit's model, which it asks the unit's status port for.
// Full-screen on a terminal where curses is built in; otherwise one summary
// line a second.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/capture_file.h"
#include "capture/capture_link.h"
#include "cli/arguments.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "command.h"
#include "link/datagram_port.h"
#include "link/link.h"
#include "link/udp_endpoint.h"
#include "monitor_stats.h"
#include "router/router.h"
#include "source.h"
#include "unit/unit_status.h"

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
constexpr size_t kReadSize = 1 << 16;

// A peer asked for its status once a second over UDP, with the request
// and the marker of its answers: a qel router, whose unit's frames come the
// same way and are read as the link's, or a stand-in unit's status port,
// which sends nothing else.
class StatusClient : public Link {
 public:
  StatusClient(const Endpoint &peer, std::string name, const char *request, const char *reply,
               bool frames)
      : peer_(resolvePeer(peer)),
        port_(Endpoint{peer_.v6 ? "::" : "0.0.0.0", 0}),
        name_(std::move(name) + " " + peer.name()),
        request_(request),
        reply_(reply),
        frames_(frames) {}

  const std::string &name() const override { return name_; }
  bool datagrams() const override { return true; }

  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs) override {
    const Clock::time_point now = Clock::now();
    if (now >= nextAsk_) {
      port_.sendTo(peer_, reinterpret_cast<const uint8_t *>(request_.data()), request_.size());
      nextAsk_ = now + kAskEvery;
    }
    const auto untilAsk = std::chrono::duration_cast<std::chrono::milliseconds>(nextAsk_ - now);
    if (!waitReadable(port_, nullptr, nullptr,
                      std::min(waitMs, static_cast<int>(untilAsk.count()) + 1))
             .port) {
      return 0;
    }
    Peer from;
    const std::optional<size_t> got = port_.receive(buffer, size, from);
    if (!got || from != peer_) {
      return 0;
    }
    if (*got >= reply_.size() && std::equal(reply_.begin(), reply_.end(), buffer)) {
      said_.assign(reinterpret_cast<const char *>(buffer) + reply_.size(), *got - reply_.size());
      answered_ = Clock::now();
      return 0;
    }
    return frames_ ? got : 0;
  }

  // The peer's last status, a line each, or why there is none.
  std::vector<std::string> status() const {
    std::vector<std::string> lines;
    const double quiet = std::chrono::duration<double>(Clock::now() - answered_).count();
    if (answered_ == Clock::time_point{} || quiet > 3 * kAskSeconds) {
      lines.push_back(name_ + ": no status answered" +
                      (answered_ == Clock::time_point{}
                           ? std::string(" yet")
                           : " for " + std::to_string(static_cast<int>(quiet)) + " s"));
    }
    for (size_t at = 0; at < said_.size();) {
      const size_t end = std::min(said_.find('\n', at), said_.size());
      lines.push_back(said_.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

 private:
  static constexpr int kAskSeconds = 1;
  static constexpr std::chrono::seconds kAskEvery{kAskSeconds};
  Peer peer_;
  DatagramPort port_;
  std::string name_;
  std::string request_;
  std::string reply_;
  bool frames_;
  Clock::time_point nextAsk_{};
  Clock::time_point answered_{};
  std::string said_;
};

// Why the link ended: its loss, or the end of the capture.
std::string endText(const Link &link) {
  return link.lostReason().empty() ? link.name() + ": the whole capture was played"
                                   : lostMessage(link, nullptr);
}

// How a view shows the stats: drawn on each refresh, or a line a second;
// true when the person watching asked to quit.
using Show = std::function<bool(const MonitorStats &)>;

// What is watched: the link, and the peers asked for their status.
struct Watched {
  Link &link;
  // The link itself, when it goes through a router.
  const StatusClient *router = nullptr;
  // A stand-in unit's status port: the link itself, or asked beside it.
  StatusClient *unit = nullptr;
};

// Reads the link until Ctrl-C, q, or its end; returns the exit status.
int watch(const Watched &watched, MonitorStats &stats, const Show &show, bool waitAtEnd) {
  Link &link = watched.link;
  Clock::time_point nextRefresh = Clock::now();
  bool quit = false;
  // A pcapng played brings the host's direction too.
  const auto *capture = dynamic_cast<const CapturePlayer *>(&link);
  const auto refresh = [&] {
    if (Clock::now() >= nextRefresh) {
      nextRefresh = std::max(nextRefresh + kRefresh, Clock::now());
      stats.tick();
      if (watched.router != nullptr) {
        stats.setRouter(watched.router->status());
      }
      if (watched.unit != nullptr) {
        // It answers once a second and is read at every refresh, so one
        // read without waiting keeps up; its status is a few short lines.
        if (watched.unit != &link) {
          uint8_t said[1024];
          watched.unit->readSome(said, sizeof said, 0);
        }
        stats.setUnit(watched.unit->status());
      }
      quit = show(stats);
    }
  };
  const auto take = [&](const uint8_t *bytes, size_t len) {
    if (capture != nullptr && capture->readDirection() == Direction::kOutbound) {
      stats.feedHost(bytes, len);
    } else {
      stats.feed(bytes, len);
    }
    // A line delivers a byte or a few a read; waiting a little before the
    // next lets them gather, which costs the view nothing and saves most of
    // the reads (at 921,600 baud: a fifth of a core without it).
    if (link.trickles() && len > 0 && len < kReadSize) {
      std::this_thread::sleep_for(kGather);
    }
    refresh();
  };
  if (!readLink(link, {[&] { return !quit; }, nullptr, take}, kReadSize)) {
    return 0;
  }
  stats.end(endText(link));
  if (!waitAtEnd) {
    show(stats);
  }
  // The view stays, with what the link brought, until the person watching
  // has read it.
  while (waitAtEnd && !quit && !interrupted()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
    refresh();
  }
  return link.lostReason().empty() ? 0 : kExitFailure;
}

int watchByLines(const Watched &watched, MonitorStats &stats) {
  Clock::time_point nextLine = Clock::now() + kLineEvery;
  const int status = watch(
      watched, stats,
      [&](const MonitorStats &s) {
        const MonitorView view = s.view();
        if (Clock::now() >= nextLine || !view.ended.empty()) {
          nextLine = std::max(nextLine + kLineEvery, Clock::now());
          writeLine(summaryLine(view));
          for (const std::string &said : statusLines(view)) {
            writeLine("  " + said);
          }
        }
        return false;
      },
      false);
  if (status != 0) {
    fprintf(stderr, "qel: %s\n", endText(watched.link).c_str());
  }
  return status;
}

std::string usage() {
  return usageLines("monitor", {"(--device DEV [--baud N] | --udp [ADDRESS:]PORT |\n"
                                "--router [ADDRESS:]PORT | FILE) [--unit [ADDRESS:]PORT] "
                                "[--lost SECONDS]",
                                "--unit [ADDRESS:]PORT"});
}

void declare(CLI::App &app, Options &options) {
  addFileArgument(
      app, options,
      "capture to play at its recorded pace (raw: at --baud), a pcapng's host commands too");
  addDeviceOption(app, options, "watch this serial device");
  addBaudOption(app, options, "serial speed, and the pace of a raw FILE: ");
  addUdpOption(app, options,
               "watch the datagrams sent to [ADDRESS:]PORT (address 127.0.0.1 unless given)");
  app.add_option("--router", options.router,
                 "watch through the qel router at [ADDRESS:]PORT, as one of its clients, with "
                 "its status: the link, who owns motion, each client's counts, the clients' "
                 "commands")
      ->type_name("[ADDRESS:]PORT");
  app.add_option("--unit", options.unit,
                 "show the model and counts of the qel unit whose --status port is "
                 "[ADDRESS:]PORT, beside the link or alone")
      ->type_name("[ADDRESS:]PORT");
  addSecondsOption(app, "--lost", options.lost, "LOST",
                   "warn that the link is lost when no valid frame came for SECONDS")
      ->capture_default_str();
}

int run(CLI::App &, Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  rejectEmptyFile(given, options);
  const int links =
      given.has("--device") + given.has("--udp") + given.has("--router") + given.has("FILE");
  if (links > 1 || (links == 0 && !given.has("--unit"))) {
    throw UsageError{
        "monitor watches one of --device DEV, --udp [ADDRESS:]PORT, --router [ADDRESS:]PORT or "
        "FILE, or --unit [ADDRESS:]PORT alone"};
  }
  if (links == 0 && given.has("--lost")) {
    throw UsageError{"--lost warns of a lost link; --unit alone watches no link"};
  }
  // The full-screen view reads its keys from standard input.
  if (given.has("FILE") && options.input == "-") {
    throw UsageError{
        "monitor plays a capture file, not standard input (-), where the view reads its keys; "
        "name the file (./- for one named -)"};
  }
  if (given.has("--baud") && !given.has("--device") && !given.has("FILE")) {
    throw UsageError{
        "--baud sets the speed of a serial device or a raw FILE's pace; not --udp, "
        "--router or --unit"};
  }
  std::unique_ptr<StatusClient> unit;
  if (given.has("--unit")) {
    unit = std::make_unique<StatusClient>(parseEndpoint("--unit", options.unit), "unit",
                                          kUnitStatusRequest, kUnitStatusReply, false);
  }
  Source source;
  StatusClient *router = nullptr;
  if (given.has("--router")) {
    auto client = std::make_unique<StatusClient>(parseEndpoint("--router", options.router),
                                                 "router", kStatusRequest, kStatusReply, true);
    router = client.get();
    source.link = std::move(client);
  } else if (links == 1) {
    source = openSource(options, given, FileUse::kPaced);
  }
  Link &link = links == 1 ? *source.link : *unit;
  const Watched watched{link, router, unit.get()};
  catchInterrupts();
  MonitorStats stats(link.name(), options.lost, links == 1);
#if defined(QEL_HAVE_CURSES)
  if (isatty(fileno(stdout)) != 0) {
    int status = 0;
    {
      MonitorScreen screen;
      status = watch(
          watched, stats,
          [&](const MonitorStats &s) {
            screen.draw(s.view());
            return screen.quitPressed();
          },
          true);
    }
    if (status != 0) {
      fprintf(stderr, "qel: %s\n", endText(link).c_str());
    }
    return status;
  }
#endif
  return watchByLines(watched, stats);
}

}  // namespace

const Subcommand kMonitor{"monitor",
                          "live view of a link: rates, counts and last frames of each kind", usage,
                          declare, run};

}  // namespace qel
