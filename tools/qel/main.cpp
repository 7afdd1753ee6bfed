// SPDX-License-Identifier: MIT
// qel: encode turret commands, decode telemetry captures, record and replay
// the traffic of a serial port, on top of the library's public functions.
// This file puts the subcommands together and reports how a command failed.
#include <errno.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/errors.h"
#include "commands/command.h"
#include "link/serial_port.h"

namespace qel {
namespace {

const Subcommand *const kSubcommands[] = {&kEncode,  &kDecode, &kRecord, &kReplay,
                                          &kMonitor, &kUnit,   &kRouter};

std::string subcommandNames() {
  std::string names;
  for (const Subcommand *sub : kSubcommands) {
    names += (names.empty() ? "" : ", ") + std::string(sub->name);
  }
  return names;
}

// Ends every help screen.
std::string footer() {
  std::string text = "Usage:\n";
  for (const Subcommand *sub : kSubcommands) {
    text += sub->usage();
  }
  return text + "DEV is a serial device such as " + std::string(kSerialDeviceExample) +
         ". Numbers are decimal or 0x hex, in the library's units;\n"
         "qel encode --help gives the ranges. Baud rates: " +
         baudRatesText() +
         ".\n"
         "Exit status: 0 done (Ctrl-C included), 1 a file, device or output failed, 2 a bad "
         "argument,\n"
         "4 the reader of standard output went away (qel decode big.bin | head).";
}

// CLI11's own messages for these two cases name no subcommand.
void requireKnownSubcommand(int argc, char **argv) {
  if (argc < 2) {
    throw UsageError{"qel needs a subcommand: " + subcommandNames() + " (qel --help)"};
  }
  const std::string first = argv[1];
  if (!first.empty() && first[0] != '-' &&
      std::none_of(std::begin(kSubcommands), std::end(kSubcommands),
                   [&](const Subcommand *sub) { return sub->name == first; })) {
    throw UsageError{"unknown subcommand '" + first + "' (subcommands: " + subcommandNames() + ")"};
  }
}

// CLI11 takes an option its subcommand lacks for a positional and names it
// among the rest ("The following arguments were not expected: cap.bin
// --lost"); the option alone is what does not belong, and another
// subcommand may be where it does.
void requireOwnOptions(CLI::App &app, const std::vector<char *> &args) {
  if (args.size() < 2 || args[1][0] == '-') {
    return;
  }
  const std::string command = args[1];
  const CLI::App *sub = app.get_subcommand(command);
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (arg == "--") {
      break;
    }
    const std::string name = arg.substr(0, arg.find('='));
    if (name.size() < 3 || name.compare(0, 2, "--") != 0 ||
        sub->get_option_no_throw(name) != nullptr || app.get_option_no_throw(name) != nullptr) {
      continue;
    }
    std::string owners;
    for (const Subcommand *other : kSubcommands) {
      if (app.get_subcommand(other->name)->get_option_no_throw(name) != nullptr) {
        owners += (owners.empty() ? "" : ", ") + std::string(other->name);
      }
    }
    throw UsageError{command + " takes no option " + name +
                     (owners.empty() ? "" : " (" + owners + " takes it)") + " (qel " + command +
                     " --help)"};
  }
}

// False when the command line asked for the help or the version, which are
// then printed.
bool parse(CLI::App &app, int argc, char **argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) {
      app.exit(e);
      errno = 0;
      if (!std::cout.flush()) {
        if (readerWentAway(errno)) {
          throw ReaderGone{};
        }
        throw ioError("standard output", "cannot write");
      }
      return false;
    }
    std::string message = e.what();
    std::replace(message.begin(), message.end(), '\n', ' ');
    throw UsageError{message};
  }
  return true;
}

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
  for (const Subcommand *sub : kSubcommands) {
    CLI::App &command = *app.add_subcommand(sub->name, sub->description);
    sub->declare(command, options);
    // Its own usage only; the whole footer is qel --help's.
    command.footer("Usage:\n" + sub->usage() + "qel --help tells the rest.");
  }
  // After the subcommands, which would copy it.
  app.footer(footer());
  requireKnownSubcommand(argc, argv);
  // encode takes its COMMAND and arguments whole, negative numbers included,
  // so the -- that ends options elsewhere has nothing to do there; CLI11
  // would make the COMMAND after it an unexpected positional.
  std::vector<char *> args(argv, argv + argc);
  const auto dashes = std::find_if(args.begin(), args.end(),
                                   [](const char *arg) { return std::string(arg) == "--"; });
  if (argc > 1 && std::string(argv[1]) == "encode" && dashes != args.end()) {
    args.erase(dashes);
  }
  requireOwnOptions(app, args);
  if (!parse(app, static_cast<int>(args.size()), args.data())) {
    return 0;
  }
  // require_subcommand(1, 1) lets exactly one through.
  CLI::App *given = app.get_subcommands().front();
  const Subcommand *const *sub =
      std::find_if(std::begin(kSubcommands), std::end(kSubcommands),
                   [&](const Subcommand *s) { return given->get_name() == s->name; });
  return (*sub)->run(*given, options, Given{[given](const char *name) {
    return given->get_option_no_throw(name) != nullptr && given->get_option(name)->count() > 0;
  }});
}

}  // namespace
}  // namespace qel

int main(int argc, char **argv) {
  qel::surviveBrokenPipes();
  try {
    return qel::run(argc, argv);
  } catch (const qel::UsageError &e) {
    fprintf(stderr, "qel: %s\n", e.message.c_str());
    return qel::kExitUsage;
  } catch (const qel::IoError &e) {
    fprintf(stderr, "qel: %s\n", e.message.c_str());
    return qel::kExitFailure;
  } catch (const qel::ReaderGone &) {
    return qel::kExitReaderGone;
  }
}
