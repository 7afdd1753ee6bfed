// SPDX-License-Identifier: MIT
// qel router's full-screen view in-process: the rows a router in a known
// state gives, and those rows drawn by the monitor's screen code on a
// pseudo-terminal of the test's own, read back from the screen curses keeps.
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "commands/router_view.h"
#include "norvak_qel_common.h"
#include "telemetry_stream.h"

#if defined(NORVAK_QEL_TEST_CURSES)
#include <curses.h>

#include "commands/monitor_screen.h"
#endif

namespace {

using qel::Micros;
using Bytes = std::vector<uint8_t>;

constexpr Micros kSecond = qel::kMicrosPerSecond;

qel::Peer loopback(uint16_t port) {
  qel::Peer p;
  p.address[0] = 127;
  p.address[3] = 1;
  p.port = port;
  return p;
}

// Takes every datagram and writes every frame; keeps what the router logs.
class Outlet : public qel::RouterOutlet {
 public:
  void toClients(const std::vector<qel::Peer> &, const uint8_t *, size_t,
                 std::vector<uint8_t> &) override {}
  bool toUnit(const uint8_t *, size_t, const std::string &) override { return true; }
  void note(const std::string &line) override { notes.push_back(line); }
  std::deque<std::string> notes;
};

// Two state frames of the unit.
Bytes unitFrames() {
  telemetry::Rng rng(7);
  Bytes bytes = telemetry::fixedFrame(rng, telemetry::Kind::State, true);
  const Bytes second = telemetry::fixedFrame(rng, telemetry::Kind::State, true);
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

// A router whose first client turned the turret and so owns motion, and
// whose second only said hello, after two frames of the unit.
struct Routed {
  Routed() {
    Bytes turn(16);
    norvak_qelTurn(turn.data(), 100, -100);
    router.fromClient(owner, turn.data(), turn.size(), kSecond);
    const uint8_t hello = 0;
    router.fromClient(watcher, &hello, 1, kSecond + 100);
    const Bytes frames = unitFrames();
    router.fromUnit(frames.data(), frames.size());
  }
  const qel::Peer owner = loopback(40001);
  const qel::Peer watcher = loopback(40002);
  Outlet outlet;
  qel::Router router{qel::RouterSettings{}, outlet};
};

TEST(RouterView, RowsGiveTheStatusLineEachClientWithTheOwnerMarkedThenTheLog) {
  Routed routed;
  const Micros now = 2 * kSecond;
  const std::string status = routed.router.status(now);
  const std::vector<std::string> rows =
      qel::routerViewRows(routed.router, now, status, routed.outlet.notes);
  const std::vector<std::string> wanted = {
      status,
      "",
      "clients:",
      "  127.0.0.1:40001 (owns motion): 2 frames out in 1 datagram, 0 lost (0 frames); 1 "
      "datagram in: 1 command passed, 0 refused, 0 dropped, 0 stray bytes",
      "  127.0.0.1:40002: 2 frames out in 1 datagram, 0 lost (0 frames); 1 datagram in: 0 "
      "commands passed, 0 refused, 0 dropped, 1 stray byte",
      "",
      "log:",
      "  client 127.0.0.1:40001 joined",
      "  client 127.0.0.1:40002 joined",
  };
  EXPECT_EQ(rows, wanted);
  // Past the owner's hold nobody owns motion, and nobody is marked.
  const Micros later = now + qel::RouterSettings{}.hold;
  EXPECT_EQ(qel::routerViewRows(routed.router, later, "", {})[3].find("owns motion"),
            std::string::npos);
}

TEST(RouterView, ARouterSendingToAGroupSaysSoAboveTheClients) {
  Outlet outlet;
  qel::RouterSettings settings;
  qel::Peer group;
  const uint8_t address[4] = {239, 255, 42, 1};
  std::copy(address, address + 4, group.address);
  group.port = 5001;
  settings.group = group;
  qel::Router router(settings, outlet);
  const Bytes frames = unitFrames();
  router.fromUnit(frames.data(), frames.size());
  EXPECT_EQ(qel::routerViewRows(router, kSecond, "the status", {}),
            (std::vector<std::string>{
                "the status", "",
                "the unit's frames to group 239.255.42.1:5001: 2 frames out in 1 datagram, 0 "
                "lost (0 frames)",
                "", "no clients"}));
}

TEST(RouterView, ARouterWithoutClientsSaysSoAndAnEmptyLogHasNoRows) {
  Outlet outlet;
  qel::Router router(qel::RouterSettings{}, outlet);
  EXPECT_EQ(qel::routerViewRows(router, kSecond, "the status", {}),
            (std::vector<std::string>{"the status", "", "no clients"}));
}

#if defined(NORVAK_QEL_TEST_CURSES)
// A terminal of `columns` by `lines` whose output is read and dropped all
// along, so that curses never waits on it.
class Terminal {
 public:
  Terminal(int columns, int lines) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(lines);
    int slave = -1;
    EXPECT_EQ(openpty(&master_, &slave, nullptr, nullptr, &size), 0);
    out_ = fdopen(slave, "w");
    in_ = fdopen(dup(slave), "r");
    drain_ = std::thread([this] {
      char buffer[4096];
      while (!done_ && read(master_, buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~Terminal() {
    done_ = true;
    fclose(out_);
    fclose(in_);
    close(master_);
    drain_.join();
  }
  FILE *out() const { return out_; }
  FILE *in() const { return in_; }

 private:
  int master_ = -1;
  FILE *out_ = nullptr;
  FILE *in_ = nullptr;
  std::atomic<bool> done_{false};
  std::thread drain_;
};

std::string withoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Row `y` of the screen curses keeps, which pads it with blanks.
std::string shown(int y) {
  char text[512] = {};
  mvinnstr(y, 0, text, COLS);
  return withoutTrailingBlanks(text);
}

TEST(RouterView, TheMonitorsScreenDrawsTheTitleBoldAndTheRowsAsTheSizeTakes) {
  setenv("TERM", "xterm", 1);
  Routed routed;
  std::deque<std::string> log = routed.outlet.notes;
  for (int i = 0; i < 6; ++i) {
    log.push_back("line " + std::to_string(i));
  }
  const Micros now = 2 * kSecond;
  const std::vector<std::string> rows =
      qel::routerViewRows(routed.router, now, routed.router.status(now), log);
  constexpr int kColumns = 100;
  constexpr int kLines = 12;
  ASSERT_GT(rows.size() + 2, static_cast<size_t>(kLines)) << "the rows all fit: no cut to see";
  Terminal terminal(kColumns, kLines);
  qel::MonitorScreen screen(terminal.out(), terminal.in());
  ASSERT_TRUE(screen.ok());
  ASSERT_EQ(COLS, kColumns);
  ASSERT_EQ(LINES, kLines);
  screen.drawRows("qel router  /dev/ttyUSB0 for clients at udp 127.0.0.1:5000", rows);
  EXPECT_EQ(shown(0), "qel router  /dev/ttyUSB0 for clients at udp 127.0.0.1:5000");
  EXPECT_NE(mvinch(0, 0) & A_BOLD, 0u);
  EXPECT_EQ(shown(1), "");
  EXPECT_EQ(mvinch(2, 0) & A_BOLD, 0u);
  // Each row cut to the width, and as many as the height takes.
  for (int y = 2; y < kLines; ++y) {
    const std::string &row = rows[static_cast<size_t>(y - 2)];
    EXPECT_EQ(shown(y), withoutTrailingBlanks(row.substr(0, kColumns))) << "row " << y;
  }
  // Drawn again with fewer rows, none of the old ones stay.
  screen.drawRows("again", {"one row"});
  EXPECT_EQ(shown(0), "again");
  EXPECT_EQ(shown(2), "one row");
  for (int y = 3; y < kLines; ++y) {
    EXPECT_EQ(shown(y), "") << "row " << y;
  }
}
#endif

}  // namespace
