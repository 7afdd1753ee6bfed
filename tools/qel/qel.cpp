// SPDX-License-Identifier: MIT
// qel: encode turret commands, decode telemetry captures, record and replay
// the traffic of a serial port, on top of the library's public functions.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errors.h"
#include "norvak_qel_common.h"
#include "serial_port.h"
#include "udp_receiver.h"

namespace qel {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Both ends are accepted values. The same Range serves the check in parseNumber and the text in
// help and errors, so the two cannot disagree.
struct Range {
  long long lowest;
  long long highest;
};

std::string rangeText(const Range &range) {
  return std::to_string(range.lowest) + ".." + std::to_string(range.highest);
}

// Reads a decimal or 0x-prefixed hexadecimal integer, optionally signed, and
// requires it within range; the error names the argument, the text and the
// accepted range.
long long parseNumber(const std::string &name, const std::string &text, const Range &range) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    at = 1;
  }
  int base = 10;
  // Only 0x or 0X changes the base, so a leading zero stays decimal and "010" is 10. For "-0x10"
  // the sign moves `at` to 1 and the prefix to 3, which leaves the digits "10", read as 16 and
  // negated to -16. A bare "0x" leaves no digits and is refused below.
  if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  const std::string digits = text.substr(at);
  const char *accepted = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  // strtoull would skip leading blanks, take a second sign and stop quietly at the first bad
  // character, so "--5" or "5k" must be refused before it runs.
  if (digits.empty() || digits.find_first_not_of(accepted) != std::string::npos) {
    throw UsageError{name + " '" + text + "' is not a number (accepted " + rangeText(range) + ")"};
  }
  // strtoull sets errno when a number overflows but does not clear it on success, so an old ERANGE
  // would otherwise make a good number look too large.
  errno = 0;
  const unsigned long long magnitude = strtoull(digits.c_str(), nullptr, base);
  const bool tooLarge = errno == ERANGE || magnitude > (1ULL << 62);
  const long long value =
      negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (tooLarge || value < range.lowest || value > range.highest) {
    throw UsageError{name + " " + text + " is out of range " + rangeText(range)};
  }
  return value;
}

const char *const kHexDigits = "0123456789abcdefABCDEF";

// Turns digit pairs into bytes: "010203" gives 01, 02, 03. Empty text is accepted and gives an
// empty payload. White space is refused here, unlike in HexText. The upper limit of 255 matters to
// the net command, which passes the size on as a uint8_t.
Bytes parseHexPayload(const std::string &text) {
  const Range sizes{0, 255};
  const size_t bad = text.find_first_not_of(kHexDigits);
  if (bad != std::string::npos) {
    // Positions in the message count from 1, as a person would count the characters.
    throw UsageError{"HEX '" + text + "': '" + text[bad] + "' at position " +
                     std::to_string(bad + 1) + " is not a hex digit (0-9, a-f, A-F)"};
  }
  if (text.size() % 2 != 0) {
    throw UsageError{"HEX '" + text + "' has an odd number of hex digits (" +
                     std::to_string(text.size()) + "); each byte takes two"};
  }
  if (text.size() / 2 > static_cast<size_t>(sizes.highest)) {
    throw UsageError{"HEX payload of " + std::to_string(text.size() / 2) +
                     " bytes is out of range " + rangeText(sizes) + " bytes"};
  }
  Bytes payload;
  for (size_t i = 0; i < text.size(); i += 2) {
    // The checks above leave only complete pairs of hex digits, so stoul has no reason to throw
    // and its result fits a byte.
    payload.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return payload;
}

// Builds the list from the same serialBaudRates() that parseBaud searches, so help and error texts
// name exactly the rates that are accepted.
std::string baudRatesText() {
  std::string text;
  for (long rate : serialBaudRates()) {
    text += (text.empty() ? "" : ", ") + std::to_string(rate);
  }
  return text;
}

long parseBaud(const std::string &text) {
  const std::vector<long> &rates = serialBaudRates();
  // Compares texts, not numbers, so a rate must be written just as the list prints it: "9600" can
  // match, while "+9600", "09600" or a hex form never does.
  const auto rate =
      std::find_if(rates.begin(), rates.end(), [&](long r) { return std::to_string(r) == text; });
  if (rate == rates.end()) {
    throw UsageError{"--baud '" + text + "' is not one of " + baudRatesText()};
  }
  return *rate;
}

double parseSeconds(const std::string &name, const std::string &text) {
  char *end = nullptr;
  errno = 0;
  const double seconds = strtod(text.c_str(), &end);
  // `*end` catches text after the number, such as "5s". strtod also reads "nan" and "inf": the
  // negated comparison refuses NaN, for which any comparison is false, and the limit of 1e6
  // refuses infinity.
  if (text.empty() || *end != '\0' || errno == ERANGE || !(seconds > 0) || seconds > 1e6) {
    throw UsageError{name + " '" + text + "' is not a number of seconds above 0"};
  }
  return seconds;
}

std::string hexLine(const uint8_t *bytes, size_t len) {
  std::string line;
  // Holds a space, two digits and the terminating zero, the longest piece written.
  char piece[4];
  for (size_t i = 0; i < len; ++i) {
    // The space goes before each byte but the first, so the line has none at its end: EE and 05
    // give "EE 05".
    snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
    line += piece;
  }
  return line;
}

// Every write to standard output is checked, so that a full disk or a closed
// pipe ends the command with status 1 instead of passing unnoticed.
void writeOut(const void *bytes, size_t len) {
  // The flush makes a write error show up in this call instead of at exit, and lets a program at
  // the other end of a pipe see each frame as soon as it is decoded.
  if (fwrite(bytes, 1, len, stdout) != len || fflush(stdout) != 0) {
    throw ioError("standard output", "cannot write");
  }
}

void writeLine(const std::string &line) {
  const std::string text = line + "\n";
  writeOut(text.data(), text.size());
}

// One encode command: its name, what it says in --help, the names of its
// arguments, and how it builds its bytes from the argument texts.
struct EncodeCommand {
  const char *name;
  std::string help;
  // The number of names is also the number of arguments runEncode insists on, and the names appear
  // in the usage and help texts.
  std::vector<const char *> arguments;
  // Indexes its vector without checking the size, so it may only be called with as many texts as
  // `arguments` has names. runEncode compares the two first.
  std::function<Bytes(const std::vector<std::string> &)> build;
};

// The cast keeps the value only while `range` lies within -32768..32767; a wider range would let
// parseNumber pass numbers that change here.
int16_t int16Argument(const char *name, const std::string &text, Range range) {
  return static_cast<int16_t>(parseNumber(name, text, range));
}

// For encoders that report no result. The buffer starts as zeros and has exactly the size of a
// command frame, so `encode` must not write more than NORVAK_QEL_FRAME_SIZE bytes.
Bytes frameOf(const std::function<void(uint8_t *)> &encode) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  encode(frame.data());
  return frame;
}

// Runs a range-checked encoder whose arguments the tool has already checked.
Bytes checkedFrameOf(const std::function<int(uint8_t *)> &encode) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  // A result other than 1 means that the frame must not be used. The ranges come from the
  // library's own limits, so this is reached only if its encoder is stricter than they are; the
  // command then ends as a usage error.
  if (encode(frame.data()) != 1) {
    throw UsageError{"the library refused the arguments"};
  }
  return frame;
}

const Range kByte{0, 255};
// Indexes start at 0, so the last one is the count less one.
const Range kTableIndex{0, NORVAK_QEL_COMMAND_COUNT - 1};
const Range kTurnRate{NORVAK_QEL_TURN_RATE_MIN, NORVAK_QEL_TURN_RATE_MAX};
const Range kPitch{NORVAK_QEL_PITCH_MIN, NORVAK_QEL_PITCH_MAX};
const Range kYaw{NORVAK_QEL_YAW_MIN, NORVAK_QEL_YAW_MAX};
const Range kTrackX{NORVAK_QEL_TRACK_X_MIN, NORVAK_QEL_TRACK_X_MAX};
const Range kTrackY{NORVAK_QEL_TRACK_Y_MIN, NORVAK_QEL_TRACK_Y_MAX};
const Range kDrift{NORVAK_QEL_DRIFT_MIN, NORVAK_QEL_DRIFT_MAX};

// Builds the table that drives the whole encode subcommand: run() makes one CLI11 subcommand per
// entry and runEncode calls its `build`. A new command needs only a new entry here, besides the
// usage text in run(). Each `build` reads its texts in the order of the entry's argument names.
std::vector<EncodeCommand> encodeCommands() {
  using Args = const std::vector<std::string> &;
  // A zoom speed may be any byte, and the builders hand it to the library unchanged; the upper
  // limit appears here only for the help text.
  const std::string zoomLimit = std::to_string(NORVAK_QEL_ZOOM_SPEED_MAX);
  const std::string zoomRange =
      " (" + rangeText(kByte) + ", above " + zoomLimit + " sent as " + zoomLimit + ")";
  return {
      {"cmd",
       "any command by raw code (" + rangeText(kByte) + ")",
       {"CODE"},
       [](Args a) {
         // The check against kByte has to come before the cast, which would otherwise turn 256
         // into 0 and send a different command.
         const auto code = static_cast<uint8_t>(parseNumber("CODE", a[0], kByte));
         return frameOf([=](uint8_t *f) { norvak_qelCmd(f, code); });
       }},
      {"const",
       "any command by command table index (" + rangeText(kTableIndex) + ")",
       {"INDEX"},
       [](Args a) {
         // The void encoders give no sign of a bad index, so the range check in parseNumber is the
         // only one the tool makes.
         const auto index = static_cast<int>(parseNumber("INDEX", a[0], kTableIndex));
         return frameOf([=](uint8_t *f) { norvak_qelCmdConst(f, index); });
       }},
      {"zoom-up",
       "zoom in at SPEED" + zoomRange,
       {"SPEED"},
       [](Args a) {
         const auto speed = static_cast<uint8_t>(parseNumber("SPEED", a[0], kByte));
         return frameOf([=](uint8_t *f) { norvak_qelZoomUp(f, speed); });
       }},
      {"zoom-down",
       "zoom out at SPEED" + zoomRange,
       {"SPEED"},
       [](Args a) {
         const auto speed = static_cast<uint8_t>(parseNumber("SPEED", a[0], kByte));
         return frameOf([=](uint8_t *f) { norvak_qelZoomDown(f, speed); });
       }},
      {"zoom-stop", "stop zooming", {}, [](Args) { return frameOf(norvak_qelZoomStop); }},
      {"turn-stop", "stop turning", {}, [](Args) { return frameOf(norvak_qelTurnStop); }},
      {"turn",
       "turn at PITCH and YAW rates (each " + rangeText(kTurnRate) + ")",
       {"PITCH", "YAW"},
       [](Args a) {
         // `pitch` and `yaw` are captured by value, already parsed, so a bad text throws before
         // any frame is allocated.
         const int16_t pitch = int16Argument("PITCH", a[0], kTurnRate);
         const int16_t yaw = int16Argument("YAW", a[1], kTurnRate);
         return checkedFrameOf([=](uint8_t *f) { return norvak_qelTurn(f, pitch, yaw); });
       }},
      {"set-angle",
       "point to PITCH (" + rangeText(kPitch) + ") and YAW (" + rangeText(kYaw) +
           "), in 0.01 degree",
       {"PITCH", "YAW"},
       [](Args a) {
         const int16_t pitch = int16Argument("PITCH", a[0], kPitch);
         const int16_t yaw = int16Argument("YAW", a[1], kYaw);
         return checkedFrameOf([=](uint8_t *f) { return norvak_qelSetAngle(f, pitch, yaw); });
       }},
      {"track-point",
       "track the pixel X (" + rangeText(kTrackX) + "), Y (" + rangeText(kTrackY) +
           ") from the picture centre",
       {"X", "Y"},
       [](Args a) {
         const int16_t x = int16Argument("X", a[0], kTrackX);
         const int16_t y = int16Argument("Y", a[1], kTrackY);
         return checkedFrameOf([=](uint8_t *f) { return norvak_qelTrackPoint(f, x, y); });
       }},
      {"gyro-drift",
       "trim the gyro drift by DRIFT (" + rangeText(kDrift) + ")",
       {"DRIFT"},
       [](Args a) {
         const int16_t drift = int16Argument("DRIFT", a[0], kDrift);
         return checkedFrameOf([=](uint8_t *f) { return norvak_qelGyroDriftCtrl(f, drift); });
       }},
      {"switch-video",
       "choose the video channels by table index (each " + rangeText(kTableIndex) + ")",
       {"PRIMARY", "SECONDARY"},
       [](Args a) {
         const auto primary = static_cast<int>(parseNumber("PRIMARY", a[0], kTableIndex));
         const auto secondary = static_cast<int>(parseNumber("SECONDARY", a[1], kTableIndex));
         return frameOf([=](uint8_t *f) { norvak_qelSwitchVideo(f, primary, secondary); });
       }},
      {"net",
       "wrap a payload of up to 255 bytes, given as hex digits (010203), in a network message",
       {"HEX"},
       [](Args a) {
         const Bytes payload = parseHexPayload(a[0]);
         // A net message has no fixed size, so frameOf does not fit: the library's macro gives the
         // size for this payload, and the buffer must be that large before the call.
         Bytes message(NORVAK_QEL_NET_MESSAGE_SIZE(payload.size()));
         qel_msgNetSendPre(message.data(), payload.data(), static_cast<uint8_t>(payload.size()));
         return message;
       }},
  };
}

// Follows the fill positions of the two decoders by their rules, byte for
// byte, so that a stream that stops can say which frame it cut short. The
// library keeps its positions to itself.
class FrameTracker {
 public:
  // Needs every byte of the stream once, in order, with its offset. Both positions see each byte
  // independently, so one EE can start a candidate in both until the second byte tells them apart.
  void feed(uint8_t byte, size_t offset) {
    combined_.held = nextCombined(combined_, byte, offset);
    reply_.held = nextReply(reply_, byte, offset);
  }

  // "an unfinished state frame: 20 of 32 bytes from offset 1234", or empty.
  std::string unfinished() const {
    std::string text;
    // A lone EE does not yet show which kind of frame it began, or whether it began one at all, so
    // a candidate counts only from its second byte.
    if (combined_.held >= 2) {
      text = describe(combined_.state ? "state" : "target", combined_,
                      std::to_string(NORVAK_QEL_RECORD_SIZE));
    }
    if (reply_.held >= 2) {
      text += (text.empty() ? "" : "; ") +
              describe("reply", reply_,
                       reply_.held > 3 ? std::to_string(reply_.length) : std::string("5 or more"));
    }
    return text;
  }

 private:
  // `held` counts the bytes of the current candidate, 0 while searching for a start. `start` is
  // the stream offset of its first byte. `length` is set only for replies and valid once four
  // bytes are held; `state` is set only for combined frames and valid from two.
  struct Position {
    size_t held = 0;
    size_t start = 0;
    size_t length = 0;
    bool state = false;
  };

  static std::string describe(const char *kind, const Position &p, const std::string &of) {
    return std::string("an unfinished ") + kind + " frame: " + std::to_string(p.held) + " of " +
           of + " bytes from offset " + std::to_string(p.start);
  }

  // Returns the new fill count and updates the rest of `p` in place. After EE and a known kind
  // byte, the count rises by one a byte until the record is full, then goes back to 0.
  static size_t nextCombined(Position &p, uint8_t byte, size_t offset) {
    if (p.held == 0) {
      // Overwritten by each byte while searching, so when an EE is found it already holds that
      // byte's offset.
      p.start = offset;
      return byte == 0xEE ? 1 : 0;
    }
    if (p.held == 1) {
      p.state = byte == NORVAK_QEL_KIND_STATE;
      // Any other second byte returns to the search, and that byte is not itself tried as a start.
      // This has to match the decoder's rule, or the reported offsets would drift from the frames
      // it finds.
      return byte == NORVAK_QEL_KIND_STATE || byte == NORVAK_QEL_KIND_TARGET ? 2 : 0;
    }
    return p.held + 1 == NORVAK_QEL_RECORD_SIZE ? 0 : p.held + 1;
  }

  static size_t nextReply(Position &p, uint8_t byte, size_t offset) {
    if (p.held == 0) {
      p.start = offset;
      return byte == 0xEE ? 1 : 0;
    }
    if (p.held == 1) {
      return byte == NORVAK_QEL_KIND_REPLY ? 2 : 0;
    }
    if (p.held == 3) {
      // A reply longer than the decoder's buffer is dropped at its length.
      p.length = static_cast<size_t>(byte) + 5;
      return p.length > NORVAK_QEL_REPLY_BUFFER_SIZE ? 0 : 4;
    }
    // Before the fourth byte, `length` still belongs to an earlier reply, so it is compared only
    // from then on. With a length of 5, the fifth byte finds 4 held and 4 + 1 == 5, which ends the
    // frame.
    return p.held >= 4 && p.held + 1 == p.length ? 0 : p.held + 1;
  }

  Position combined_;
  Position reply_;
};

// Feeds a stream to the combined and reply decoders one byte a call, so that
// no call completes two frames of a kind, and prints each frame with the
// offset of its first byte.
class CaptureDecoder {
 public:
  void feed(const uint8_t *bytes, size_t len) {
    // `offset_` moves on only after the byte has been handled, so tracker and print() both see the
    // offset of the current byte. It is never reset, so offsets run on from one call to the next.
    for (size_t i = 0; i < len; ++i, ++offset_) {
      tracker_.feed(bytes[i], offset_);
      // The result is a set of flags, so each kind is tested on its own instead of with else.
      const int kinds = norvak_qelMsgDecodeStateAndTarget(state_, target_, bytes + i, 1);
      if (kinds & NORVAK_QEL_GOT_STATE) {
        print("state", state_, NORVAK_QEL_RECORD_SIZE);
        ++states_;
      }
      if (kinds & NORVAK_QEL_GOT_TARGET) {
        print("target", target_, NORVAK_QEL_RECORD_SIZE);
        ++targets_;
      }
      if (norvak_qelMsgDecodeCmdReply(reply_, bytes + i, 1) > 0) {
        // The buffer is longer than most replies may be, so the length to print comes from the
        // frame's own length byte.
        print("reply", reply_, static_cast<size_t>(reply_[3]) + 5);
        ++replies_;
      }
    }
  }

  void summarise() const {
    // Goes to standard error, so that standard output holds nothing but frames and can be piped
    // on.
    fprintf(stderr, "%zu state, %zu target, %zu reply frames; %zu bytes read\n", states_, targets_,
            replies_, offset_);
  }

  size_t bytesRead() const { return offset_; }
  std::string unfinished() const { return tracker_.unfinished(); }

 private:
  void print(const char *kind, const uint8_t *frame, size_t len) {
    // Called on a frame's last byte, so the start is found by counting back: a 15-byte reply that
    // ends at offset 114 starts at 114 + 1 - 15 = 100. Adding 1 first keeps the unsigned sum from
    // going below zero for a frame at offset 0.
    writeLine(std::to_string(offset_ + 1 - len) + " " + kind + " " + hexLine(frame, len));
  }

  FrameTracker tracker_;
  uint8_t state_[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target_[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t reply_[NORVAK_QEL_REPLY_BUFFER_SIZE] = {};
  size_t offset_ = 0;
  size_t states_ = 0;
  size_t targets_ = 0;
  size_t replies_ = 0;
};

// Turns hex text (od -An -v -tx1 output, or any hex digits with white space
// between bytes) into bytes, keeping an odd digit for the next piece. At a
// bad character it returns the bytes before it and the error, so that every
// frame those bytes complete is still printed.
class HexText {
 public:
  explicit HexText(std::string name) : name_(std::move(name)) {}

  // Both members can be filled at once: `bytes` holds what came before the error, and the caller
  // has to feed it to the decoder before it reports `error`.
  struct Piece {
    Bytes bytes;
    std::optional<std::string> error;
  };

  // Can be called with the input cut anywhere. "EE 0" followed by "5 " gives EE from the first
  // call and 05 from the second, as the 0 waits in pending_. White space between bytes is
  // optional, so "EE05" reads the same.
  Piece decode(const uint8_t *text, size_t len) {
    Piece piece;
    for (size_t i = 0; i < len; ++i) {
      const char c = static_cast<char>(text[i]);
      ++column_;
      if (c == '\n') {
        ++line_;
        column_ = 0;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        // A digit standing alone is refused instead of being joined to the next one; "E E" is
        // therefore an error and not the byte EE, since joining would shift every byte after a
        // missing digit.
        if (pending_ >= 0) {
          piece.error = where() + "odd number of hex digits in a byte";
          return piece;
        }
        continue;
      }
      // Tested before hexDigit, which would refuse it too, but only with the general message.
      if (c == '*') {
        piece.error = where() +
                      "'*' is od's mark for repeated lines it left out, so the bytes are "
                      "unknown; run od -An -v -tx1 so that it writes every line";
        return piece;
      }
      const int digit = hexDigit(c);
      if (digit < 0) {
        piece.error = where() + "not hex text";
        return piece;
      }
      if (pending_ < 0) {
        pending_ = digit;
      } else {
        // The first digit of a pair is the high half: E then 5 gives 14 << 4 | 5 = 229, the byte
        // E5.
        piece.bytes.push_back(static_cast<uint8_t>(pending_ << 4 | digit));
        pending_ = -1;
      }
    }
    return piece;
  }

  // To be called only at the end of the input. Between pieces a waiting digit is normal; at the
  // end its other half can no longer come.
  std::optional<std::string> finish() const {
    if (pending_ >= 0) {
      return name_ + ": odd number of hex digits at the end";
    }
    return std::nullopt;
  }

 private:
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string where() const {
    return name_ + ": line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": ";
  }

  std::string name_;
  // Line and column count over the whole input, not per piece, so that an error deep in a large
  // file can be found in an editor.
  size_t line_ = 1;
  size_t column_ = 0;
  // The high digit that waits for its partner, or -1 for none; 0 would not do, as it is a digit
  // itself.
  int pending_ = -1;
};

using FilePointer = std::unique_ptr<FILE, int (*)(FILE *)>;

// Throws when the file cannot be opened, so callers get a pointer that is never null and that
// closes the file on every way out, exceptions included.
FilePointer openFile(const std::string &path, const char *mode) {
  FILE *file = fopen(path.c_str(), mode);
  if (file == nullptr) {
    throw ioError(path, "cannot open");
  }
  return {file, fclose};
}

// Reports a failure after the frames and before the summary, the order in
// which they happened.
int failWithSummary(const std::string &message, const CaptureDecoder &decoder) {
  fprintf(stderr, "qel: %s\n", message.c_str());
  decoder.summarise();
  return kExitFailure;
}

int decodeFile(FILE *file, const std::string &name, bool hexInput) {
  CaptureDecoder decoder;
  HexText hexText(name);
  uint8_t buffer[4096];
  while (!interrupted()) {
    const size_t got = fread(buffer, 1, sizeof buffer, file);
    if (got == 0) {
      // fread returns 0 both at the end and on an error. A Ctrl-C can break off a read and leave
      // the error flag set, and that counts as a normal end, not as a failure.
      if (ferror(file) && !interrupted()) {
        return failWithSummary(ioError(name, "cannot read").message, decoder);
      }
      break;
    }
    if (!hexInput) {
      decoder.feed(buffer, got);
      continue;
    }
    const HexText::Piece piece = hexText.decode(buffer, got);
    // Fed before the error is looked at, so frames completed ahead of the bad character are still
    // printed.
    decoder.feed(piece.bytes.data(), piece.bytes.size());
    if (piece.error) {
      return failWithSummary(*piece.error, decoder);
    }
  }
  // After Ctrl-C the text may have stopped between two digits, which says nothing about the input,
  // so the odd digit is reported only when the input really ended.
  if (hexInput && !interrupted()) {
    if (const std::optional<std::string> error = hexText.finish()) {
      return failWithSummary(*error, decoder);
    }
  }
  decoder.summarise();
  return 0;
}

std::string lostMessage(const SerialPort &port, const CaptureDecoder *decoder) {
  std::string message = port.path() + ": the device was lost (" + port.lostReason() + ")";
  if (decoder != nullptr) {
    message += " after " + std::to_string(decoder->bytesRead()) + " bytes";
    const std::string unfinished = decoder->unfinished();
    if (!unfinished.empty()) {
      message += "; dropped " + unfinished;
    }
  }
  return message;
}

int decodeDevice(const std::string &path, long baud) {
  SerialPort port(path, baud);
  CaptureDecoder decoder;
  uint8_t buffer[4096];
  while (!interrupted()) {
    // No value means that the device is gone. A count of 0 feeds nothing and goes round again,
    // which gives the loop its chance to notice Ctrl-C.
    const std::optional<size_t> got = port.readSome(buffer, sizeof buffer);
    if (!got) {
      return failWithSummary(lostMessage(port, &decoder), decoder);
    }
    decoder.feed(buffer, *got);
  }
  decoder.summarise();
  return 0;
}

// One set shared by all subcommands, of which a run uses just one. Numbers stay as text, so that
// the tool's own parsers check them and name the accepted range, and so that a value is judged
// only by the subcommand that uses it.
struct Options {
  bool raw = false;
  bool hex = false;
  bool decode = false;
  bool pty = false;
  bool loop = false;
  // Empty stands for no device in runEncode, which is why an empty string given by the user has to
  // be refused first.
  std::string device;
  std::string baud = "115200";
  // The default "-" matters to decode only, where it means standard input; record and replay
  // require FILE.
  std::string input = "-";
  std::string udp;
  std::string bytes;
  std::string seconds;
  std::string rate;
  std::string repeat = "1";
  std::vector<std::string> arguments;
};

// The options a command was given, by name, for the checks of what goes
// together.
struct Given {
  // Asks whether the option was on the command line, which its value cannot tell: --baud 115200
  // looks just like the default. False too for an option that the subcommand does not have.
  std::function<bool(const char *)> has;
};

void requireDeviceForBaud(const Given &given) {
  if (given.has("--baud") && !given.has("--device")) {
    throw UsageError{"--baud sets the speed of a serial device; give --device too"};
  }
}

void rejectEmptyDevice(const Given &given, const Options &options) {
  // An empty path, for instance from an unset shell variable, would otherwise make encode print
  // the frame and finish with status 0 without having sent it.
  if (given.has("--device") && options.device.empty()) {
    throw UsageError{"--device needs the path of a serial device, not an empty string"};
  }
}

// Gives the command as it is typed, for example "turn PITCH YAW".
std::string commandUsage(const EncodeCommand &command) {
  std::string usage = command.name;
  for (const char *argument : command.arguments) {
    usage += std::string(" ") + argument;
  }
  return usage;
}

// Checks the options, the count and the values and builds the bytes before it opens the port, so a
// usage mistake never sends anything. The device is written before standard output, so a printed
// frame means that the write to the device succeeded.
void runEncode(const EncodeCommand &command, const Options &options, const Given &given) {
  const std::string usage = commandUsage(command);
  for (const std::string &argument : options.arguments) {
    // Negative numbers are arguments; a dash and a letter is an option.
    const bool optionLike = argument.size() > 1 && argument[0] == '-' &&
                            !(argument[1] >= '0' && argument[1] <= '9') && argument[1] != '+';
    if (!optionLike) {
      continue;
    }
    // Each command takes all that follows it as arguments, so an option of encode typed too late
    // arrives here. In "encode turn --raw 1 2" it would otherwise show up only as a wrong argument
    // count.
    if (argument == "--raw" || argument == "--device" || argument == "--baud") {
      throw UsageError{"encode " + std::string(command.name) + ": " + argument +
                       " is an option of encode and goes before the command: qel encode " +
                       argument + (argument == "--raw" ? "" : " VALUE") + " " + usage};
    }
    throw UsageError{"encode " + std::string(command.name) + ": unknown option " + argument};
  }
  const size_t wanted = command.arguments.size();
  // Protects the builders, which read a[0] and a[1] without checking.
  if (options.arguments.size() != wanted) {
    std::string takes = wanted == 0   ? "no arguments"
                        : wanted == 1 ? "1 argument,"
                                      : std::to_string(wanted) + " arguments,";
    for (const char *argument : command.arguments) {
      takes += std::string(" ") + argument;
    }
    throw UsageError{"encode " + std::string(command.name) + " takes " + takes + " (got " +
                     std::to_string(options.arguments.size()) + ")"};
  }
  rejectEmptyDevice(given, options);
  requireDeviceForBaud(given);
  // Without a device the rate is not used, so it is not parsed; requireDeviceForBaud has already
  // refused a --baud given alone.
  const long baud = options.device.empty() ? 0 : parseBaud(options.baud);
  const Bytes bytes = command.build(options.arguments);
  if (!options.device.empty()) {
    SerialPort port(options.device, baud);
    if (!port.writeAll(bytes.data(), bytes.size())) {
      throw IoError{lostMessage(port, nullptr)};
    }
    // Waits for the output while the port still exists; it is destroyed at the end of this block.
    port.drain();
  }
  if (options.raw) {
    // Text mode on Windows would write a byte 0A as two bytes and spoil the frame, so the mode is
    // set before the first raw byte.
    binaryStandardOutput();
    writeOut(bytes.data(), bytes.size());
  } else {
    writeLine(hexLine(bytes.data(), bytes.size()));
  }
}

int runDecode(const Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  requireDeviceForBaud(given);
  // `input` holds "-" even when no FILE was given, so only `given` can tell whether the user named
  // one.
  if (given.has("--device") && given.has("FILE")) {
    throw UsageError{"decode reads either --device or FILE, not both"};
  }
  if (given.has("--device") && options.hex) {
    throw UsageError{"--hex reads hex text from FILE or standard input, not from a device"};
  }
  // Set up after the checks and before the first read, so that Ctrl-C ends the read loops by way
  // of interrupted() and the summary is still printed.
  catchInterrupts();
  if (given.has("--device")) {
    return decodeDevice(options.device, parseBaud(options.baud));
  }
  if (options.input == "-") {
    binaryStandardInput();
    return decodeFile(stdin, "standard input", options.hex);
  }
  // Has to outlive the call below, which gets only the bare pointer.
  const FilePointer file = openFile(options.input, "rb");
  return decodeFile(file.get(), options.input, options.hex);
}

// "5000", "127.0.0.1:5000" or "0.0.0.0:5000".
std::pair<std::string, int> parseUdp(const std::string &text) {
  const size_t colon = text.rfind(':');
  const std::string address = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  return {address, static_cast<int>(parseNumber("--udp port", port, {1, 65535}))};
}

int runRecord(const Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  // Equal answers mean both or neither, so this one test refuses either mistake.
  if (given.has("--device") == given.has("--udp")) {
    throw UsageError{"record reads from either --device DEV or --udp [ADDRESS:]PORT"};
  }
  requireDeviceForBaud(given);
  // -1 stands for no limit; a given limit is at least 1, so the two cannot be confused.
  const long long limit =
      given.has("--bytes") ? parseNumber("--bytes", options.bytes, {1, 1LL << 50}) : -1;
  // 0 stands for no time limit, a value that parseSeconds never returns.
  const double seconds = given.has("--seconds") ? parseSeconds("--seconds", options.seconds) : 0;
  // Exactly one of the two is set below, and the rest of the function tells the sources apart by
  // whether `port` is null.
  std::unique_ptr<SerialPort> port;
  std::unique_ptr<UdpReceiver> udp;
  if (given.has("--device")) {
    const long baud = parseBaud(options.baud);
    port = std::make_unique<SerialPort>(options.device, baud);
  } else {
    const auto [address, number] = parseUdp(options.udp);
    udp = std::make_unique<UdpReceiver>(address, number);
  }
  const std::string source = port ? port->path() : udp->name();
  // Opening with "wb" empties an existing file, so it waits until the source has opened; a wrong
  // device name or a port in use then leaves an older recording as it was.
  const FilePointer file = openFile(options.input, "wb");
  catchInterrupts();
  // Once this line is out, nothing that arrives is missed.
  fprintf(stderr, "recording from %s to %s\n", source.c_str(), options.input.c_str());
  CaptureDecoder decoder;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(seconds > 0 ? seconds : 1e9));
  unsigned long long recorded = 0;
  std::optional<std::string> failure;
  uint8_t buffer[4096];
  while (!interrupted() && Clock::now() < deadline &&
         (limit < 0 || recorded < static_cast<unsigned long long>(limit))) {
    std::optional<size_t> got = port ? port->readSome(buffer, sizeof buffer)
                                     : std::optional<size_t>(udp->readSome(buffer, sizeof buffer));
    // Only the serial side can give no value, as the UDP count is wrapped in an optional that is
    // always set; `port` is therefore not null here.
    if (!got) {
      failure = lostMessage(*port, options.decode ? &decoder : nullptr);
      break;
    }
    size_t len = *got;
    if (limit >= 0) {
      // Cuts the last read to the limit: with a limit of 10, 8 bytes recorded and 5 read, only 2
      // are kept. The loop condition has made sure that `recorded` is below the limit, so the
      // subtraction cannot wrap.
      len = static_cast<size_t>(
          std::min<unsigned long long>(len, static_cast<unsigned long long>(limit) - recorded));
    }
    // Nothing arrived; going round again checks Ctrl-C and the deadline even while the source is
    // silent.
    if (len == 0) {
      continue;
    }
    // Flushed at once, so that what was recorded survives however the
    // recording ends.
    if (fwrite(buffer, 1, len, file.get()) != len || fflush(file.get()) != 0) {
      throw ioError(options.input, "cannot write");
    }
    recorded += len;
    // Gets the same cut length as the file, so the printed frames and offsets are those that qel
    // decode finds in the recording.
    if (options.decode) {
      decoder.feed(buffer, len);
    }
  }
  // The loss is kept until here instead of being thrown, so that the count of recorded bytes and
  // the summary still follow it.
  if (failure) {
    fprintf(stderr, "qel: %s\n", failure->c_str());
  }
  fprintf(stderr, "recorded %llu bytes from %s to %s\n", recorded, source.c_str(),
          options.input.c_str());
  if (options.decode) {
    decoder.summarise();
  }
  return failure ? kExitFailure : 0;
}

// Holds the whole capture in memory, so that play() can repeat it without going back to the file.
Bytes readCapture(const std::string &path) {
  const FilePointer file = openFile(path, "rb");
  Bytes capture;
  uint8_t buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    capture.insert(capture.end(), buffer, buffer + got);
  }
  if (ferror(file.get())) {
    throw ioError(path, "cannot read");
  }
  // play() looks for Ctrl-C only while it has bytes to send, so with --loop an empty capture would
  // spin without end.
  if (capture.empty()) {
    throw IoError{path + ": the capture is empty; there is nothing to play"};
  }
  return capture;
}

// Writes the capture, `plays` times (0: until Ctrl-C), with byte k leaving
// no earlier than k / rate seconds after the start. `write` returns how
// many bytes it took, or nullopt when the other end went away.
struct Playback {
  // Counts over all rounds, not just the current one, because the pacing in play() is reckoned
  // from the total.
  unsigned long long sent = 0;
  bool gone = false;
};

Playback play(const Bytes &capture, unsigned long long plays, double rate,
              const std::function<std::optional<size_t>(const uint8_t *, size_t)> &write) {
  Playback playback;
  // Taken once for all rounds, so a repeat follows the round before at the same pace, with no gap
  // and no burst.
  const Clock::time_point start = Clock::now();
  for (unsigned long long round = 0; plays == 0 || round < plays; ++round) {
    size_t at = 0;
    while (at < capture.size()) {
      if (interrupted()) {
        return playback;
      }
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      // The + 1 makes byte 0 due at once. At 11520 bytes a second, 0.01 s gives floor(115.2) + 1 =
      // 116 bytes due. As this is reckoned from the start and not from the last write, a late
      // wake-up is made good by a larger next write and delays do not add up.
      const auto due = static_cast<unsigned long long>(std::floor(elapsed * rate)) + 1;
      if (due <= playback.sent) {
        // Sleeps until the next byte is due: with 116 sent at 11520 a second, until 116 / 11520 =
        // 0.01007 s after the start. Waking a little early does no harm, since the loop works out
        // `due` again.
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(static_cast<double>(playback.sent) / rate)));
        continue;
      }
      // Stops at the end of the capture even when more is due; the next round sends the rest.
      const size_t len = static_cast<size_t>(
          std::min<unsigned long long>(due - playback.sent, capture.size() - at));
      const std::optional<size_t> written = write(capture.data() + at, len);
      if (!written) {
        playback.gone = true;
        return playback;
      }
      // The other end may take fewer bytes than it was offered, so both counters move by what it
      // took and the remainder is offered again.
      at += *written;
      playback.sent += *written;
    }
  }
  return playback;
}

int runReplay(const Options &options, const Given &given) {
  rejectEmptyDevice(given, options);
  // As in runRecord, equal answers mean that both or neither were given.
  if (given.has("--device") == options.pty) {
    throw UsageError{"replay writes to either --device DEV or --pty"};
  }
#if defined(_WIN32)
  if (options.pty) {
    throw UsageError{
        "--pty needs POSIX pseudo-terminals, which Windows lacks; replay to a COM port with "
        "--device"};
  }
#endif
  // `repeat` holds "1" even when it was not given, so the command line has to be asked.
  if (options.loop && given.has("--repeat")) {
    throw UsageError{"--loop plays until Ctrl-C and --repeat N plays N times; give one"};
  }
  const long baud = parseBaud(options.baud);
  // A byte takes 10 bits on the line, a start and a stop bit around 8 data bits, so 115200 baud
  // carries 11520 bytes a second.
  const double rate = given.has("--rate")
                          ? static_cast<double>(parseNumber("--rate", options.rate, {1, 10000000}))
                          : static_cast<double>(baud) / 10.0;
  // 0 tells play() to go on until Ctrl-C; --repeat starts at 1, so a user cannot ask for it by
  // number.
  const unsigned long long plays =
      options.loop
          ? 0
          : static_cast<unsigned long long>(parseNumber("--repeat", options.repeat, {1, 1000000}));
  // Read before the device or terminal is opened, so an unreadable or empty capture fails without
  // touching either.
  const Bytes capture = readCapture(options.input);
  catchInterrupts();
  // 0 with --loop, so it means something only together with the test of `plays` below.
  const unsigned long long total = plays * capture.size();
  std::string target;
  Playback playback;
  if (options.pty) {
#if !defined(_WIN32)
    PseudoTerminal terminal(baud);
    target = terminal.path();
    // Has to be out before the wait: the reader learns from this line which path to open, and
    // writeLine flushes it.
    writeLine(target);
    if (!terminal.waitForReader()) {
      return 0;
    }
    playback = play(capture, plays, rate, [&](const uint8_t *bytes, size_t len) {
      return terminal.writeSome(bytes, len);
    });
    // Bytes still queued for the reader are lost when the master closes, so
    // the terminal stays until the reader has closed it.
    while (!playback.gone && !interrupted() && terminal.readerPresent()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
    }
#endif
  } else {
    SerialPort port(options.device, baud);
    target = port.path();
    playback = play(capture, plays, rate, [&](const uint8_t *bytes, size_t len) {
      // writeAll reports only success or failure, so success is turned into the full count that
      // play() expects.
      return port.writeAll(bytes, len) ? std::optional<size_t>(len) : std::nullopt;
    });
    // Thrown, so a lost device skips the "played" line below and the message carries the byte
    // count instead.
    if (playback.gone) {
      throw IoError{lostMessage(port, nullptr) + " after " + std::to_string(playback.sent) +
                    " bytes"};
    }
    port.drain();
  }
  fprintf(stderr, "played %llu bytes to %s\n", playback.sent, target.c_str());
  // Only a terminal gets here with `gone` set. A reader that leaves early is a failure when a
  // fixed number of plays was asked for, but an ordinary end for --loop.
  if (playback.gone && plays != 0 && playback.sent < total) {
    fprintf(stderr, "qel: %s: the reader closed after %llu of %llu bytes\n", target.c_str(),
            playback.sent, total);
    return kExitFailure;
  }
  return 0;
}

// Appears in error messages only; it has to be kept in step with the `subcommands` list in run().
const char *const kSubcommands = "encode, decode, record, replay";

// Declares the options, lets CLI11 parse them, and passes control to the run function of the
// chosen subcommand. Its result is the exit status; usage mistakes and failures may also leave as
// UsageError or IoError, which main() turns into a status.
int run(int argc, char **argv) {
  Options options;
  CLI::App app{
      "Encode commands for the Norvak QEL turret, decode its telemetry, record and "
      "replay its traffic.",
      "qel"};
  app.require_subcommand(1, 1);
  // CLI11 would take /path on Windows for an option; options are spelled
  // --name on every system.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("qel ") + QEL_VERSION);
#if defined(_WIN32)
  const char *const ptyNote = " (POSIX only; refused on Windows)";
  const char *const deviceExample = "COM3";
#else
  const char *const ptyNote = "";
  const char *const deviceExample = "/dev/ttyUSB0";
#endif
  app.footer(std::string("Usage:\n"
                         "  qel encode [--raw] [--device DEV [--baud N]] COMMAND ARGS...\n"
                         "    COMMAND: cmd CODE | const INDEX | zoom-up SPEED | zoom-down SPEED |\n"
                         "             zoom-stop | turn-stop | turn PITCH YAW |\n"
                         "             set-angle PITCH YAW | track-point X Y | gyro-drift DRIFT |\n"
                         "             switch-video PRIMARY SECONDARY | net HEX\n"
                         "  qel decode [FILE|-]\n"
                         "  qel decode --hex [FILE|-]     e.g. od -An -v -tx1 capture.bin | qel "
                         "decode --hex -\n"
                         "  qel decode --device DEV [--baud N]\n"
                         "  qel record (--device DEV [--baud N] | --udp [ADDRESS:]PORT)\n"
                         "             [--bytes N] [--seconds S] [--decode] FILE\n"
                         "  qel replay (--device DEV | --pty) [--baud N] [--rate BYTES]\n"
                         "             [--loop | --repeat N] FILE\n") +
             "DEV is a serial device such as " + deviceExample +
             ". Numbers are decimal or 0x hex, in the library's units;\n"
             "qel encode --help gives the ranges. Baud rates: " +
             baudRatesText() +
             ".\n"
             "Exit status: 0 done (Ctrl-C included), 1 a file, device or output failed, 2 a bad "
             "argument.");

  CLI::App *encode = app.add_subcommand("encode", "print the frame of one command");
  // encode accepts a missing command and unknown words here, so that the code after parsing can
  // answer with the list of commands instead of CLI11's general message.
  encode->require_subcommand(0, 1);
  encode->allow_extras();
  encode->add_flag("--raw", options.raw, "write the frame's bytes instead of hex text");
  encode->add_option("--device", options.device, "also write the frame to this serial device");
  encode->add_option("--baud", options.baud, "serial speed: " + baudRatesText())
      ->capture_default_str();

  const std::vector<EncodeCommand> commands = encodeCommands();
  // Runs parallel to `commands`: entry i of one belongs to entry i of the other, which is how the
  // parsed command is found again below.
  std::vector<CLI::App *> commandApps;
  for (const EncodeCommand &command : commands) {
    std::string usage;
    for (const char *argument : command.arguments) {
      usage += std::string(argument) + " ";
    }
    CLI::App *sub = encode->add_subcommand(command.name, usage + command.help);
    // Numbers may be negative, so arguments are taken whole and checked here.
    sub->allow_extras();
    // Leaves everything after the command name unparsed, even words that look like options;
    // runEncode sorts them out.
    sub->prefix_command();
    commandApps.push_back(sub);
  }

  CLI::App *decode =
      app.add_subcommand("decode", "print every valid frame of a capture or a serial device");
  decode->add_option("FILE", options.input, "capture to read; - for standard input")
      ->capture_default_str();
  decode->add_flag("--hex", options.hex,
                   "the capture is hex text: od -An -v -tx1 output (-v: od must not fold "
                   "repeated lines into *)");
  decode->add_option("--device", options.device, "read live from this serial device");
  decode->add_option("--baud", options.baud, "serial speed: " + baudRatesText())
      ->capture_default_str();

  CLI::App *record = app.add_subcommand(
      "record", "write the bytes of a serial device or UDP port to a file, until Ctrl-C");
  record->add_option("FILE", options.input, "file to write the bytes to")->required();
  record->add_option("--device", options.device, "read from this serial device");
  record->add_option("--baud", options.baud, "serial speed: " + baudRatesText())
      ->capture_default_str();
  record->add_option("--udp", options.udp,
                     "read the datagrams sent to [ADDRESS:]PORT (address 127.0.0.1 unless given)");
  record->add_option("--bytes", options.bytes, "stop after N bytes");
  record->add_option("--seconds", options.seconds, "stop after S seconds (decimals allowed)");
  record->add_flag("--decode", options.decode, "also print the frames, as qel decode does");

  CLI::App *replay = app.add_subcommand(
      "replay", "play a capture to a serial device or a new pseudo-terminal at the line's pace");
  replay->add_option("FILE", options.input, "capture to play")->required();
  replay->add_option("--device", options.device, "write to this serial device");
  replay->add_flag("--pty", options.pty,
                   std::string("create a pseudo-terminal, print its path as the first line and "
                               "play to the program that opens it") +
                       ptyNote);
  replay
      ->add_option("--baud", options.baud,
                   "line speed, which paces the bytes at 10 bits each: " + baudRatesText())
      ->capture_default_str();
  replay->add_option("--rate", options.rate, "pace at BYTES per second instead of the baud rate");
  replay->add_flag("--loop", options.loop, "play again and again until Ctrl-C");
  replay->add_option("--repeat", options.repeat, "play N times")->capture_default_str();

  std::vector<CLI::App *> subcommands = {encode, decode, record, replay};
  // This check and the next come before parsing, so that the message can list the subcommands. A
  // first word with a dash is left to CLI11, which handles --help and --version.
  if (argc < 2) {
    throw UsageError{std::string("qel needs a subcommand: ") + kSubcommands + " (qel --help)"};
  }
  const std::string first = argv[1];
  if (!first.empty() && first[0] != '-' &&
      std::none_of(subcommands.begin(), subcommands.end(),
                   [&](const CLI::App *sub) { return sub->get_name() == first; })) {
    throw UsageError{"unknown subcommand '" + first + "' (subcommands: " + kSubcommands + ")"};
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0. app.exit prints
    // their text through std::cout, which writeOut does not cover, so that stream gets its own
    // check.
    if (e.get_exit_code() == 0) {
      app.exit(e);
      if (!std::cout.flush()) {
        throw ioError("standard output", "cannot write");
      }
      return 0;
    }
    std::string message = e.what();
    // Keeps the error on one line, like the tool's other messages.
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw UsageError{message};
  }

  // Captures a pointer to the subcommand, which `app` owns, so a Given must not outlive this
  // function. The lookup that does not throw comes first, because get_option throws for a name the
  // subcommand lacks.
  const auto givenIn = [](CLI::App *sub) {
    return Given{[sub](const char *name) {
      return sub->get_option_no_throw(name) != nullptr && sub->get_option(name)->count() > 0;
    }};
  };
  if (encode->parsed()) {
    const std::vector<std::string> extras = encode->remaining();
    for (size_t i = 0; i < commands.size(); ++i) {
      if (commandApps[i]->parsed()) {
        if (!extras.empty() && extras[0] != commands[i].name) {
          throw UsageError{"encode has no option " + extras[0]};
        }
        // The words after the command stay with its own CLI11 app, while --raw, --device and
        // --baud belong to encode; hence the two different objects in these lines.
        options.arguments = commandApps[i]->remaining();
        runEncode(commands[i], options, givenIn(encode));
        return 0;
      }
    }
    std::string names;
    for (const EncodeCommand &command : commands) {
      names += names.empty() ? command.name : std::string(", ") + command.name;
    }
    // No command was recognised. The cases are told apart by the first leftover word: none at all,
    // one that looks like an option, or a wrong command name.
    if (extras.empty()) {
      throw UsageError{"encode needs a COMMAND: " + names};
    }
    if (extras[0].size() > 1 && extras[0][0] == '-') {
      throw UsageError{"encode has no option " + extras[0]};
    }
    throw UsageError{"unknown command '" + extras[0] + "' (commands: " + names + ")"};
  }
  if (decode->parsed()) {
    return runDecode(options, givenIn(decode));
  }
  if (record->parsed()) {
    return runRecord(options, givenIn(record));
  }
  // Exactly one subcommand is required and the other three have returned or thrown, so this has to
  // be replay.
  return runReplay(options, givenIn(replay));
}

}  // namespace
}  // namespace qel

// The one place that prints thrown errors. By the time a handler runs, the stack has been unwound
// and ports and files held by local objects are closed. A UsageError gives the status for a bad
// argument, an IoError the one for a failed file, device or output.
int main(int argc, char **argv) {
  try {
    return qel::run(argc, argv);
  } catch (const qel::UsageError &e) {
    fprintf(stderr, "qel: %s\n", e.message.c_str());
    return qel::kExitUsage;
  } catch (const qel::IoError &e) {
    fprintf(stderr, "qel: %s\n", e.message.c_str());
    return qel::kExitFailure;
  }
}
