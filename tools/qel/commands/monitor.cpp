// SPDX-License-Identifier: MIT
// qel monitor: a live view of a link, from a serial device, a UDP port, a
// capture played at its recorded pace or a qel router, whose own status it
// shows too. Full-screen on a terminal where curses is built in; otherwise
// one summary line a second.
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
#include "link/datagram_port.h"
#include "link/link.h"
#include "link/udp_endpoint.h"
#include "monitor_stats.h"
#include "router/router.h"
#include "source.h"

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

// A client of a qel router: the unit's frames as the router shares them,
// and the router's status, which it asks for once a second and which keeps
// it joined.
class RouterClient : public Link {
 public:
  explicit RouterClient(const Endpoint &router)
      : router_(resolvePeer(router)),
        port_(Endpoint{router_.v6 ? "::" : "0.0.0.0", 0}),
        name_("router " + router.name()) {}

  const std::string &name() const override { return name_; }
  bool datagrams() const override { return true; }

  std::optional<size_t> readSome(uint8_t *buffer, size_t size, int waitMs) override {
    const Clock::time_point now = Clock::now();
    if (now >= nextAsk_) {
      port_.sendTo(router_, reinterpret_cast<const uint8_t *>(kStatusRequest),
                   sizeof kStatusRequest - 1);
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
    if (!got || from != router_) {
      return 0;
    }
    const size_t marker = sizeof kStatusReply - 1;
    if (*got >= marker && std::equal(buffer, buffer + marker, kStatusReply)) {
      said_.assign(reinterpret_cast<const char *>(buffer) + marker, *got - marker);
      answered_ = Clock::now();
      return 0;
    }
    return got;
  }

  // The router's last status, a line each, or why there is none.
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
  Peer router_;
  DatagramPort port_;
  std::string name_;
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

// Reads the link until Ctrl-C, q, or its end; returns the exit status.
int watch(Link &link, MonitorStats &stats, const Show &show, bool waitAtEnd) {
  Clock::time_point nextRefresh = Clock::now();
  bool quit = false;
  const auto *router = dynamic_cast<const RouterClient *>(&link);
  const auto refresh = [&] {
    if (Clock::now() >= nextRefresh) {
      nextRefresh = std::max(nextRefresh + kRefresh, Clock::now());
      stats.tick();
      if (router != nullptr) {
        stats.setRouter(router->status());
      }
      quit = show(stats);
    }
  };
  const auto take = [&](const uint8_t *bytes, size_t len) {
    stats.feed(bytes, len);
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

int watchByLines(Link &link, MonitorStats &stats) {
  Clock::time_point nextLine = Clock::now() + kLineEvery;
  const int status = watch(
      link, stats,
      [&](const MonitorStats &s) {
        const MonitorView view = s.view();
        if (Clock::now() >= nextLine || !view.ended.empty()) {
          nextLine = std::max(nextLine + kLineEvery, Clock::now());
          writeLine(summaryLine(view));
          for (const std::string &said : view.router) {
            writeLine("  " + said);
          }
        }
        return false;
      },
      false);
  if (status != 0) {
    fprintf(stderr, "qel: %s\n", endText(link).c_str());
  }
  return status;
}

std::string usage() {
  return usageLines("monitor", {"(--device DEV [--baud N] | --udp [ADDRESS:]PORT |\n"
                                "--router [ADDRESS:]PORT | FILE) [--lost SECONDS]"});
}

void declare(CLI::App &app, Options &options) {
  app.add_option("FILE", options.input, "capture to play at its recorded pace (raw: at --baud)")
      ->type_name("");
  app.add_option("--device", options.device, "watch this serial device")->type_name("DEV");
  addBaudOption(app, options, "serial speed, and the pace of a raw FILE: ");
  app.add_option("--udp", options.udp,
                 "watch the datagrams sent to [ADDRESS:]PORT (address 127.0.0.1 unless given)")
      ->type_name("[ADDRESS:]PORT");
  app.add_option("--router", options.router,
                 "watch through the qel router at [ADDRESS:]PORT, as one of its clients, with "
                 "its status: the link, who owns motion, each client's counts")
      ->type_name("[ADDRESS:]PORT");
  addSecondsOption(app, "--lost", options.lost, "LOST",
                   "warn that the link is lost when no valid frame came for SECONDS")
      ->capture_default_str();
}

int run(CLI::App &, Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  rejectEmptyFile(given, options);
  if (given.has("--device") + given.has("--udp") + given.has("--router") + given.has("FILE") != 1) {
    throw UsageError{
        "monitor watches one of --device DEV, --udp [ADDRESS:]PORT, --router [ADDRESS:]PORT or "
        "FILE"};
  }
  // The full-screen view reads its keys from standard input.
  if (given.has("FILE") && options.input == "-") {
    throw UsageError{
        "monitor plays a capture file, not standard input (-), where the view reads its keys; "
        "name the file (./- for one named -)"};
  }
  if (given.has("--baud") && (given.has("--udp") || given.has("--router"))) {
    throw UsageError{
        "--baud sets the speed of a serial device or a raw FILE's pace; not --udp "
        "or --router"};
  }
  Source source;
  if (given.has("--router")) {
    source.link = std::make_unique<RouterClient>(parseEndpoint("--router", options.router));
  } else {
    source = openSource(options, given, FileUse::kPaced);
  }
  Link &link = *source.link;
  catchInterrupts();
  MonitorStats stats(link.name(), options.lost);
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
      fprintf(stderr, "qel: %s\n", endText(*source.link).c_str());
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
