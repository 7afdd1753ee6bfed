// SPDX-License-Identifier: MIT
#include "router.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>

#include "cli/errors.h"
#include "norvak_qel_common.h"

namespace qel {
namespace {

// Decides what passes between datagram clients and one unit, doing no I/O itself: output goes
// through the outlet and time comes in as `now`. A client's datagram goes through admission,
// joining and parsing, then each frame is checked for strictness and motion ownership before it is
// written. Bytes from the unit are regrouped into datagrams and fanned out to the clients or the
// group. Passed commands set the turning and zooming flags and the last mover, which tick() reads
// to send stops, so the caller has to keep calling it.
bool loopback(const Peer &peer) {
  static const uint8_t kSixLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return peer.v6 ? std::equal(peer.address, peer.address + 16, kSixLoopback)
                 : peer.address[0] == 127;
}

// Lists the commands that ownership covers. Being listed does not mean a lasting motion: pass()
// sets a flag for turning and zooming, while a gyro drift or a video switch just claims ownership.
bool motion(uint8_t encoder) {
  switch (encoder) {
    case NORVAK_QEL_ENCODER_TURN:
    case NORVAK_QEL_ENCODER_TURN_STOP:
    case NORVAK_QEL_ENCODER_SET_ANGLE:
    case NORVAK_QEL_ENCODER_TRACK_POINT:
    case NORVAK_QEL_ENCODER_ZOOM_UP:
    case NORVAK_QEL_ENCODER_ZOOM_DOWN:
    case NORVAK_QEL_ENCODER_ZOOM_STOP:
    case NORVAK_QEL_ENCODER_GYRO_DRIFT:
    case NORVAK_QEL_ENCODER_SWITCH_VIDEO:
      return true;
    default:
      return false;
  }
}

// Stopping is never refused: a client that sees the turret run away may
// stop it whoever moved it, and a stop takes no ownership.
bool stopping(uint8_t encoder) {
  return encoder == NORVAK_QEL_ENCODER_TURN_STOP || encoder == NORVAK_QEL_ENCODER_ZOOM_STOP;
}

// Whole milliseconds with the rest cut off: 1,999 microseconds give "1 ms".
std::string milliseconds(Micros micros) { return std::to_string(micros / kMicrosPerMs) + " ms"; }

void countOut(ClientCounts &counts, bool taken, uint64_t frames) {
  if (taken) {
    ++counts.datagramsOut;
    counts.framesOut += frames;
  } else {
    ++counts.datagramsLost;
    counts.framesLost += frames;
  }
}

}  // namespace

// Each counter needs its line here: tick() folds a leaving client into the departed totals this
// way, and status() sums with it, so a counter left out would vanish from both.
ClientCounts &ClientCounts::operator+=(const ClientCounts &other) {
  datagramsIn += other.datagramsIn;
  framesOut += other.framesOut;
  datagramsOut += other.datagramsOut;
  datagramsLost += other.datagramsLost;
  framesLost += other.framesLost;
  commandsIn += other.commandsIn;
  refused += other.refused;
  dropped += other.dropped;
  strayBytes += other.strayBytes;
  return *this;
}

std::string outText(const ClientCounts &c) {
  return counted(c.framesOut, "frame") + " out in " + counted(c.datagramsOut, "datagram") + ", " +
         std::to_string(c.datagramsLost) + " lost (" + counted(c.framesLost, "frame") + ")";
}

std::string countsText(const ClientCounts &c) {
  return outText(c) + "; " + counted(c.datagramsIn, "datagram") +
         " in: " + counted(c.commandsIn, "command") + " passed, " + std::to_string(c.refused) +
         " refused, " + std::to_string(c.dropped) + " dropped, " +
         counted(c.strayBytes, "stray byte");
}

Router::Router(RouterSettings settings, RouterOutlet &outlet)
    : settings_(std::move(settings)), outlet_(outlet) {
  norvak_qelStreamInit(
      &unit_, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY);
}

// The reference points into clients_, so it holds until a client is next added or erased. A new
// client's lastSeen is still 0 on return; fromClient() sets it at once, or the next tick() could
// take the client for idle.
Client &Router::join(const Peer &peer, Micros now) {
  const auto known = std::find_if(clients_.begin(), clients_.end(),
                                  [&](const Client &c) { return c.peer == peer; });
  if (known != clients_.end()) {
    return *known;
  }
  ++totals_.joins;
  outlet_.note("client " + peer.text() + " joined");
  Client client;
  client.peer = peer;
  client.joined = now;
  clients_.push_back(client);
  return clients_.back();
}

void Router::fromClient(const Peer &peer, const uint8_t *bytes, size_t len, Micros now) {
  const bool admitted =
      loopback(peer) || std::any_of(settings_.allow.begin(), settings_.allow.end(),
                                    [&](const Network &n) { return n.contains(peer); });
  // Turned away before join(), so a peer that is not admitted gets no entry in clients_ and no
  // answer, and leaves a trace only in the denied count.
  if (!admitted) {
    ++totals_.denied;
    return;
  }
  Client &client = join(peer, now);
  // Set before the content is looked at: any admitted datagram, even a status request or one
  // without a valid frame, restarts both the idle time and the deadman's time.
  client.lastSeen = now;
  ++client.counts.datagramsIn;
  // The array's size counts its terminating zero, which the client does not send: 19 - 1 = 18
  // bytes.
  const size_t asking = sizeof kStatusRequest - 1;
  if (len == asking && std::equal(bytes, bytes + len, kStatusRequest)) {
    const std::string reply = statusReply(now);
    taken_.assign(1, 1);
    outlet_.toClients({peer}, reinterpret_cast<const uint8_t *>(reply.data()), reply.size(),
                      taken_);
    return;
  }
  const HostDatagram datagram = readHostDatagram(bytes, len);
  client.counts.dropped += datagram.bad;
  client.counts.strayBytes += datagram.stray;
  commands_.damaged(datagram.bad);
  for (const DatagramFrame &found : datagram.frames) {
    if (found.message) {
      const MessagePayload payload = messagePayload(bytes + found.offset, found.length);
      commands_.message(payload.data, payload.length);
    } else {
      commands_.command(bytes + found.offset);
    }
    pass(client, bytes + found.offset, found, now);
  }
}

// Counts the frame once, as refused, dropped or passed. The motion state changes only after the
// unit's link took the frame, so a refused or undelivered command neither claims ownership nor
// sets or clears a flag.
void Router::pass(Client &client, const uint8_t *frame, const DatagramFrame &found, Micros now) {
  if (settings_.strict && !found.standard) {
    ++client.counts.refused;
    return;
  }
  const uint8_t encoder = found.described ? found.command.encoder : 0;
  // Stops are left out here, so they skip the ownership check below and do not replace the mover,
  // yet they still clear their flag once written.
  const bool moves = motion(encoder) && !stopping(encoder);
  if (moves && !settings_.shared) {
    const Client *holder = owner(now);
    if (holder != nullptr && holder->peer != client.peer) {
      ++client.counts.refused;
      return;
    }
  }
  if (!outlet_.toUnit(frame, found.length, client.peer.text())) {
    ++client.counts.dropped;
    return;
  }
  ++client.counts.commandsIn;
  if (!motion(encoder)) {
    return;
  }
  const int32_t *args = found.command.args;
  switch (encoder) {
    case NORVAK_QEL_ENCODER_TURN:
      // A turn with both arguments 0 leaves nothing to stop, so it clears the flag; arguments of 0
      // and 5 set it. Either way the sender becomes the mover.
      turning_ = args[0] != 0 || args[1] != 0;
      break;
    case NORVAK_QEL_ENCODER_TURN_STOP:
    // Pointing at an angle or a point ends turning at a rate.
    case NORVAK_QEL_ENCODER_SET_ANGLE:
    case NORVAK_QEL_ENCODER_TRACK_POINT:
      turning_ = false;
      break;
    case NORVAK_QEL_ENCODER_ZOOM_UP:
    case NORVAK_QEL_ENCODER_ZOOM_DOWN:
      zooming_ = args[0] != 0;
      break;
    case NORVAK_QEL_ENCODER_ZOOM_STOP:
      zooming_ = false;
      break;
    default:
      break;
  }
  if (moves) {
    // Recorded in shared mode too, where nobody is refused, because the deadman in tick() needs to
    // know whose silence to watch.
    mover_ = client.peer;
    moved_ = now;
  }
}

// Ownership lapses by time, not by a stop: with the default hold of 5 s, a motion passed at 10 s
// is owned until just before 15 s. A mover that has left clients_ owns nothing, even within the
// hold.
const Client *Router::owner(Micros now) const {
  if (!mover_ || now - moved_ >= settings_.hold) {
    return nullptr;
  }
  const auto found = std::find_if(clients_.begin(), clients_.end(),
                                  [&](const Client &c) { return c.peer == *mover_; });
  return found == clients_.end() ? nullptr : &*found;
}

// Each flag is cleared only when its stop was written. With the link down the flag stays set, so a
// later tick() tries again, and the log line names just the stops that went out.
void Router::sendStops(const std::string &reason) {
  uint8_t frame[16];
  std::string sent;
  if (turning_) {
    norvak_qelTurnStop(frame);
    if (outlet_.toUnit(frame, sizeof frame, "router: " + reason)) {
      turning_ = false;
      sent = "turn-stop";
      ++totals_.stops;
    }
  }
  if (zooming_) {
    norvak_qelZoomStop(frame);
    if (outlet_.toUnit(frame, sizeof frame, "router: " + reason)) {
      zooming_ = false;
      sent += std::string(sent.empty() ? "" : " and ") + "zoom-stop";
      ++totals_.stops;
    }
  }
  if (!sent.empty()) {
    outlet_.note("sent " + sent + ": " + reason);
  }
}

void Router::tick(Micros now) {
  for (auto c = clients_.begin(); c != clients_.end();) {
    if (now - c->lastSeen < settings_.idle) {
      ++c;
      continue;
    }
    // Copied first, because erase() destroys the element, while the log line and the stop's reason
    // still need its peer and counts.
    const Peer peer = c->peer;
    const ClientCounts counts = c->counts;
    totals_.departed += counts;
    ++totals_.leaves;
    c = clients_.erase(c);
    outlet_.note("client " + peer.text() + " left: nothing from it for " +
                 milliseconds(settings_.idle) + "; " + countsText(counts));
    if (mover_ && *mover_ == peer && motionInEffect()) {
      sendStops("its owner " + peer.text() + " left");
    }
  }
  if (!motionInEffect()) {
    return;
  }
  // An empty mover_ matches no client. The motion's mover is looked up directly, not through
  // owner(), because a motion can outlast the hold and must still be stopped when its mover falls
  // silent.
  const auto mover = std::find_if(clients_.begin(), clients_.end(),
                                  [&](const Client &c) { return mover_ && c.peer == *mover_; });
  if (mover == clients_.end()) {
    // Still in effect after its owner left: the stop found the link down.
    sendStops("its owner left");
  } else if (now - mover->lastSeen >= settings_.deadman) {
    sendStops("its owner " + mover->peer.text() + " sent nothing for " +
              milliseconds(settings_.deadman));
  }
}

// With the default settings and one client last seen at 2 s, this gives 3 s while its motion is in
// effect and 12 s otherwise. With no clients and no motion it gives INT64_MAX, which the caller
// must take as nothing due.
Micros Router::nextDue() const {
  // A stop still owed after its owner left (it found the link down) is due
  // at once.
  Micros stopDue = motionInEffect() ? 0 : INT64_MAX;
  Micros idleDue = INT64_MAX;
  for (const Client &client : clients_) {
    idleDue = std::min(idleDue, client.lastSeen + settings_.idle);
    if (motionInEffect() && mover_ && client.peer == *mover_) {
      stopDue = client.lastSeen + settings_.deadman;
    }
  }
  return std::min(stopDue, idleDue);
}

void Router::stop() {
  if (motionInEffect()) {
    sendStops("the router is stopping");
  }
}

void Router::linkReopened() { norvak_qelStreamReset(&unit_); }

// Builds all datagrams of one read in batch_ and notes where each ends as an offset, since a
// pointer would dangle when the vector grows. They are sent only after the read is fully split.
void Router::fromUnit(const uint8_t *bytes, size_t len) {
  batch_.clear();
  batchEnds_.clear();
  if (settings_.raw) {
    // In raw mode the byte count stands in for the frame count: 3,000 bytes become datagrams of
    // 1,472, 1,472 and 56.
    for (size_t at = 0; at < len; at += kClientDatagramMax) {
      const size_t n = std::min(kClientDatagramMax, len - at);
      batch_.insert(batch_.end(), bytes + at, bytes + at + n);
      batchEnds_.emplace_back(batch_.size(), n);
    }
  } else {
    norvak_qel_frame frame;
    uint64_t frames = 0;
    size_t start = 0;
    size_t at = 0;
    do {
      // Each call goes on from the bytes already used and yields at most one frame; length 0 means
      // this read has no more. The start of a cut frame stays in unit_ for the next read, which is
      // why the stream is a member.
      at += norvak_qelStreamFeed(&unit_, bytes + at, len - at, &frame);
      if (frame.length == 0) {
        break;
      }
      // Closes the datagram before a frame that would overflow it: with 1,460 bytes gathered, a
      // frame of 16 would make 1,476, over 1,472, so it opens the next one.
      if (batch_.size() - start + frame.length > kClientDatagramMax) {
        batchEnds_.emplace_back(batch_.size(), frames);
        start = batch_.size();
        frames = 0;
      }
      batch_.insert(batch_.end(), frame.data, frame.data + frame.length);
      ++frames;
      ++totals_.unitFrames;
    } while (true);
    if (frames > 0) {
      batchEnds_.emplace_back(batch_.size(), frames);
    }
  }
  size_t start = 0;
  for (const auto &[end, frames] : batchEnds_) {
    fanOut(batch_.data() + start, end - start, frames);
    start = end;
  }
}

void Router::fanOut(const uint8_t *bytes, size_t len, uint64_t frames) {
  peers_.clear();
  if (settings_.group) {
    // Sent whether or not anyone joined: a member may only read.
    peers_.push_back(*settings_.group);
  } else {
    for (const Client &client : clients_) {
      peers_.push_back(client.peer);
    }
  }
  if (peers_.empty()) {
    return;
  }
  taken_.assign(peers_.size(), 1);
  outlet_.toClients(peers_, bytes, len, taken_);
  if (settings_.group) {
    countOut(totals_.group, taken_[0] != 0, frames);
    return;
  }
  // Relies on peers_ having been filled in the order of clients_, so that taken_[i] is the result
  // for clients_[i].
  for (size_t i = 0; i < clients_.size(); ++i) {
    countOut(clients_[i].counts, taken_[i] != 0, frames);
  }
}

// A client that asks finds itself in the list, last seen "0.0 s ago", because fromClient() joins
// it and updates lastSeen before calling this.
std::string Router::statusReply(Micros now) const {
  const Client *holder = owner(now);
  std::string text = std::string(kStatusReply) + "link " + linkState_ + "\n" + "motion " +
                     (settings_.shared ? "shared"
                      : holder         ? "owned by " + holder->peer.text()
                                       : "free") +
                     "\n";
  if (settings_.group) {
    text += "frames to group " + settings_.group->text() + ": " + outText(totals_.group) + "\n";
  }
  for (const Client &c : clients_) {
    char seen[32];
    snprintf(seen, sizeof seen, "%.1f s ago",
             static_cast<double>(now - c.lastSeen) / kMicrosPerSecond);
    text += "client " + c.peer.text() + ": " + counted(c.counts.framesOut, "frame") + " out, " +
            counted(c.counts.commandsIn, "command") + " in, " + std::to_string(c.counts.refused) +
            " refused, " + std::to_string(c.counts.dropped) + " dropped, " +
            std::to_string(c.counts.datagramsLost) + " lost, last seen " + seen + "\n";
  }
  for (const std::string &line : commands_.lines()) {
    text += line + "\n";
  }
  return text;
}

std::string Router::status(Micros now) const {
  // Starting from the departed clients' counts keeps these sums from falling when a client leaves.
  ClientCounts all = totals_.departed;
  for (const Client &client : clients_) {
    all += client.counts;
  }
  const Client *holder = owner(now);
  return counted(clients_.size(), "client") + ", motion: " +
         (settings_.shared ? "shared"
          : holder         ? holder->peer.text()
                           : "free") +
         "; unit: " + counted(totals_.unitFrames, "frame") +
         (settings_.group ? "; to group " + settings_.group->text() + ": " + outText(totals_.group)
                          : "") +
         "; clients: " + std::to_string(all.commandsIn) + " in, " + std::to_string(all.refused) +
         " refused, " + std::to_string(all.dropped) + " dropped, " +
         std::to_string(all.datagramsLost) + " lost; denied " + std::to_string(totals_.denied) +
         ", stops " + std::to_string(totals_.stops);
}

}  // namespace qel
