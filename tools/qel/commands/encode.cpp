// SPDX-License-Identifier: MIT
// qel encode: prints the frame of one command, and writes it to a serial
// device or sends it as a UDP datagram if asked.
#include <CLI/CLI.hpp>

#include "cli/arguments.h"
#include "cli/errors.h"
#include "cli/output.h"
#include "command.h"
#include "encode_commands.h"
#include "link/serial_port.h"
#include "link/udp_socket.h"

namespace qel {
namespace {

// The footer's list of commands, filled to this width.
constexpr size_t kCommandListWidth = 72;

std::string commandList() {
  const std::vector<EncodeCommand> commands = encodeCommands();
  std::string text;
  std::string line = "    COMMAND:";
  const std::string indent(line.size(), ' ');
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string item = commandUsage(commands[i]) + (i + 1 < commands.size() ? " |" : "");
    if (line.size() > indent.size() && line.size() + 1 + item.size() > kCommandListWidth) {
      text += line + "\n";
      line = indent;
    }
    line += " " + item;
  }
  return text + line + "\n";
}

std::string usage() {
  return usageLines("encode",
                    {"[--raw] [--device DEV [--baud N]] [--udp [ADDRESS:]PORT] COMMAND ARGS..."}) +
         commandList();
}

void declare(CLI::App &app, Options &options) {
  app.require_subcommand(0, 1);
  app.allow_extras();
  app.add_flag("--raw", options.raw, "write the frame's bytes instead of hex text");
  addDeviceOption(app, options, "also write the frame to this serial device");
  addBaudOption(app, options, "serial speed: ");
  addUdpOption(app, options,
               "also send the frame as one datagram to [ADDRESS:]PORT (address 127.0.0.1 "
               "unless given)");
  for (const EncodeCommand &command : encodeCommands()) {
    std::string arguments;
    for (const char *argument : command.arguments) {
      arguments += std::string(argument) + " ";
    }
    CLI::App *sub = app.add_subcommand(command.name, arguments + command.help);
    // Numbers may be negative, so arguments are taken whole and checked here.
    sub->allow_extras();
    sub->prefix_command();
  }
}

void checkArguments(const EncodeCommand &command, const std::vector<std::string> &arguments) {
  const std::string usage = commandUsage(command);
  for (const std::string &argument : arguments) {
    // Negative numbers are arguments; a dash and a letter is an option.
    const bool optionLike = argument.size() > 1 && argument[0] == '-' &&
                            !(argument[1] >= '0' && argument[1] <= '9') && argument[1] != '+';
    if (!optionLike) {
      continue;
    }
    if (argument == "--raw" || argument == "--device" || argument == "--baud" ||
        argument == "--udp") {
      throw UsageError{"encode " + std::string(command.name) + ": " + argument +
                       " is an option of encode and goes before the command: qel encode " +
                       argument + (argument == "--raw" ? "" : " VALUE") + " " + usage};
    }
    throw UsageError{"encode " + std::string(command.name) + ": unknown option " + argument};
  }
  const size_t wanted = command.arguments.size();
  if (arguments.size() != wanted) {
    std::string takes = wanted == 0   ? "no arguments"
                        : wanted == 1 ? "1 argument,"
                                      : std::to_string(wanted) + " arguments,";
    for (const char *argument : command.arguments) {
      takes += std::string(" ") + argument;
    }
    throw UsageError{"encode " + std::string(command.name) + " takes " + takes + " (got " +
                     std::to_string(arguments.size()) + ")"};
  }
}

void encode(const EncodeCommand &command, const Options &options, const Given &given) {
  checkArguments(command, options.arguments);
  rejectEmptyDevice(given, options);
  requireDeviceForBaud(given);
  const Bytes bytes = command.build(options.arguments);
  if (given.has("--udp")) {
    UdpSender(parseEndpoint("--udp", options.udp)).writeAll(bytes.data(), bytes.size());
  }
  if (!options.device.empty()) {
    SerialPort port(options.device, options.baud);
    if (!port.writeAll(bytes.data(), bytes.size())) {
      throw IoError{lostMessage(port, nullptr)};
    }
    port.drain();
  }
  if (options.raw) {
    binaryStandardOutput();
    writeOut(bytes.data(), bytes.size());
  } else {
    writeLine(hexLine(bytes.data(), bytes.size()));
  }
}

int run(CLI::App &app, Options &options, const Given &given) {
  const std::vector<EncodeCommand> commands = encodeCommands();
  const std::vector<std::string> extras = app.remaining();
  for (const EncodeCommand &command : commands) {
    const CLI::App *sub = app.get_subcommand(command.name);
    if (sub->parsed()) {
      if (!extras.empty() && extras[0] != command.name) {
        throw UsageError{"encode has no option " + extras[0]};
      }
      options.arguments = sub->remaining();
      encode(command, options, given);
      return 0;
    }
  }
  std::string names;
  for (const EncodeCommand &command : commands) {
    names += names.empty() ? command.name : std::string(", ") + command.name;
  }
  if (extras.empty()) {
    throw UsageError{"encode needs a COMMAND: " + names};
  }
  if (extras[0].size() > 1 && extras[0][0] == '-') {
    throw UsageError{"encode has no option " + extras[0]};
  }
  throw UsageError{"unknown command '" + extras[0] + "' (commands: " + names + ")"};
}

}  // namespace

const Subcommand kEncode{"encode", "print the frame of one command", usage, declare, run};

}  // namespace qel
