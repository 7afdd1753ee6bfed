// SPDX-License-Identifier: MIT
// What every subcommand of qel is made of, and the checks and messages they
// share. main puts the subcommands together: their options, the usage footer
// of the help, and the dispatch to the one that was given.
#ifndef QEL_COMMAND_H
#define QEL_COMMAND_H

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli/arguments.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace qel {

class CaptureDecoder;
class Link;

// The values of every subcommand's options, as CLI11 fills them in: numbers
// checked and converted as they are parsed.
struct Options {
  bool raw = false;
  bool hex = false;
  bool decode = false;
  bool pty = false;
  bool loop = false;
  bool time = false;
  // qel decode: the capture is of the host's direction.
  bool commands = false;
  // qel decode and qel unit: the host's bytes, where they are a stream and
  // not datagrams, are network messages rather than command frames.
  bool netMessages = false;
  bool shared = false;
  bool strict = false;
  std::string device;
  long baud = 115200;
  std::string input = "-";
  std::string udp;
  long long bytes = -1;
  double seconds = 0;
  long long rate = 0;
  long long repeat = 1;
  std::string toUnit;
  long long chunk = 1024;
  double lost = 1;
  long long gather = 10;
  std::string listen;
  std::vector<std::string> allow;
  std::string multicast;
  double idle = 10;
  double hold = 5;
  long long deadman = 1000;
  std::string record;
  std::string router;
  std::vector<std::string> arguments;
  // qel unit
  std::string from;
  long long stateHz = 50;
  long long targetHz = 10;
  double slew = 60;
  std::vector<std::string> replies;
  bool noReplies = false;
  long long seed = 1;
  double drop = 0;
  double corrupt = 0;
  double noise = 0;
  bool split = false;
  double longReplies = 0;
  long long stall = 0;
  double hangup = 0;
  std::string events;
  std::string to;
  bool check = false;
  // qel unit --status, and the unit qel monitor --unit asks.
  std::string status;
  std::string unit;
};

// The options a command was given, by name, for the checks of what goes
// together.
struct Given {
  std::function<bool(const char *)> has;
};

struct Subcommand {
  const char *name;
  const char *description;
  // Its lines of the usage footer that every help screen ends with.
  std::string (*usage)();
  // Adds its options, bound to `options`, to `app`, its own CLI11 command.
  void (*declare)(CLI::App &app, Options &options);
  // Runs it once `app` has parsed the command line; returns the exit status
  // or throws UsageError or IoError.
  int (*run)(CLI::App &app, Options &options, const Given &given);
};

// Defined each in its own file, in the order of the help.
extern const Subcommand kEncode;
extern const Subcommand kDecode;
extern const Subcommand kRecord;
extern const Subcommand kReplay;
extern const Subcommand kMonitor;
extern const Subcommand kUnit;
extern const Subcommand kRouter;

// "  qel NAME FORM" for each form; the further lines of a form, after a
// '\n', line up under its first.
std::string usageLines(const char *name, std::initializer_list<const char *> forms);

// FILE, the capture or file a subcommand names, described as `what`.
CLI::Option *addFileArgument(CLI::App &app, Options &options, const std::string &what);
// --device DEV, described as `what`.
void addDeviceOption(CLI::App &app, Options &options, const std::string &what);
// --baud, described as `what` followed by the rates.
void addBaudOption(CLI::App &app, Options &options, const std::string &what);
// --udp [ADDRESS:]PORT, described as `what`.
void addUdpOption(CLI::App &app, Options &options, const std::string &what);
// An integer option whose value, `valueName` in the help, is within `range`,
// decimal or 0x hex; a bad one is refused with parseNumber's message.
CLI::Option *addNumberOption(CLI::App &app, const std::string &name, long long &value,
                             const Range &range, const char *valueName,
                             const std::string &description);
// A number with decimals that `parse` checks: it returns the value of
// `text` or throws UsageError naming `name`.
CLI::Option *addRealOption(CLI::App &app, const std::string &name, double &value,
                           double (*parse)(const std::string &name, const std::string &text),
                           const char *valueName, const std::string &description);
// A number of seconds above 0, decimals allowed, as parseSeconds takes it.
CLI::Option *addSecondsOption(CLI::App &app, const std::string &name, double &value,
                              const char *valueName, const std::string &description);

void requireDeviceForBaud(const Given &given);
void rejectEmptyDevice(const Given &given, const Options &options);
// An empty FILE names no file; refused as --device '' is.
void rejectEmptyFile(const Given &given, const Options &options);

// "DEV: the device was lost (why)", and with a decoder how far it got.
std::string lostMessage(const Link &link, const CaptureDecoder *decoder);

}  // namespace qel

#endif
