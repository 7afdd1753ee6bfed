// SPDX-License-Identifier: MIT
// What qel decode prints: each frame of a stream on a line of standard
// output, with the offset of its first byte, and a summary of the stream's
// counts on standard error. A stream reads one direction: the unit's frames,
// or the host's command frames or network messages, each printed marked
// "to-unit" and followed by the qel encode words that rebuild it.
#ifndef QEL_CAPTURE_DECODER_H
#define QEL_CAPTURE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "norvak_qel_stream.h"
#include "pcapng.h"

namespace qel {

// One stream over everything fed: of state, target and reply frames
// (inbound), or of the host's frames of `hostKind` (outbound,
// NORVAK_QEL_STREAM_COMMAND or NORVAK_QEL_STREAM_NET_MESSAGE).
class CaptureDecoder {
 public:
  explicit CaptureDecoder(Direction direction = Direction::kInbound,
                          unsigned hostKind = NORVAK_QEL_STREAM_COMMAND);

  // Prints the frames the bytes complete into the output buffer; the caller
  // decides when it is written out.
  void feed(const uint8_t *bytes, size_t len);
  // Prints the frames of one datagram of the host's direction, read alone
  // as readHostDatagram reads it, into the output buffer; counted with the
  // stream's. Its offsets count on from the bytes before it.
  void feedDatagram(const uint8_t *bytes, size_t len);
  // From now on each frame's line starts with this time, in seconds since
  // the epoch with six decimals: that of the packet that completed it.
  void setTime(uint64_t micros) {
    timed_ = true;
    micros_ = micros;
  }
  // "N state, N target, N reply frames; damaged: ...; N bytes read, N
  // outside frames", or of the host's direction "to the unit: N command
  // frames, N network messages; damaged: N; ...", on standard error.
  void summarise() const;

  unsigned long long bytesRead() const;
  // "an unfinished state frame: 20 of 32 bytes from offset 1234", or empty:
  // the partial frame the stream holds at the end, as the stream says.
  std::string unfinished() const;

 private:
  void print(const norvak_qel_frame &frame);

  Direction direction_;
  norvak_qel_stream stream_;
  // What the datagrams fed so far held, beside the stream's counts.
  norvak_qel_host_counts datagrams_{};
  bool timed_ = false;
  uint64_t micros_ = 0;
};

// Reports a failure after the frames and before the summary, the order in
// which they happened; returns the exit status.
int failWithSummary(const std::string &message, const CaptureDecoder &decoder);

}  // namespace qel

#endif
