// qel: encode turret commands, decode telemetry captures and talk to a serial
// port, on top of the library's public functions.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "norvak_qel_common.h"

namespace {

constexpr int kExitFailure = 1;  // an unreadable or unwritable file or device
constexpr int kExitUsage = 2;    // a bad argument or command

using Bytes = std::vector<uint8_t>;

// A command-line mistake, reported on one line of standard error.
struct UsageError {
  std::string message;
};

// A file or device that cannot be used, reported with its path and reason.
struct IoError {
  std::string message;
};

IoError ioError(const std::string &path, const char *what) {
  return {path + ": " + what + ": " + strerror(errno)};
}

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
  if (text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  const std::string digits = text.substr(at);
  const char *accepted = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  if (digits.empty() || digits.find_first_not_of(accepted) != std::string::npos) {
    throw UsageError{name + " '" + text + "' is not a number (accepted " + rangeText(range) + ")"};
  }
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

Bytes parseHexPayload(const std::string &text) {
  const Range sizes{0, 255};
  if (text.size() % 2 != 0 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw UsageError{"HEX '" + text + "' is not an even number of hex digits"};
  }
  if (text.size() / 2 > static_cast<size_t>(sizes.highest)) {
    throw UsageError{"HEX payload of " + std::to_string(text.size() / 2) +
                     " bytes is out of range " + rangeText(sizes) + " bytes"};
  }
  Bytes payload;
  for (size_t i = 0; i < text.size(); i += 2) {
    payload.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return payload;
}

std::string hexLine(const uint8_t *bytes, size_t len) {
  std::string line;
  char piece[4];
  for (size_t i = 0; i < len; ++i) {
    snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
    line += piece;
  }
  return line;
}

// The baud rates termios names portably, from the common serial speeds.
std::optional<speed_t> baudConstant(long long baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return std::nullopt;
  }
}

constexpr const char *kBaudRates = "9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600";

speed_t parseBaud(const std::string &text) {
  const long long baud = parseNumber("--baud", text, {1, 921600});
  const std::optional<speed_t> speed = baudConstant(baud);
  if (!speed) {
    throw UsageError{std::string("--baud ") + text + " is not one of " + kBaudRates};
  }
  return *speed;
}

// Opens a serial device in raw mode, 8 data bits, no parity, one stop bit.
int openSerial(const std::string &path, speed_t speed, int access) {
  const int fd = open(path.c_str(), access | O_NOCTTY);
  if (fd < 0) {
    throw ioError(path, "cannot open");
  }
  termios tty{};
  if (tcgetattr(fd, &tty) != 0) {
    const IoError error = ioError(path, "not a serial device");
    close(fd);
    throw error;
  }
  cfmakeraw(&tty);
  tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tty.c_cflag |= CS8 | CLOCAL | CREAD;
  tty.c_cc[VMIN] = 1;
  tty.c_cc[VTIME] = 0;
  if (cfsetispeed(&tty, speed) != 0 || cfsetospeed(&tty, speed) != 0 ||
      tcsetattr(fd, TCSANOW, &tty) != 0) {
    const IoError error = ioError(path, "cannot configure");
    close(fd);
    throw error;
  }
  return fd;
}

void writeAll(int fd, const uint8_t *bytes, size_t len, const std::string &path) {
  while (len > 0) {
    const ssize_t written = write(fd, bytes, len);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw ioError(path, "cannot write");
    }
    bytes += written;
    len -= static_cast<size_t>(written);
  }
}

// One encode command: its name, what it says in --help, the names of its
// arguments, and how it builds its bytes from the argument texts.
struct EncodeCommand {
  const char *name;
  const char *help;
  std::vector<const char *> arguments;
  std::function<Bytes(const std::vector<std::string> &)> build;
};

int16_t int16Argument(const char *name, const std::string &text, Range range) {
  return static_cast<int16_t>(parseNumber(name, text, range));
}

Bytes frameOf(const std::function<void(uint8_t *)> &encode) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  encode(frame.data());
  return frame;
}

// Runs a range-checked encoder whose arguments the tool has already checked.
Bytes checkedFrameOf(const std::function<int(uint8_t *)> &encode) {
  Bytes frame(NORVAK_QEL_FRAME_SIZE);
  if (encode(frame.data()) != 1) {
    throw UsageError{"the library refused the arguments"};
  }
  return frame;
}

const Range kByte{0, 255};
const Range kTableIndex{0, NORVAK_QEL_COMMAND_COUNT - 1};
const Range kTurnRate{-1000, 1000};
const Range kPitch{-9000, 9000};
const Range kYaw{-18000, 18000};
const Range kTrackX{-960, 959};
const Range kTrackY{-540, 539};
const Range kDrift{-2000, 2000};

std::vector<EncodeCommand> encodeCommands() {
  using Args = const std::vector<std::string> &;
  return {
      {"cmd",
       "any command by raw code (0..255)",
       {"CODE"},
       [](Args a) {
         const auto code = static_cast<uint8_t>(parseNumber("CODE", a[0], kByte));
         return frameOf([=](uint8_t *f) { norvak_qelCmd(f, code); });
       }},
      {"const",
       "any command by command table index (0..56)",
       {"INDEX"},
       [](Args a) {
         const auto index = static_cast<int>(parseNumber("INDEX", a[0], kTableIndex));
         return frameOf([=](uint8_t *f) { norvak_qelCmdConst(f, index); });
       }},
      {"zoom-up",
       "zoom in at SPEED (0..255, above 100 sent as 100)",
       {"SPEED"},
       [](Args a) {
         const auto speed = static_cast<uint8_t>(parseNumber("SPEED", a[0], kByte));
         return frameOf([=](uint8_t *f) { norvak_qelZoomUp(f, speed); });
       }},
      {"zoom-down",
       "zoom out at SPEED (0..255, above 100 sent as 100)",
       {"SPEED"},
       [](Args a) {
         const auto speed = static_cast<uint8_t>(parseNumber("SPEED", a[0], kByte));
         return frameOf([=](uint8_t *f) { norvak_qelZoomDown(f, speed); });
       }},
      {"zoom-stop", "stop zooming", {}, [](Args) { return frameOf(norvak_qelZoomStop); }},
      {"turn-stop", "stop turning", {}, [](Args) { return frameOf(norvak_qelTurnStop); }},
      {"turn",
       "turn at PITCH and YAW rates (each -1000..1000)",
       {"PITCH", "YAW"},
       [](Args a) {
         const int16_t pitch = int16Argument("PITCH", a[0], kTurnRate);
         const int16_t yaw = int16Argument("YAW", a[1], kTurnRate);
         return checkedFrameOf([=](uint8_t *f) { return norvak_qelTurn(f, pitch, yaw); });
       }},
      {"set-angle",
       "point to PITCH (-9000..9000) and YAW (-18000..18000), in 0.01 degree",
       {"PITCH", "YAW"},
       [](Args a) {
         const int16_t pitch = int16Argument("PITCH", a[0], kPitch);
         const int16_t yaw = int16Argument("YAW", a[1], kYaw);
         return checkedFrameOf([=](uint8_t *f) { return norvak_qelSetAngle(f, pitch, yaw); });
       }},
      {"track-point",
       "track the pixel X (-960..959), Y (-540..539) from the picture centre",
       {"X", "Y"},
       [](Args a) {
         const int16_t x = int16Argument("X", a[0], kTrackX);
         const int16_t y = int16Argument("Y", a[1], kTrackY);
         return checkedFrameOf([=](uint8_t *f) { return norvak_qelTrackPoint(f, x, y); });
       }},
      {"gyro-drift",
       "trim the gyro drift by DRIFT (-2000..2000)",
       {"DRIFT"},
       [](Args a) {
         const int16_t drift = int16Argument("DRIFT", a[0], kDrift);
         return checkedFrameOf([=](uint8_t *f) { return norvak_qelGyroDriftCtrl(f, drift); });
       }},
      {"switch-video",
       "choose the video channels by table index (each 0..56)",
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
         Bytes message(NORVAK_QEL_NET_MESSAGE_SIZE(payload.size()));
         qel_msgNetSendPre(message.data(), payload.data(), static_cast<uint8_t>(payload.size()));
         return message;
       }},
  };
}

// Feeds a stream to the combined and reply decoders one byte a call, so that
// no call completes two frames of a kind, and prints each frame with the
// offset of its first byte.
class CaptureDecoder {
 public:
  void feed(const uint8_t *bytes, size_t len) {
    for (size_t i = 0; i < len; ++i, ++offset_) {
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
        print("reply", reply_, static_cast<size_t>(reply_[3]) + 5);
        ++replies_;
      }
    }
  }

  void summarise() const {
    fprintf(stderr, "%zu state, %zu target, %zu reply frames; %zu bytes read\n", states_, targets_,
            replies_, offset_);
  }

 private:
  void print(const char *kind, const uint8_t *frame, size_t len) {
    printf("%zu %s %s\n", offset_ + 1 - len, kind, hexLine(frame, len).c_str());
    fflush(stdout);
  }

  uint8_t state_[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target_[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t reply_[NORVAK_QEL_REPLY_BUFFER_SIZE] = {};
  size_t offset_ = 0;
  size_t states_ = 0;
  size_t targets_ = 0;
  size_t replies_ = 0;
};

// Turns hex text (od -An -tx1 output, or any hex digits with white space
// between bytes) into bytes, keeping an odd digit for the next piece.
class HexText {
 public:
  explicit HexText(std::string path) : path_(std::move(path)) {}

  Bytes decode(const char *text, size_t len) {
    Bytes bytes;
    for (size_t i = 0; i < len; ++i, ++position_) {
      const char c = text[i];
      if (isspace(static_cast<unsigned char>(c))) {
        if (pending_ >= 0) {
          throw IoError{path_ + ": odd number of hex digits before character " +
                        std::to_string(position_)};
        }
        continue;
      }
      const int digit = hexDigit(c);
      if (digit < 0) {
        throw IoError{path_ + ": not hex text at character " + std::to_string(position_)};
      }
      if (pending_ < 0) {
        pending_ = digit;
      } else {
        bytes.push_back(static_cast<uint8_t>(pending_ << 4 | digit));
        pending_ = -1;
      }
    }
    return bytes;
  }

  void finish() const {
    if (pending_ >= 0) {
      throw IoError{path_ + ": odd number of hex digits at the end"};
    }
  }

 private:
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string path_;
  size_t position_ = 0;
  int pending_ = -1;
};

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

// Lets a blocking read return on Ctrl-C, so the summary still gets printed.
void catchInterrupts() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void decodeStream(int fd, const std::string &path, bool hexInput, bool live) {
  CaptureDecoder decoder;
  HexText hexText(path);
  uint8_t buffer[4096];
  while (!interrupted) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // A pseudo-terminal or serial line whose other end hung up.
      if (live && errno == EIO) {
        break;
      }
      throw ioError(path, "cannot read");
    }
    const auto len = static_cast<size_t>(got);
    if (hexInput) {
      const Bytes bytes = hexText.decode(reinterpret_cast<const char *>(buffer), len);
      decoder.feed(bytes.data(), bytes.size());
    } else {
      decoder.feed(buffer, len);
    }
  }
  if (hexInput && !interrupted) {
    hexText.finish();
  }
  decoder.summarise();
}

struct Options {
  bool raw = false;
  bool hex = false;
  std::string device;
  std::string baud = "115200";
  std::string input = "-";
  std::vector<std::string> arguments;
};

void runEncode(const EncodeCommand &command, const Options &options) {
  if (options.arguments.size() != command.arguments.size()) {
    std::string usage = command.name;
    for (const char *argument : command.arguments) {
      usage += std::string(" ") + argument;
    }
    throw UsageError{std::string("encode ") + command.name + " takes " +
                     std::to_string(command.arguments.size()) + " argument(s): " + usage};
  }
  const speed_t speed = options.device.empty() ? B115200 : parseBaud(options.baud);
  const Bytes bytes = command.build(options.arguments);
  if (!options.device.empty()) {
    const int fd = openSerial(options.device, speed, O_WRONLY);
    writeAll(fd, bytes.data(), bytes.size(), options.device);
    if (tcdrain(fd) != 0 && errno != ENOTTY && errno != EINVAL) {
      const IoError error = ioError(options.device, "cannot drain");
      close(fd);
      throw error;
    }
    close(fd);
  }
  if (options.raw) {
    writeAll(STDOUT_FILENO, bytes.data(), bytes.size(), "standard output");
  } else {
    printf("%s\n", hexLine(bytes.data(), bytes.size()).c_str());
  }
}

void runDecode(const Options &options) {
  catchInterrupts();
  if (!options.device.empty()) {
    const speed_t speed = parseBaud(options.baud);
    const int fd = openSerial(options.device, speed, O_RDONLY);
    decodeStream(fd, options.device, options.hex, true);
    close(fd);
    return;
  }
  if (options.input == "-") {
    decodeStream(STDIN_FILENO, "standard input", options.hex, false);
    return;
  }
  const int fd = open(options.input.c_str(), O_RDONLY);
  if (fd < 0) {
    throw ioError(options.input, "cannot open");
  }
  try {
    decodeStream(fd, options.input, options.hex, false);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
}

int run(int argc, char **argv) {
  Options options;
  CLI::App app{"Encode commands for the Norvak QEL turret and decode its telemetry.", "qel"};
  app.require_subcommand(1, 1);
  app.footer(
      "Usage:\n"
      "  qel encode [--raw] [--device PATH [--baud N]] COMMAND ARGS...\n"
      "    COMMAND: cmd CODE | const INDEX | zoom-up SPEED | zoom-down SPEED | zoom-stop |\n"
      "             turn-stop | turn PITCH YAW | set-angle PITCH YAW | track-point X Y |\n"
      "             gyro-drift DRIFT | switch-video PRIMARY SECONDARY | net HEX\n"
      "  qel decode [--hex] [FILE|-]\n"
      "  qel decode --device PATH [--baud N]\n"
      "Numbers are decimal or 0x hex, in the library's units; qel encode --help gives the ranges.\n"
      "Exit status: 0 done, 1 a file or device failed, 2 a bad argument.");

  CLI::App *encode = app.add_subcommand("encode", "print the frame of one command");
  encode->require_subcommand(0, 1);
  encode->allow_extras();
  encode->add_flag("--raw", options.raw, "write the frame's bytes instead of hex text");
  encode->add_option("--device", options.device, "also write the frame to this serial device");
  encode->add_option("--baud", options.baud, std::string("serial speed: ") + kBaudRates)
      ->capture_default_str();

  const std::vector<EncodeCommand> commands = encodeCommands();
  std::vector<CLI::App *> commandApps;
  for (const EncodeCommand &command : commands) {
    std::string usage;
    for (const char *argument : command.arguments) {
      usage += std::string(argument) + " ";
    }
    CLI::App *sub = encode->add_subcommand(command.name, usage + command.help);
    // Numbers may be negative, so arguments are taken whole and checked here.
    sub->allow_extras();
    sub->prefix_command();
    commandApps.push_back(sub);
  }

  CLI::App *decode =
      app.add_subcommand("decode", "print every valid frame of a capture or a serial device");
  decode->add_option("FILE", options.input, "capture to read; - for standard input")
      ->capture_default_str();
  decode->add_flag("--hex", options.hex, "the capture is hex text (od -An -tx1 output)");
  decode->add_option("--device", options.device, "read live from this serial device");
  decode->add_option("--baud", options.baud, std::string("serial speed: ") + kBaudRates)
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) {
      return app.exit(e);
    }
    std::string message = e.what();
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw UsageError{message};
  }

  if (encode->parsed()) {
    for (size_t i = 0; i < commands.size(); ++i) {
      if (commandApps[i]->parsed()) {
        options.arguments = commandApps[i]->remaining();
        runEncode(commands[i], options);
        return 0;
      }
    }
    std::string names;
    for (const EncodeCommand &command : commands) {
      names += names.empty() ? command.name : std::string(", ") + command.name;
    }
    const std::vector<std::string> extras = encode->remaining();
    throw UsageError{extras.empty()
                         ? "encode needs a COMMAND: " + names
                         : "unknown command '" + extras[0] + "' (commands: " + names + ")"};
  } else {
    runDecode(options);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError &e) {
    fprintf(stderr, "qel: %s\n", e.message.c_str());
    return kExitUsage;
  } catch (const IoError &e) {
    fprintf(stderr, "qel: %s\n", e.message.c_str());
    return kExitFailure;
  }
}
