// SPDX-License-Identifier: MIT
#include "capture_link.h"

#include <string.h>

#include <algorithm>
#include <thread>

#include "cli/errors.h"
#include "link/serial_port.h"

namespace qel {
namespace {

// Hex text is read in pieces of this many characters.
constexpr size_t kTextPiece = 1 << 16;

}  // namespace

// Sets either hex_ or input_, and fill() picks its path by input_. owned_ stays empty for standard
// input, which is therefore not closed here.
CaptureReader::CaptureReader(const std::string &path, bool hexText, bool bothWays)
    : name_(path == "-" ? "standard input" : path), bothWays_(bothWays) {
  if (path == "-") {
    binaryStandardInput();
    file_ = stdin;
  } else {
    owned_ = openFile(path, "rb");
    file_ = owned_.get();
  }
  if (hexText) {
    hex_ = std::make_unique<HexText>(name_);
    text_.resize(kTextPiece);
  } else {
    input_ = std::make_unique<CaptureInput>(file_, name_);
  }
}

// True does not promise bytes: a piece of hex text may end within its first line, and a packet may
// be empty. readSome() therefore loops until it has bytes, a fault or the end.
bool CaptureReader::fill() {
  pending_.clear();
  at_ = 0;
  if (input_) {
    Packet packet;
    while (input_->next(packet)) {
      if (bothWays_ || packet.direction == Direction::kInbound) {
        // Set together with pending_, so direction and time describe the bytes handed out next.
        // Packets that are passed over do not count in consumed_.
        direction_ = packet.direction;
        micros_ = packet.micros;
        consumed_ += packet.data.size();
        pending_ = std::move(packet.data);
        return true;
      }
    }
    return false;
  }
  const size_t got = fread(text_.data(), 1, text_.size(), file_);
  HexText::Piece piece;
  if (got == 0) {
    if (ferror(file_)) {
      throw ioError(name_, "cannot read");
    }
    // The last line may lack its newline, and finish() decodes what is left of it.
    piece = hex_->finish();
    ended_ = true;
  } else {
    consumed_ += got;
    piece = hex_->decode(text_.data(), got);
  }
  pending_ = std::move(piece.bytes);
  fault_ = std::move(piece.error);
  return !ended_ || !pending_.empty() || fault_;
}

std::optional<size_t> CaptureReader::readSome(uint8_t *buffer, size_t size, int) {
  while (at_ == pending_.size()) {
    // Tested only once pending_ is used up, so the bytes decoded ahead of a fault are delivered
    // first.
    if (fault_) {
      throw IoError{*fault_};
    }
    if (ended_ || !fill()) {
      ended_ = true;
      return std::nullopt;
    }
  }
  const size_t len = std::min(size, pending_.size() - at_);
  memcpy(buffer, pending_.data() + at_, len);
  at_ += len;
  return len;
}

// Members are initialised in the order they are declared: pieces_ points into capture_ and needs
// it loaded, and start_ comes after both so that loading takes nothing off the playing time.
CapturePlayer::CapturePlayer(const std::string &path, double rate)
    : name_(path),
      capture_(loadCapture(path, true)),
      pieces_(capture_.pcapng ? byTimestamps(capture_) : byRate(capture_, rate, 64)),
      start_(Clock::now()) {}

std::optional<size_t> CapturePlayer::readSome(uint8_t *buffer, size_t size, int waitMs) {
  if (next_ == pieces_.size()) {
    return std::nullopt;
  }
  const Timed &piece = pieces_[next_];
  const Clock::time_point due = start_ + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(piece.due));
  // Returning 0 means nothing is due yet, while nullopt is the end. The sleep is capped by the
  // caller's wait, and the piece itself goes out on a later call.
  if (Clock::now() < due) {
    std::this_thread::sleep_until(
        std::min(due, Clock::now() + std::chrono::milliseconds(readWaitWithin(waitMs))));
    return 0;
  }
  // A piece larger than the buffer takes several reads: 100 bytes into 64 come as 64 and 36, and
  // only then does next_ move on.
  const size_t len = std::min(size, piece.len - at_);
  std::copy(piece.bytes + at_, piece.bytes + at_ + len, buffer);
  direction_ = piece.direction;
  at_ += len;
  if (at_ == piece.len) {
    at_ = 0;
    ++next_;
  }
  return len;
}

}  // namespace qel
