// SPDX-License-Identifier: MIT
// qel router: holds the unit's link and shares it with any number of
// clients over UDP, under the rules of the router room: admission, whole
// frames both ways, one owner of motion, and the deadman's stops. One
// thread waits on the link and the clients' port together, so that the
// unit's bytes and the clients' commands are handled in the order they came
// and a frame written to the unit is never cut by another. Its status goes
// to standard error: a line a second, or on a terminal a full-screen view.
#include "router/router.h"

#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "capture/pcapng.h"
#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "command.h"
#include "link/datagram_port.h"
#include "link/serial_port.h"
#include "link/udp_endpoint.h"
#include "router_view.h"

#if defined(QEL_HAVE_CURSES)
#include "monitor_screen.h"
#endif

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// A wait lasts until the router's next due time, but at least this long, so
// that a stop owed while the link is down is retried at this pace, and at
// most kReadWaitMs, so that Ctrl-C is seen.
constexpr Micros kShortestWait = 10 * kMicrosPerMs;
constexpr Micros kStatusEvery = kMicrosPerSecond;
// A lost device is tried again after this long at first, twice as long
// after each failure, up to the most.
constexpr Micros kReopenFirst = 100 * kMicrosPerMs;
constexpr Micros kReopenMost = 2 * kMicrosPerSecond;
// A write to the unit that the line does not take within this long finds
// the link down; a stopping router still gets its stops out.
constexpr Micros kWriteWithin = 1 * kMicrosPerSecond;
constexpr size_t kReadBuffer = 1 << 16;

Micros steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string seconds(Micros micros) {
  char text[32];
  snprintf(text, sizeof text, "%.1f s", static_cast<double>(micros) / kMicrosPerSecond);
  return text;
}

// The log: lines on standard error, or while the full-screen view holds
// the terminal, its latest lines kept for the view to show.
class Log {
 public:
  void say(const std::string &line) {
    if (!held_) {
      fprintf(stderr, "router: %s\n", line.c_str());
      fflush(stderr);
      return;
    }
    recent_.push_back(line);
    if (recent_.size() > kRouterViewLogLines) {
      recent_.pop_front();
    }
  }
  void hold(bool held) { held_ = held; }
  const std::deque<std::string> &recent() const { return recent_; }

 private:
  bool held_ = false;
  std::deque<std::string> recent_;
};

Log &theLog() {
  static Log log;
  return log;
}

void say(const std::string &line) { theLog().say(line); }

// The unit's link: a serial device, reopened with backoff when it goes
// away, or a UDP port whose commands go back to where the unit's datagrams
// come from.
class UnitLink {
 public:
  UnitLink(const Options &options, const Given &given) {
    if (given.has("--device")) {
      baud_ = options.baud;
      serial_ = std::make_unique<SerialPort>(options.device, baud_);
      name_ = options.device;
    } else {
      udp_ = std::make_unique<DatagramPort>(parseEndpoint("--udp", options.udp));
      name_ = udp_->name();
    }
  }

  const std::string &name() const { return name_; }
  bool up() const { return udp_ || serial_; }
  const SerialPort *serial() const { return serial_.get(); }
  const DatagramPort *udp() const { return udp_.get(); }

  // What the link brought; nullopt once a serial device went away.
  std::optional<size_t> read(uint8_t *buffer, size_t size) {
    if (udp_) {
      Peer from;
      const std::optional<size_t> got = udp_->receive(buffer, size, from);
      if (got) {
        unit_ = from;
      }
      return got.value_or(0);
    }
    const std::optional<size_t> got = serial_->readSome(buffer, size, 0);
    if (!got) {
      lose(serial_->lostReason());
    }
    return got;
  }

  // Writes one frame whole; false when the link is down or stays full.
  bool write(const uint8_t *bytes, size_t len) {
    if (udp_) {
      return unit_ && udp_->sendTo(*unit_, bytes, len);
    }
    const Micros deadline = steadyMicros() + kWriteWithin;
    size_t at = 0;
    while (serial_ && at < len && steadyMicros() < deadline) {
      const std::optional<size_t> wrote = serial_->writeSome(bytes + at, len - at);
      if (!wrote) {
        lose(serial_->lostReason());
        return false;
      }
      at += *wrote;
    }
    return serial_ && at == len;
  }

  // Tries a lost device again when its backoff is over; true when it is
  // back.
  bool reopenIfDue(Micros now) {
    if (up() || now < retryAt_) {
      return false;
    }
    try {
      serial_ = std::make_unique<SerialPort>(name_, baud_);
    } catch (const IoError &) {
      backoff_ = std::min(backoff_ * 2, kReopenMost);
      retryAt_ = now + backoff_;
      return false;
    }
    say(name_ + ": reopened after " + seconds(now - lostAt_));
    return true;
  }

 private:
  // Takes the reason by value: it lives in the port that this closes.
  void lose(std::string reason) {
    serial_.reset();
    lostAt_ = steadyMicros();
    backoff_ = kReopenFirst;
    retryAt_ = lostAt_ + backoff_;
    say(name_ + ": the device was lost (" + reason + "); keeping the clients and reopening it");
  }

  std::string name_;
  long baud_ = 0;
  std::unique_ptr<SerialPort> serial_;
  std::unique_ptr<DatagramPort> udp_;
  std::optional<Peer> unit_;
  Micros lostAt_ = 0;
  Micros backoff_ = kReopenFirst;
  Micros retryAt_ = 0;
};

class Outlet : public RouterOutlet {
 public:
  Outlet(DatagramPort &clients, UnitLink &link, PcapngWriter *record)
      : clients_(clients), link_(link), record_(record) {}

  void toClients(const std::vector<Peer> &clients, const uint8_t *bytes, size_t len,
                 std::vector<uint8_t> &taken) override {
    clients_.sendToEach(clients, bytes, len, taken);
  }
  bool toUnit(const uint8_t *bytes, size_t len, const std::string &from) override {
    if (!link_.write(bytes, len)) {
      return false;
    }
    if (record_ != nullptr) {
      record_->write(nowMicros(), Direction::kOutbound, bytes, len, from);
    }
    return true;
  }
  void note(const std::string &line) override { say(line); }

 private:
  DatagramPort &clients_;
  UnitLink &link_;
  PcapngWriter *record_;
};

RouterSettings settingsOf(const Options &options) {
  RouterSettings settings;
  for (const std::string &allowed : options.allow) {
    settings.allow.push_back(parseNetwork("--allow", allowed));
  }
  settings.idle = static_cast<Micros>(options.idle * kMicrosPerSecond);
  settings.hold = static_cast<Micros>(options.hold * kMicrosPerSecond);
  settings.deadman = options.deadman * kMicrosPerMs;
  settings.shared = options.shared;
  settings.strict = options.strict;
  settings.raw = options.raw;
  if (!options.multicast.empty()) {
    settings.group = parseGroup("--multicast", options.multicast);
  }
  return settings;
}

// Shows the status line, `every` so often.
struct StatusShow {
  Micros every;
  std::function<void(const std::string &status, Micros now)> show;
};

// Routes until Ctrl-C or SIGTERM.
void route(UnitLink &link, DatagramPort &clients, Router &router, PcapngWriter *record,
           const StatusShow &status) {
  // Once this line is out, clients may send.
  say("routing " + link.name() + " for clients at " + clients.name() +
      (router.group() ? ", its frames to group " + router.group()->text() : ""));
  std::vector<uint8_t> buffer(kReadBuffer);
  Micros nextStatus = steadyMicros() + status.every;
  router.setLinkState(link.name() + ": up");
  bool linkWasUp = true;
  while (!interrupted()) {
    Micros now = steadyMicros();
    const Micros due = std::min(router.nextDue(), nextStatus);
    const Micros wait = std::clamp(due - now, kShortestWait, Micros{kReadWaitMs} * kMicrosPerMs);
    const Readable readable =
        waitReadable(clients, link.serial(), link.udp(),
                     static_cast<int>((wait + kMicrosPerMs - 1) / kMicrosPerMs));
    now = steadyMicros();
    if (readable.link && link.up()) {
      const std::optional<size_t> got = link.read(buffer.data(), buffer.size());
      if (got && *got > 0) {
        if (record != nullptr) {
          record->write(nowMicros(), Direction::kInbound, buffer.data(), *got);
        }
        router.fromUnit(buffer.data(), *got);
      }
    }
    if (readable.port) {
      Peer from;
      std::optional<size_t> got;
      while ((got = clients.receive(buffer.data(), buffer.size(), from))) {
        router.fromClient(from, buffer.data(), *got, now);
      }
    }
    now = steadyMicros();
    if (link.reopenIfDue(now)) {
      router.linkReopened();
    }
    if (link.up() != linkWasUp) {
      linkWasUp = link.up();
      router.setLinkState(link.name() + (linkWasUp ? ": up" : ": away, reopening"));
    }
    router.tick(now);
    if (now >= nextStatus) {
      nextStatus = std::max(nextStatus + status.every, now);
      status.show(router.status(now) + (link.up() ? "" : "; " + link.name() + " is away"), now);
    }
  }
}

#if defined(QEL_HAVE_CURSES)
// The full-screen view is redrawn this often, so that counts move smoothly.
constexpr Micros kRedrawEvery = 200 * kMicrosPerMs;

// Routes with the full-screen view on the terminal of standard error; false,
// having done nothing, when curses cannot drive it.
bool routeOnScreen(UnitLink &link, DatagramPort &clients, Router &router, PcapngWriter *record) {
  MonitorScreen screen(stderr, stdin);
  if (!screen.ok()) {
    return false;
  }
  const std::string title = "qel router  " + link.name() + " for clients at " + clients.name();
  const Micros started = steadyMicros();
  theLog().hold(true);
  route(link, clients, router, record,
        {kRedrawEvery, [&](const std::string &status, Micros now) {
           char elapsed[48];
           snprintf(elapsed, sizeof elapsed, "  %.1f s   (Ctrl-C stops)",
                    static_cast<double>(now - started) / kMicrosPerSecond);
           screen.drawRows(title + elapsed, routerViewRows(router, now, status, theLog().recent()));
         }});
  theLog().hold(false);
  return true;
}
#endif

std::string usage() {
  return usageLines("router", {"(--device DEV [--baud N] | --udp [ADDRESS:]PORT)\n"
                               "--listen [ADDRESS:]PORT [--allow ADDRESS[/PREFIX]]... [--idle S]\n"
                               "[--hold S] [--deadman MS] [--shared] [--strict] [--raw]\n"
                               "[--multicast GROUP:PORT] [--record FILE.pcapng]"});
}

void declare(CLI::App &app, Options &options) {
  addDeviceOption(app, options,
                  "the unit's serial device, reopened with backoff when it goes away");
  addBaudOption(app, options, "serial speed: ");
  addUdpOption(app, options,
               "the unit's datagrams arrive at [ADDRESS:]PORT; commands go back to where "
               "they came from");
  app.add_option("--listen", options.listen,
                 "clients talk to the router at [ADDRESS:]PORT (address 127.0.0.1 unless given)")
      ->type_name("[ADDRESS:]PORT")
      ->required();
  app.add_option("--allow", options.allow,
                 "admit clients from this network too (repeatable; loopback always is, anyone "
                 "else is dropped and counted)")
      ->type_name("ADDRESS[/PREFIX]")
      ->allow_extra_args(false);
  addSecondsOption(app, "--idle", options.idle, "S", "a client leaves after S seconds of silence")
      ->capture_default_str();
  addSecondsOption(app, "--hold", options.hold, "S",
                   "the client whose motion command was last passed owns motion for S seconds")
      ->capture_default_str();
  addNumberOption(app, "--deadman", options.deadman, {1, 60000}, "MS",
                  "stop a turn or zoom in effect when its owner sends nothing for MS "
                  "milliseconds (1..60000)")
      ->capture_default_str();
  app.add_flag("--shared", options.shared, "no owner: anyone's motion commands pass");
  app.add_flag("--strict", options.strict, "refuse frames that no encoder builds as they are");
  app.add_flag("--raw", options.raw,
               "forward the link's bytes as they came, not just its whole frames");
  app.add_option("--multicast", options.multicast,
                 "send the unit's datagrams once to this IPv4 multicast group, from the "
                 "--listen address's interface with TTL 1, and to no client; a slow member "
                 "loses only its own")
      ->type_name("GROUP:PORT");
  app.add_option("--record", options.record,
                 "record both directions to FILE.pcapng, each command marked with its client")
      ->type_name("FILE.pcapng");
}

int run(CLI::App &, Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  if (given.has("--device") == given.has("--udp")) {
    throw UsageError{"router holds either --device DEV or --udp [ADDRESS:]PORT"};
  }
  requireDeviceForBaud(given);
  if (given.has("--record") && !namesPcapng(options.record)) {
    throw UsageError{
        "--record writes both directions, which only pcapng keeps apart; name the "
        "file FILE.pcapng"};
  }
  const RouterSettings settings = settingsOf(options);
  const Endpoint listen = parseEndpoint("--listen", options.listen);
  const UsageError fromSix{
      "--multicast sends to an IPv4 group from the --listen address, which is IPv6 here; give "
      "--listen an IPv4 address"};
  if (settings.group && resolvePeer(listen).v6) {
    throw fromSix;
  }
  UnitLink link(options, given);
  DatagramPort clients(listen);
  // A name may bind to another address than it first resolved to.
  if (settings.group && !clients.sendToGroups()) {
    throw fromSix;
  }
  FilePointer file(nullptr, fclose);
  std::unique_ptr<PcapngWriter> record;
  if (given.has("--record")) {
    file = openFile(options.record, "wb");
    record = std::make_unique<PcapngWriter>(file.get(), options.record);
  }
  Outlet outlet(clients, link, record.get());
  Router router(settings, outlet);
  catchInterrupts();
#if defined(QEL_HAVE_CURSES)
  const bool onScreen = isTerminal(stderr) && routeOnScreen(link, clients, router, record.get());
#else
  const bool onScreen = false;
#endif
  if (!onScreen) {
    route(link, clients, router, record.get(),
          {kStatusEvery, [](const std::string &status, Micros) { say(status); }});
  }
  router.stop();
  for (const Client &client : router.clients()) {
    say("client " + client.peer.text() + ": " + countsText(client.counts));
  }
  say("stopped: " + router.status(steadyMicros()));
  return 0;
}

}  // namespace

std::vector<std::string> routerViewRows(const Router &router, Micros now, const std::string &status,
                                        const std::deque<std::string> &log) {
  std::vector<std::string> rows = {status, ""};
  if (router.group()) {
    rows.push_back("the unit's frames to group " + router.group()->text() + ": " +
                   outText(router.totals().group));
    rows.push_back("");
  }
  const Client *holder = router.owner(now);
  rows.push_back(router.clients().empty() ? "no clients" : "clients:");
  for (const Client &client : router.clients()) {
    rows.push_back("  " + client.peer.text() + (&client == holder ? " (owns motion)" : "") + ": " +
                   countsText(client.counts));
  }
  if (!log.empty()) {
    rows.push_back("");
    rows.push_back("log:");
  }
  for (const std::string &line : log) {
    rows.push_back("  " + line);
  }
  return rows;
}

const Subcommand kRouter{"router",
                         "share the unit's link with many clients over UDP, one owning motion, "
                         "with a deadman",
                         usage, declare, run};

}  // namespace qel
