// SPDX-License-Identifier: MIT
// The one place where the stand-in meets the stream library's framing of
// the host's direction.
#include "host_input.h"

namespace qel {
namespace {

class StreamFramer : public HostFramer {
 public:
  StreamFramer() { norvak_qelStreamInit(&stream_, NORVAK_QEL_STREAM_COMMAND); }

  size_t feed(const uint8_t *data, size_t len, HostFrame &frame) override {
    norvak_qel_frame found;
    const size_t used = norvak_qelStreamFeed(&stream_, data, len, &found);
    frame.offset = found.offset;
    frame.bytes.assign(found.data, found.data + found.length);
    return used;
  }
  uint64_t damaged() const override { return counts().bad_commands; }
  uint64_t unframed() const override { return counts().unframed; }

 private:
  norvak_qel_host_counts counts() const {
    norvak_qel_host_counts counts;
    norvak_qelStreamHostCounts(&stream_, &counts);
    return counts;
  }
  norvak_qel_stream stream_;
};

}  // namespace

std::unique_ptr<HostFramer> makeHostFramer() { return std::make_unique<StreamFramer>(); }

}  // namespace qel
