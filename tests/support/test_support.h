/* SPDX-License-Identifier: MIT */
// Helpers shared by the test files: hex output for readable failures and a
// fixture that returns every process-wide decoder to hunting, so that no test
// depends on what ran before it in the same process.
#ifndef NORVAK_QEL_TEST_SUPPORT_H
#define NORVAK_QEL_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "norvak_qel_common.h"

using Bytes = std::vector<uint8_t>;

inline std::string hex(const uint8_t *data, size_t len) {
  std::string text;
  char piece[4];
  for (size_t i = 0; i < len; ++i) {
    snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", data[i]);
    text += piece;
  }
  return text;
}

inline std::string hex(const Bytes &bytes) { return hex(bytes.data(), bytes.size()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Names each instance of a parameterised test after its case's `name`.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case> &param) const {
    return param.param.name;
  }
};

// Feeds every decoder bytes that complete any partial frame and then keep it
// hunting. Whatever they complete lands in scratch records.
inline void drainDecoders() {
  const Bytes zeros(255, 0x00);
  uint8_t scratch[NORVAK_QEL_REPLY_BUFFER_SIZE];
  uint8_t scratchTarget[NORVAK_QEL_RECORD_SIZE];
  norvak_qelMsgDecodeState(scratch, zeros.data(), 32);
  norvak_qelMsgDecodeTarget(scratch, zeros.data(), 32);
  norvak_qelMsgDecodeStateAndTarget(scratch, scratchTarget, zeros.data(), 32);
  norvak_qelMsgDecodeCmdReply(scratch, zeros.data(), 128);
  // A one-byte frame length is never above what a partial frame holds, so
  // this call drops it.
  norvak_decodeMsgOneHead(scratch, 0, 1, nullptr, 0);
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { drainDecoders(); }
  void TearDown() override { drainDecoders(); }
};

#endif
