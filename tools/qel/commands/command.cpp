// SPDX-License-Identifier: MIT
#include "command.h"

#include <stdio.h>

#include <CLI/CLI.hpp>

#include "capture/capture_decoder.h"
#include "cli/arguments.h"
#include "cli/errors.h"
#include "link/serial_port.h"

namespace qel {

std::string usageLines(const char *name, std::initializer_list<const char *> forms) {
  const std::string lead = std::string("  qel ") + name + " ";
  std::string text;
  for (const char *form : forms) {
    text += lead;
    for (const char *c = form; *c != '\0'; ++c) {
      text += *c;
      if (*c == '\n') {
        text += std::string(lead.size(), ' ');
      }
    }
    text += '\n';
  }
  return text;
}

CLI::Option *addFileArgument(CLI::App &app, Options &options, const std::string &what) {
  return app.add_option("FILE", options.input, what)->type_name("");
}

void addDeviceOption(CLI::App &app, Options &options, const std::string &what) {
  app.add_option("--device", options.device, what)->type_name("DEV");
}

void addUdpOption(CLI::App &app, Options &options, const std::string &what) {
  app.add_option("--udp", options.udp, what)->type_name("[ADDRESS:]PORT");
}

void addBaudOption(CLI::App &app, Options &options, const std::string &what) {
  app.add_option("--baud", options.baud, what + baudRatesText())
      ->type_name("N")
      ->capture_default_str()
      ->transform([](const std::string &text) { return std::to_string(parseBaud(text)); });
}

CLI::Option *addNumberOption(CLI::App &app, const std::string &name, long long &value,
                             const Range &range, const char *valueName,
                             const std::string &description) {
  // The text CLI11 converts is the number in decimal, once ours has been
  // checked: CLI11's own messages would name neither the text nor the range.
  return app.add_option(name, value, description)
      ->type_name(valueName)
      ->transform([name, range](const std::string &text) {
        return std::to_string(parseNumber(name, text, range));
      });
}

CLI::Option *addRealOption(CLI::App &app, const std::string &name, double &value,
                           double (*parse)(const std::string &name, const std::string &text),
                           const char *valueName, const std::string &description) {
  return app.add_option(name, value, description)
      ->type_name(valueName)
      ->transform([name, parse](const std::string &text) {
        // Seventeen digits give the same double back.
        char exact[32];
        snprintf(exact, sizeof exact, "%.17g", parse(name, text));
        return std::string(exact);
      });
}

CLI::Option *addSecondsOption(CLI::App &app, const std::string &name, double &value,
                              const char *valueName, const std::string &description) {
  return addRealOption(app, name, value, parseSeconds, valueName, description);
}

void requireDeviceForBaud(const Given &given) {
  if (given.has("--baud") && !given.has("--device")) {
    throw UsageError{"--baud sets the speed of a serial device; give --device too"};
  }
}

void rejectEmptyDevice(const Given &given, const Options &options) {
  if (given.has("--device") && options.device.empty()) {
    throw UsageError{"--device needs the path of a serial device, not an empty string"};
  }
}

void rejectEmptyFile(const Given &given, const Options &options) {
  if (given.has("FILE") && options.input.empty()) {
    throw UsageError{"FILE needs the path of a file, not an empty string"};
  }
}

std::string lostMessage(const Link &link, const CaptureDecoder *decoder) {
  std::string message = link.name() + ": the device was lost (" + link.lostReason() + ")";
  if (decoder != nullptr) {
    message += " after " + counted(decoder->bytesRead(), "byte");
    const std::string unfinished = decoder->unfinished();
    if (!unfinished.empty()) {
      message += "; dropped " + unfinished;
    }
  }
  return message;
}

}  // namespace qel
