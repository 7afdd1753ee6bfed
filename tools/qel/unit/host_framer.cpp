// SPDX-License-Identifier: MIT
// The one place where the stand-in meets the stream library's framing of
// the host's direction.
#include "host_input.h"

namespace qel {
namespace {

class StreamFramer : public HostFramer {
 public:
  explicit StreamFramer(unsigned kind) { restart(kind); }

  void restart(unsigned kind) override {
    kind_ = kind;
    norvak_qelStreamInit(&stream_, kind);
  }
  unsigned kind() const override { return kind_; }

  size_t feed(const uint8_t *data, size_t len, HostFrame &frame) override {
    norvak_qel_frame found;
    const size_t used = norvak_qelStreamFeed(&stream_, data, len, &found);
    frame.offset = found.offset;
    frame.bytes.assign(found.data, found.data + found.length);
    return used;
  }
  // A message too long for a frame has a good sum: its bytes are stray.
  uint64_t damaged() const override {
    const norvak_qel_host_counts c = counts();
    return c.bad_commands + c.bad_net_messages;
  }
  uint64_t unframed() const override { return counts().unframed; }

 private:
  norvak_qel_host_counts counts() const {
    norvak_qel_host_counts counts;
    norvak_qelStreamHostCounts(&stream_, &counts);
    return counts;
  }
  norvak_qel_stream stream_;
  unsigned kind_ = NORVAK_QEL_STREAM_COMMAND;
};

}  // namespace

std::unique_ptr<HostFramer> makeHostFramer(unsigned kind) {
  return std::make_unique<StreamFramer>(kind);
}

}  // namespace qel
