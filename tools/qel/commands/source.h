// SPDX-License-Identifier: MIT
// Where decode, record and monitor read from, opened one way for all three:
// --device DEV, --udp [ADDRESS:]PORT or a capture FILE.
#ifndef QEL_COMMANDS_SOURCE_H
#define QEL_COMMANDS_SOURCE_H

#include <memory>

#include "capture/capture_link.h"
#include "command.h"
#include "link/link.h"

namespace qel {

// What a FILE is to the command: read whole as fast as it goes, or played
// at its recorded pace (a raw one at the --baud line's rate).
enum class FileUse { kWhole, kPaced };

struct Source {
  std::unique_ptr<Link> link;
  // The link when it reads a FILE whole, for a progress line; else null.
  CaptureReader *capture = nullptr;
};

// The one that `given` names: --device, else --udp, else FILE. Throws
// UsageError or IoError.
Source openSource(const Options &options, const Given &given, FileUse files);

}  // namespace qel

#endif
