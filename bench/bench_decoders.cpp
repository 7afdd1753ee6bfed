// SPDX-License-Identifier: MIT
// Throughput of the decoders and the checksum, each side by side in one run
// with the literal reference model and with memchr over the same chunks of
// 255 bytes, so that every figure is a ratio measured on the same machine at
// the same moment. bench/figures.py runs it several times and prints the
// ratios with their spread.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"
#include "reference_model.h"
#include "telemetry_stream.h"

// Times each decoder on three prepared streams, and two checksum routines on one of them. A
// benchmark's argument picks a stream through profile(); feedStream() then cuts it into chunks,
// hands them in order to the decoder's lambda and reports bytes per second. Decoder state has to
// outlive a chunk, since a frame may straddle two of them. The destination records are globals
// shared by several benchmarks, so their contents carry over from one to the next. The checksum
// benchmarks bypass feedStream(), and their argument is a length instead.
uint8_t plainChecksum(const uint8_t *data, uint16_t len);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kStreamBytes = 1 << 20;
// A size_t, so that std::min in feedStream() sees two operands of one type. It must stay within
// 255, because the library wrappers narrow each length to uint8_t and 256 would become 0.
constexpr size_t kChunk = NORVAK_QEL_CHUNK_MAX;

// The first call builds all three streams, whichever is asked for; later calls only return a
// reference. Any index other than 0 and 1 gives the random stream.
const Bytes &profile(int which) {
  static const Bytes noise = telemetry::lineNoise(1, kStreamBytes);
  static const Bytes frames = [] {
    telemetry::StreamOptions options;
    // Integer division gives 37,449 frames. The stream's final length is whatever the generator
    // returns, which is why feedStream() goes by size() and not by kStreamBytes.
    options.frames = kStreamBytes / 28;
    options.damageRate = 0.01;
    options.noiseRate = 0.01;
    return telemetry::telemetryStream(2, options).bytes;
  }();
  static const Bytes random = telemetry::randomBytes(3, kStreamBytes);
  return which == 0 ? noise : which == 1 ? frames : random;
}

// In the order of profile()'s indices, since feedStream() uses one argument for both.
const char *const kProfiles[] = {"noise", "telemetry", "random"};

// Feeds the whole stream in chunks of 255 bytes through `decode`.
template <class Decode>
void feedStream(benchmark::State &state, Decode decode) {
  // Fetched before the timed loop, so that generating the streams on first use is not measured.
  const Bytes &stream = profile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int frames = 0;
    for (size_t at = 0; at < stream.size(); at += kChunk) {
      // The last chunk is short: 1,048,576 bytes make 4,112 full chunks and one of 16.
      const size_t len = std::min(kChunk, stream.size() - at);
      frames += decode(stream.data() + at, len);
    }
    // Uses the total, so that the compiler cannot drop the decoding as dead work.
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
  state.SetLabel(kProfiles[state.range(0)]);
}

uint8_t record[NORVAK_QEL_REPLY_BUFFER_SIZE];
uint8_t stateRecord[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
uint8_t targetRecord[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
// The first two bytes are input too: they are the header to match, passed with a header length of
// 2, so they must be set before a decoder sees the buffer.
uint8_t headerDst[NORVAK_QEL_RECORD_SIZE] = {0xEE, NORVAK_QEL_KIND_STATE};

void memchrFloor(benchmark::State &state) {
  feedStream(state, [](const uint8_t *data, size_t len) {
    int syncs = 0;
    const uint8_t *end = data + len;
    // Each search resumes one byte past the last hit. After a hit at offset 254 of 255 the
    // remaining length is 0, so memchr returns null and the loop ends.
    for (const void *at = memchr(data, 0xEE, len); at != nullptr;
         at = memchr(static_cast<const uint8_t *>(at) + 1, 0xEE,
                     static_cast<size_t>(end - static_cast<const uint8_t *>(at) - 1))) {
      ++syncs;
    }
    return syncs;
  });
}

void libraryState(benchmark::State &state) {
  feedStream(state, [](const uint8_t *data, size_t len) {
    return norvak_qelMsgDecodeState(record, data, static_cast<uint8_t>(len));
  });
}
void modelState(benchmark::State &state) {
  // Static, so a frame cut off at the end of one pass continues into the next, and the lambda can
  // reach the decoder without a capture. It also survives repeated calls of this function.
  static model::FixedKindDecoder decoder(NORVAK_QEL_KIND_STATE);
  feedStream(state,
             [](const uint8_t *data, size_t len) { return decoder.feed(record, data, len); });
}
void libraryTarget(benchmark::State &state) {
  feedStream(state, [](const uint8_t *data, size_t len) {
    return norvak_qelMsgDecodeTarget(record, data, static_cast<uint8_t>(len));
  });
}
void modelTarget(benchmark::State &state) {
  static model::FixedKindDecoder decoder(NORVAK_QEL_KIND_TARGET);
  feedStream(state,
             [](const uint8_t *data, size_t len) { return decoder.feed(record, data, len); });
}
void libraryCombined(benchmark::State &state) {
  feedStream(state, [](const uint8_t *data, size_t len) {
    return norvak_qelMsgDecodeStateAndTarget(stateRecord, targetRecord, data,
                                             static_cast<uint8_t>(len));
  });
}
void modelCombined(benchmark::State &state) {
  static model::CombinedDecoder decoder;
  feedStream(state, [](const uint8_t *data, size_t len) {
    return decoder.feed(stateRecord, targetRecord, data, len);
  });
}
void libraryReply(benchmark::State &state) {
  feedStream(state, [](const uint8_t *data, size_t len) {
    return norvak_qelMsgDecodeCmdReply(record, data, static_cast<uint8_t>(len));
  });
}
void modelReply(benchmark::State &state) {
  static model::ReplyDecoder decoder;
  feedStream(state,
             [](const uint8_t *data, size_t len) { return decoder.feed(record, data, len); });
}
// The header-matched extractor looking for state frames by their two sync
// bytes.
void libraryHeader(benchmark::State &state) {
  feedStream(state, [](const uint8_t *data, size_t len) {
    return norvak_decodeMsgOneHead(headerDst, 2, NORVAK_QEL_RECORD_SIZE, data,
                                   static_cast<uint8_t>(len));
  });
}
void modelHeader(benchmark::State &state) {
  static model::HeaderMatchedDecoder decoder;
  feedStream(state, [](const uint8_t *data, size_t len) {
    return decoder.feed(headerDst, 2, NORVAK_QEL_RECORD_SIZE, data, len);
  });
}

constexpr unsigned kAll =
    NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET | NORVAK_QEL_STREAM_REPLY;

// A stream of the stream library fed through the loop its header documents.
// Its model is the literal decoder, or decoders, it stands for.
template <unsigned kinds>
void feedThroughStream(benchmark::State &state) {
  // Each value of `kinds` instantiates its own stream. Unlike the models' static decoders, it is
  // initialised again at every call of this function.
  static norvak_qel_stream s;
  // Zero selects no frame kind, so it serves as the mark for header matching; streamHeader relies
  // on this.
  if (kinds == 0) {
    norvak_qelStreamInitHeader(&s, headerDst, 2, NORVAK_QEL_RECORD_SIZE);
  } else {
    norvak_qelStreamInit(&s, kinds);
  }
  feedStream(state, [](const uint8_t *data, size_t len) {
    static norvak_qel_frame f;
    int frames = 0;
    size_t at = 0;
    do {
      // Feed returns the bytes it consumed and yields at most one frame. A zero length means the
      // chunk has no more to give, so a chunk completing three frames takes four calls.
      at += norvak_qelStreamFeed(&s, data + at, len - at, &f);
      frames += f.length != 0 ? 1 : 0;
    } while (f.length != 0);
    return frames;
  });
}
void streamState(benchmark::State &state) { feedThroughStream<NORVAK_QEL_STREAM_STATE>(state); }
void streamTarget(benchmark::State &state) { feedThroughStream<NORVAK_QEL_STREAM_TARGET>(state); }
void streamCombined(benchmark::State &state) {
  feedThroughStream<NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET>(state);
}
void streamReply(benchmark::State &state) { feedThroughStream<NORVAK_QEL_STREAM_REPLY>(state); }
void streamAll(benchmark::State &state) { feedThroughStream<kAll>(state); }
void modelAll(benchmark::State &state) {
  static model::CombinedDecoder records;
  static model::ReplyDecoder replies;
  feedStream(state, [](const uint8_t *data, size_t len) {
    // Two passes over the same chunk, one per decoder, against the single pass of streamAll.
    // Replies go to a buffer of their own and leave both records alone.
    return records.feed(stateRecord, targetRecord, data, len) + replies.feed(record, data, len);
  });
}
void streamHeader(benchmark::State &state) { feedThroughStream<0>(state); }

// The same stream through FeedFrames, as the bindings and the CLI call it,
// with room for `capacity` frames a call: at 1 it costs what Feed does at best.
template <unsigned kinds, size_t capacity>
void feedFramesThroughStream(benchmark::State &state) {
  static norvak_qel_stream s;
  norvak_qelStreamInit(&s, kinds);
  feedStream(state, [](const uint8_t *data, size_t len) {
    static norvak_qel_frame frames[capacity];
    int found = 0;
    size_t at = 0;
    size_t n = 0;
    do {
      at += norvak_qelStreamFeedFrames(&s, data + at, len - at, frames, capacity, &n);
      // A full batch may have left frames behind, so only a short one ends the loop. With room for
      // 4, a chunk completing 8 frames takes three calls, returning 4, 4 and 0.
      found += static_cast<int>(n);
    } while (n == capacity);
    return found;
  });
}
template <size_t capacity>
void streamFramesAll(benchmark::State &state) {
  feedFramesThroughStream<kAll, capacity>(state);
}
void streamFramesCombined(benchmark::State &state) {
  feedFramesThroughStream<NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET, 16>(state);
}

// The checksum against the plainest loop behind a call of its own, at lengths
// from one byte to the largest count.
void libraryChecksum(benchmark::State &state) {
  const Bytes &bytes = profile(2);
  // Here the argument is a byte count. 65,535 is the largest that fits; 65,536 would wrap to 0.
  const auto len = static_cast<uint16_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(norvak_ADD8(bytes.data(), len));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(len));
}
void plainLoopChecksum(benchmark::State &state) {
  const Bytes &bytes = profile(2);
  const auto len = static_cast<uint16_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(plainChecksum(bytes.data(), len));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(len));
}

// DenseRange includes both ends, so each benchmark runs with 0, 1 and 2, the valid indices of
// kProfiles.
#define PROFILES DenseRange(0, 2)->Unit(benchmark::kMicrosecond)
BENCHMARK(memchrFloor)->PROFILES;
BENCHMARK(libraryState)->PROFILES;
BENCHMARK(modelState)->PROFILES;
BENCHMARK(libraryTarget)->PROFILES;
BENCHMARK(modelTarget)->PROFILES;
BENCHMARK(libraryCombined)->PROFILES;
BENCHMARK(modelCombined)->PROFILES;
BENCHMARK(libraryReply)->PROFILES;
BENCHMARK(modelReply)->PROFILES;
BENCHMARK(libraryHeader)->PROFILES;
BENCHMARK(modelHeader)->PROFILES;
BENCHMARK(streamState)->PROFILES;
BENCHMARK(streamTarget)->PROFILES;
BENCHMARK(streamCombined)->PROFILES;
BENCHMARK(streamReply)->PROFILES;
BENCHMARK(streamAll)->PROFILES;
BENCHMARK(modelAll)->PROFILES;
BENCHMARK(streamHeader)->PROFILES;
BENCHMARK_TEMPLATE(streamFramesAll, 1)->PROFILES;
BENCHMARK_TEMPLATE(streamFramesAll, 4)->PROFILES;
BENCHMARK_TEMPLATE(streamFramesAll, 16)->PROFILES;
BENCHMARK(streamFramesCombined)->PROFILES;
// Each Arg adds one run, eight lengths in all, the same for both checksums so that their figures
// pair up.
#define LENGTHS Arg(1)->Arg(5)->Arg(15)->Arg(31)->Arg(127)->Arg(255)->Arg(4096)->Arg(65535)
BENCHMARK(libraryChecksum)->LENGTHS;
BENCHMARK(plainLoopChecksum)->LENGTHS;

}  // namespace

// Defines main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
