// SPDX-License-Identifier: MIT
// Streams against the byte-at-a-time models: the input picks the mode (kinds
// of either direction, or a header and frame length), then the chunks, each fed through Feed or
// FeedFrames with a capacity it picks. Every frame, its offset and the bytes
// consumed must match; the stream state sits in a heap block of exactly
// norvak_qelStreamSize() bytes and each frame array in one of exactly its
// capacity, so that an overrun is caught.
#include "fuzz_support.h"
#include "host_stream_model.h"
#include "norvak_qel_stream.h"
#include "stream_model.h"

namespace {

std::vector<model::StreamFrame> feedChunk(norvak_qel_stream *s, FuzzedDataProvider &input,
                                          const uint8_t *data, size_t len) {
  std::vector<model::StreamFrame> got;
  const auto capacity = input.ConsumeIntegralInRange<size_t>(0, 4);
  size_t at = 0;
  if (capacity == 0) {
    norvak_qel_frame frame;
    do {
      const size_t taken = norvak_qelStreamFeed(s, data + at, len - at, &frame);
      require(taken <= len - at, "Feed consumed more than it was given");
      at += taken;
      require(frame.length <= NORVAK_QEL_STREAM_FRAME_MAX, "frame length");
      if (frame.length != 0) {
        got.push_back({frame.offset, frame.kind,
                       std::vector<uint8_t>(frame.data, frame.data + frame.length)});
      }
    } while (frame.length != 0);
  } else {
    std::unique_ptr<norvak_qel_frame[]> frames(new norvak_qel_frame[capacity]);
    size_t n = 0;
    do {
      const size_t taken =
          norvak_qelStreamFeedFrames(s, data + at, len - at, frames.get(), capacity, &n);
      require(taken <= len - at && n <= capacity, "FeedFrames result");
      at += taken;
      for (size_t i = 0; i < n; ++i) {
        got.push_back({frames[i].offset, frames[i].kind,
                       std::vector<uint8_t>(frames[i].data, frames[i].data + frames[i].length)});
      }
    } while (n == capacity);
  }
  require(at == len, "the chunk was not consumed");
  return got;
}

// The host's direction: every frame and count of the whole stream against
// the model's, however the chunks fell.
int fuzzHostStream(norvak_qel_stream *s, FuzzedDataProvider &input, unsigned kind) {
  require(norvak_qelStreamInit(s, kind) == 1, "Init");
  std::vector<uint8_t> whole;
  std::vector<model::StreamFrame> found;
  forEachChunk(input, [&](ExactBlock &chunk, const std::vector<uint8_t> &bytes) {
    const std::vector<model::StreamFrame> got = feedChunk(s, input, chunk.data(), bytes.size());
    found.insert(found.end(), got.begin(), got.end());
    whole.insert(whole.end(), bytes.begin(), bytes.end());
  });
  const model::HostOutcome expected = model::hostModel(whole, kind);
  require(found == expected.frames, "frames");
  norvak_qel_host_counts counts;
  norvak_qelStreamHostCounts(s, &counts);
  const norvak_qel_host_counts &want = expected.counts;
  require(
      counts.bytes == want.bytes && counts.commands == want.commands &&
          counts.net_messages == want.net_messages && counts.bad_commands == want.bad_commands &&
          counts.bad_net_messages == want.bad_net_messages &&
          counts.long_net_messages == want.long_net_messages && counts.unframed == want.unframed,
      "counts");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::unique_ptr<uint8_t, decltype(&free)> block(
      static_cast<uint8_t *>(malloc(norvak_qelStreamSize())), free);
  auto *s = reinterpret_cast<norvak_qel_stream *>(block.get());
  unsigned kinds = input.ConsumeIntegralInRange<unsigned>(0, 10);
  if (kinds > 8) {
    return fuzzHostStream(s, input,
                          kinds == 9 ? NORVAK_QEL_STREAM_COMMAND : NORVAK_QEL_STREAM_NET_MESSAGE);
  }
  std::vector<uint8_t> header;
  uint8_t msgLen = 0;
  if (kinds == 0 || kinds == 8) {
    kinds = 0;
    header = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 3));
    msgLen = input.ConsumeIntegral<uint8_t>();
    const int accepted =
        norvak_qelStreamInitHeader(s, header.data(), static_cast<uint8_t>(header.size()), msgLen);
    require(accepted == (header.size() < msgLen && msgLen <= 128 ? 1 : 0), "InitHeader");
    if (accepted == 0) {
      return 0;
    }
  } else {
    require(norvak_qelStreamInit(s, kinds) == 1, "Init");
  }
  model::StreamModel reference(kinds, header, msgLen);
  uint64_t fed = 0;
  forEachChunk(input, [&](ExactBlock &chunk, const std::vector<uint8_t> &bytes) {
    const std::vector<model::StreamFrame> got = feedChunk(s, input, chunk.data(), bytes.size());
    require(got == reference.feed(bytes.data(), bytes.size()), "frames");
    fed += bytes.size();
  });
  norvak_qel_counts counts;
  norvak_qelStreamCounts(s, &counts);
  require(counts.bytes == fed && counts.unframed <= fed, "counts");
  return 0;
}
