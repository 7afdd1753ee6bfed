// SPDX-License-Identifier: MIT
#include "source.h"

#include "link/serial_port.h"
#include "link/udp_endpoint.h"
#include "link/udp_receiver.h"

namespace qel {

Source openSource(const Options &options, const Given &given, FileUse files) {
  Source source;
  if (given.has("--device")) {
    source.link = std::make_unique<SerialPort>(options.device, options.baud);
  } else if (given.has("--udp")) {
    source.link = std::make_unique<UdpReceiver>(parseEndpoint("--udp", options.udp));
  } else if (files == FileUse::kPaced) {
    // A line carries a byte in 10 bits: 8 data, a start and a stop bit.
    source.link =
        std::make_unique<CapturePlayer>(options.input, static_cast<double>(options.baud) / 10.0);
  } else {
    auto reader = std::make_unique<CaptureReader>(options.input, options.hex);
    source.capture = reader.get();
    source.link = std::move(reader);
  }
  return source;
}

}  // namespace qel
