// SPDX-License-Identifier: MIT
// qel router's rules, apart from its sockets and its link so that they can
// be driven in-process: who may talk to the unit, what reaches it, who owns
// the turret's motion, when the router stops a motion itself, and how the
// unit's frames are shared out. The caller owns the clock (steady
// microseconds) and the I/O, through an Outlet.
#ifndef QEL_ROUTER_ROUTER_H
#define QEL_ROUTER_ROUTER_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/command_tally.h"
#include "capture/host_datagram.h"
#include "link/datagram_port.h"
#include "norvak_qel_stream.h"

namespace qel {

// Microseconds of a steady clock.
using Micros = int64_t;
constexpr Micros kMicrosPerMs = 1000;
constexpr Micros kMicrosPerSecond = 1000000;

// The largest datagram sent to a client: what fits an Ethernet frame, so
// that a client across a network gets it unfragmented. Frames are at most
// NORVAK_QEL_STREAM_FRAME_MAX bytes, so each datagram holds whole ones.
constexpr size_t kClientDatagramMax = 1472;

// A client that sends exactly these bytes asks for the router's status
// (qel monitor --router does, once a second); the answer is one datagram of
// text that begins with kStatusReply, a line each: the link, the owner of
// motion, a line a client, then the clients' commands as CommandTally
// words them. Neither is a frame: they hold no sync byte.
constexpr char kStatusRequest[] = "QEL ROUTER STATUS?";
constexpr char kStatusReply[] = "QEL ROUTER STATUS\n";

struct RouterSettings {
  // Admitted beside loopback, which always is.
  std::vector<Network> allow;
  Micros idle = 10 * kMicrosPerSecond;
  Micros hold = 5 * kMicrosPerSecond;
  Micros deadman = 1000 * kMicrosPerMs;
  bool shared = false;
  bool strict = false;
  bool raw = false;
  // With a group, the unit's datagrams go to it, once each, and to no
  // client: its members, joined clients or not, get them from the system.
  std::optional<Peer> group;
};

// The router's side of the I/O.
class RouterOutlet {
 public:
  virtual ~RouterOutlet() = default;
  // Hands one datagram to each peer (clients, or the group) without
  // waiting, in the order given, and sets taken[i] to 0 for each that lost
  // it (`taken` comes sized to the peers, all 1).
  virtual void toClients(const std::vector<Peer> &clients, const uint8_t *bytes, size_t len,
                         std::vector<uint8_t> &taken) = 0;
  // Writes one frame whole to the unit; false when the link is down. `from`
  // names the client, or the router for its own stops.
  virtual bool toUnit(const uint8_t *bytes, size_t len, const std::string &from) = 0;
  // A line for the log: joins, leaves, each stop the router sent and why.
  virtual void note(const std::string &line) = 0;
};

struct ClientCounts {
  uint64_t datagramsIn = 0;
  // Frames (or with --raw, bytes) of the unit sent, in datagramsOut.
  uint64_t framesOut = 0;
  uint64_t datagramsOut = 0;
  // Datagrams the system did not take, and the frames they held.
  uint64_t datagramsLost = 0;
  uint64_t framesLost = 0;
  // Frames written to the unit.
  uint64_t commandsIn = 0;
  // Motion while another client owned it, and with --strict frames no
  // encoder builds.
  uint64_t refused = 0;
  // Frames with a bad sum, and valid ones that found the link down.
  uint64_t dropped = 0;
  // Bytes outside valid frames.
  uint64_t strayBytes = 0;
  ClientCounts &operator+=(const ClientCounts &other);
};

// "F frames out in D datagrams, L lost (...); N datagrams in: C commands
// passed, ...", as the log
// gives a client's counts when it leaves.
std::string countsText(const ClientCounts &counts);
// Its first part, "F frames out in D datagrams, L lost (N frames)", which
// is all there is to say of a group.
std::string outText(const ClientCounts &counts);

struct Client {
  Peer peer;
  Micros joined = 0;
  Micros lastSeen = 0;
  ClientCounts counts;
};

struct RouterTotals {
  // Datagrams from peers not admitted; dropped.
  uint64_t denied = 0;
  uint64_t joins = 0;
  uint64_t leaves = 0;
  // Frames found in the unit's bytes.
  uint64_t unitFrames = 0;
  // Stops the router sent on its own.
  uint64_t stops = 0;
  // The counts of the clients that left.
  ClientCounts departed;
  // What went to the group, in its out and lost counts.
  ClientCounts group;
};

class Router {
 public:
  Router(RouterSettings settings, RouterOutlet &outlet);

  // A datagram from a peer: admitted or not, joins it, passes what it may.
  void fromClient(const Peer &peer, const uint8_t *bytes, size_t len, Micros now);
  // Bytes read from the unit's link, in link order.
  void fromUnit(const uint8_t *bytes, size_t len);
  // The link was reopened: a frame cut by the loss is not completed.
  void linkReopened();
  // Lets silent clients leave and sends the deadman's stops; call it at
  // least every few tens of milliseconds.
  void tick(Micros now);
  // The router is stopping: stops any motion in effect.
  void stop();
  // When tick() next has something to do, for the caller's wait: the first
  // client's idle time to run out, or the deadman's.
  Micros nextDue() const;

  const std::vector<Client> &clients() const { return clients_; }
  const RouterTotals &totals() const { return totals_; }
  const std::optional<Peer> &group() const { return settings_.group; }
  // The client owning motion now, if any.
  const Client *owner(Micros now) const;
  // One line of counts, for the status a second.
  std::string status(Micros now) const;
  // How the link is, for the status a client asks for: "DEV: up".
  void setLinkState(std::string state) { linkState_ = std::move(state); }

 private:
  Client &join(const Peer &peer, Micros now);
  void pass(Client &client, const uint8_t *frame, const DatagramFrame &found, Micros now);
  // Sends the stops of the motion in effect, saying why.
  void sendStops(const std::string &reason);
  void fanOut(const uint8_t *bytes, size_t len, uint64_t frames);
  bool motionInEffect() const { return turning_ || zooming_; }
  // kStatusReply and its lines.
  std::string statusReply(Micros now) const;

  RouterSettings settings_;
  RouterOutlet &outlet_;
  std::vector<Client> clients_;
  RouterTotals totals_;
  norvak_qel_stream unit_;
  // The client whose motion command was last passed, and when.
  std::optional<Peer> mover_;
  Micros moved_ = 0;
  bool turning_ = false;
  bool zooming_ = false;
  // The datagrams of one read of the unit, built once for every client.
  std::vector<uint8_t> batch_;
  std::vector<std::pair<size_t, uint64_t>> batchEnds_;  // end, frames
  // The clients' peers, in the order of clients_, and what each took.
  std::vector<Peer> peers_;
  std::vector<uint8_t> taken_;
  std::string linkState_;
  // Every valid frame the clients sent, passed or not, and the damaged ones.
  CommandTally commands_;
};

}  // namespace qel

#endif
