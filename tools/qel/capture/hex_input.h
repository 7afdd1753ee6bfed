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

// Turns hex text into bytes, in the order the dumping tool printed them, a
// line at a time: one-byte tokens (od -An -v -tx1, hexdump -C with its offset
// and text columns), xxd's lines (the groups after the `offset:` column) and
// xxd -p's plain runs. od's word forms (-tx2, -x and wider), which print
// little-endian words, and od's offset column are refused with what to type
// instead. At a fault it returns the bytes before it and the error, naming
// the line and column, so that every frame those bytes complete is still
// printed.
class HexText {
 public:
  explicit HexText(std::string name) : name_(std::move(name)) {}

  struct Piece {
    Bytes bytes;
    std::optional<std::string> error;
  };

  Piece decode(const uint8_t *text, size_t len);
  // The last line, when the text does not end with a line break.
  Piece finish();

 private:
  enum class Layout { kUnknown, kTokens, kHexdump, kXxd, kPlain };

  // Appends the bytes of the line; the error of its first fault, if any.
  std::optional<std::string> decodeLine(Bytes &bytes);
  std::string where(size_t column) const;

  std::string name_;
  std::string line_;
  size_t lineNumber_ = 1;
  Layout layout_ = Layout::kUnknown;
};

}  // namespace qel

#endif
