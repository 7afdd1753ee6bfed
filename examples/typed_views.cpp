// SPDX-License-Identifier: MIT
// Small typed views over the library's records, for C++ hosts: they give the
// bytes of a record names without copying them, and read the unit's
// little-endian fields the same way on any host. Reads a capture on standard
// input (or from the file named) and prints what the views see.
#include <stdint.h>
#include <stdio.h>

#include <array>
#include <cstddef>

#include "norvak_qel_common.h"

namespace qel {

// A state or target record: sync, kind, 29 data bytes, checksum.
class TelemetryRecord {
 public:
  explicit TelemetryRecord(const std::array<uint8_t, NORVAK_QEL_RECORD_SIZE> &bytes)
      : bytes_(bytes) {}

  bool isState() const { return bytes_[1] == NORVAK_QEL_KIND_STATE; }
  bool isTarget() const { return bytes_[1] == NORVAK_QEL_KIND_TARGET; }
  static constexpr std::size_t dataSize() { return NORVAK_QEL_RECORD_SIZE - 3; }
  uint8_t data(std::size_t index) const { return bytes_.at(2 + index); }
  // A signed 16-bit field at `offset` within the data, little-endian as the
  // unit sends it.
  int16_t int16At(std::size_t offset) const {
    return static_cast<int16_t>(data(offset) | data(offset + 1) << 8);
  }
  uint8_t checksum() const { return bytes_[NORVAK_QEL_RECORD_SIZE - 1]; }

 private:
  const std::array<uint8_t, NORVAK_QEL_RECORD_SIZE> &bytes_;
};

// A reply: sync, kind, reply byte, length n, n data bytes, checksum.
class Reply {
 public:
  explicit Reply(const std::array<uint8_t, NORVAK_QEL_REPLY_BUFFER_SIZE> &bytes) : bytes_(bytes) {}

  uint8_t reply() const { return bytes_[2]; }
  std::size_t dataSize() const { return bytes_[3]; }
  uint8_t data(std::size_t index) const { return index < dataSize() ? bytes_.at(4 + index) : 0; }
  std::size_t frameSize() const { return NORVAK_QEL_REPLY_SIZE(dataSize()); }

 private:
  const std::array<uint8_t, NORVAK_QEL_REPLY_BUFFER_SIZE> &bytes_;
};

// The records a host keeps for the combined decoder, prepared with their
// kind bytes as the decoder requires.
struct Records {
  std::array<uint8_t, NORVAK_QEL_RECORD_SIZE> state{0, NORVAK_QEL_KIND_STATE};
  std::array<uint8_t, NORVAK_QEL_RECORD_SIZE> target{0, NORVAK_QEL_KIND_TARGET};
  std::array<uint8_t, NORVAK_QEL_REPLY_BUFFER_SIZE> reply{};
};

}  // namespace qel

int main(int argc, char **argv) {
  FILE *input = argc > 1 ? fopen(argv[1], "rb") : stdin;
  if (input == nullptr) {
    perror(argv[1]);
    return 1;
  }
  qel::Records records;
  std::array<uint8_t, 5> piece{};  // no longer than the shortest frame
  size_t got = 0;
  int frames = 0;
  while ((got = fread(piece.data(), 1, piece.size(), input)) > 0) {
    const auto len = static_cast<uint8_t>(got);
    const int kinds = norvak_qelMsgDecodeStateAndTarget(records.state.data(), records.target.data(),
                                                        piece.data(), len);
    for (int kind : {NORVAK_QEL_GOT_STATE, NORVAK_QEL_GOT_TARGET}) {
      if ((kinds & kind) != 0) {
        const qel::TelemetryRecord record(kind == NORVAK_QEL_GOT_STATE ? records.state
                                                                       : records.target);
        printf("%s: first field %d, checksum %02X\n", record.isState() ? "state" : "target",
               record.int16At(0), record.checksum());
        ++frames;
      }
    }
    if (norvak_qelMsgDecodeCmdReply(records.reply.data(), piece.data(), len) > 0) {
      const qel::Reply reply(records.reply);
      printf("reply %02X: %zu data bytes, %zu bytes in all\n", reply.reply(), reply.dataSize(),
             reply.frameSize());
      ++frames;
    }
  }
  if (input != stdin) {
    fclose(input);
  }
  printf("%d frames\n", frames);
  return 0;
}
