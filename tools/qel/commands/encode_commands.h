// SPDX-License-Identifier: MIT
// The commands qel encode knows: one entry per encoder of the library, with
// the arguments it takes and their ranges.
#ifndef QEL_ENCODE_COMMANDS_H
#define QEL_ENCODE_COMMANDS_H

#include <string>
#include <vector>

#include "capture/hex_input.h"

namespace qel {

// One encode command: its name, what it says in --help, the names of its
// arguments, and how it builds its bytes from the argument texts (throwing
// UsageError for a text out of range).
struct EncodeCommand {
  const char *name;
  std::string help;
  std::vector<const char *> arguments;
  Bytes (*build)(const std::vector<std::string> &arguments);
};

std::vector<EncodeCommand> encodeCommands();

// "turn PITCH YAW": the command's name and its arguments.
std::string commandUsage(const EncodeCommand &command);

}  // namespace qel

#endif
