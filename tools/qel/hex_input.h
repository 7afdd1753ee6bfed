// SPDX-License-Identifier: MIT
// Bytes given as hex digits: a payload on the command line, and the hex text
// of a capture (od -An -v -tx1 output) read piece by piece.
#ifndef QEL_HEX_INPUT_H
#define QEL_HEX_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qel {

using Bytes = std::vector<uint8_t>;

// Two hex digits a byte, nothing between them, up to 255 bytes; throws
// UsageError.
Bytes parseHexPayload(const std::string &text);

// Turns hex text (od -An -v -tx1 output, or any hex digits with white space
// between bytes) into bytes, keeping an odd digit for the next piece. At a
// bad character it returns the bytes before it and the error, so that every
// frame those bytes complete is still printed.
class HexText {
 public:
  explicit HexText(std::string name) : name_(std::move(name)) {}

  struct Piece {
    Bytes bytes;
    std::optional<std::string> error;
  };

  Piece decode(const uint8_t *text, size_t len);
  // The error of a text that ends inside a byte.
  std::optional<std::string> finish() const;

 private:
  std::string where() const;

  std::string name_;
  size_t line_ = 1;
  size_t column_ = 0;
  int pending_ = -1;
};

}  // namespace qel

#endif
