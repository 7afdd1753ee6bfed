// SPDX-License-Identifier: MIT
// A frame of the host's direction as every qel subcommand prints it: the
// qel encode words that name the encoder call (for a valid frame, the words
// that rebuild exactly its bytes), then each way the bytes depart from what
// that call builds. The rule and its words are the stream library's
// (norvak_qelCommandDescribe, norvak_qelCommandText); this only splits them.
#ifndef QEL_CAPTURE_COMMAND_TEXT_H
#define QEL_CAPTURE_COMMAND_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"

namespace qel {

struct CommandText {
  norvak_qel_command described{};
  // True when the encoder builds exactly these bytes.
  bool valid = false;
  // "set-angle", with {"9000", "-18000"}; codes of cmd as 0x33.
  std::string command;
  std::vector<std::string> args;
  // Each departure, in the order of its bit: "not EB 90", "bad checksum",
  // "bytes 9-14 not zero", "argument out of range", "code in no table entry".
  std::vector<std::string> faults;

  // "set-angle 9000 -18000"
  std::string words() const;
  // "(bad checksum) (bytes 9-14 not zero)", or "" when valid.
  std::string departures() const;
  // The words, then the departures after a space when there are any.
  std::string line() const;
};

// Describes a 16-byte command frame, whatever its bytes hold; reads exactly
// NORVAK_QEL_FRAME_SIZE bytes.
CommandText commandText(const uint8_t *frame);

// A network message as the qel encode words that rebuild it: "net 010203".
std::string netMessageWords(const uint8_t *payload, size_t length);

}  // namespace qel

#endif
