/* SPDX-License-Identifier: MIT */
/* Prints the command frame of each named command, then decodes a captured
 * telemetry stream fed in uneven chunks, as bytes arrive from a link, and
 * prints each frame recovered. Usage: qel_demo [CAPTURE_FILE] */
#include <stdio.h>
#include <string.h>

#include "norvak_qel_common.h"

/* Command frames are built one after another in a single buffer, each printed before the next
   overwrites it. Given a path, the program then loads the capture and passes every chunk to two
   decoders in turn, which keep unfinished frames between calls. A completed record is printed at
   once, because its buffer is used again by later calls. */
static void printBytes(const char *label, const uint8_t *bytes, size_t len) {
  size_t i;
  printf("%-24s", label);
  for (i = 0; i < len; ++i) {
    printf(" %02X", bytes[i]);
  }
  printf("\n");
}

static void printCommands(void) {
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  static const uint8_t payload[3] = {0x01, 0x02, 0x03};
  uint8_t message[NORVAK_QEL_NET_MESSAGE_SIZE(sizeof payload)];

  norvak_qelZoomUp(frame, 50);
  printBytes("zoom up 50", frame, sizeof frame);
  norvak_qelZoomDown(frame, 10);
  printBytes("zoom down 10", frame, sizeof frame);
  norvak_qelZoomStop(frame);
  printBytes("zoom stop", frame, sizeof frame);
  /* Builders that can refuse their arguments return zero, and the frame is printed only when they
     accept. */
  if (norvak_qelTurn(frame, 100, -200)) {
    printBytes("turn 100 -200", frame, sizeof frame);
  }
  norvak_qelTurnStop(frame);
  printBytes("turn stop", frame, sizeof frame);
  if (norvak_qelSetAngle(frame, 9000, -18000)) {
    printBytes("set angle 9000 -18000", frame, sizeof frame);
  }
  if (norvak_qelTrackPoint(frame, 959, 539)) {
    printBytes("track point 959 539", frame, sizeof frame);
  }
  if (norvak_qelGyroDriftCtrl(frame, -2000)) {
    printBytes("gyro drift -2000", frame, sizeof frame);
  }
  norvak_qelSwitchVideo(frame, 2, 3);
  printBytes("switch video 2 3", frame, sizeof frame);
  norvak_qelCmdConst(frame, 7);
  printBytes("command index 7", frame, sizeof frame);
  norvak_qelCmd(frame, 0x33);
  printBytes("command code 0x33", frame, sizeof frame);
  qel_msgNetSendPre(message, payload, sizeof payload);
  printBytes("net message 01 02 03", message, sizeof message);
  /* One past the pitch of 9000 accepted above, to show a refusal; the frame is not printed. */
  if (!norvak_qelSetAngle(frame, 9001, 0)) {
    printf("%-24s rejected: pitch above 9000\n", "set angle 9001 0");
  }
}

/* Chunks no longer than the shortest frame (a 5-byte reply), so that no call
 * completes two frames of a kind and every frame can be printed. */
static const uint8_t kChunkSizes[] = {3, 5, 1, 4, 2, 5, 5};

static int decodeCapture(const char *path) {
  uint8_t capture[1 << 16];
  uint8_t state[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_STATE};
  uint8_t target[NORVAK_QEL_RECORD_SIZE] = {0, NORVAK_QEL_KIND_TARGET};
  uint8_t reply[NORVAK_QEL_REPLY_BUFFER_SIZE];
  size_t size;
  size_t at = 0;
  size_t call = 0;
  int frames[3] = {0, 0, 0};
  FILE *file = fopen(path, "rb");

  if (file == NULL) {
    perror(path);
    return 1;
  }
  /* A single read, so at most the first 65536 bytes of the file are decoded. */
  size = fread(capture, 1, sizeof capture, file);
  fclose(file);
  printf("\ndecoding %zu bytes of %s\n", size, path);
  while (at < size) {
    /* Cycles through the seven sizes, 25 bytes a round; sizeof gives the element count because
       each element is one byte. */
    size_t len = kChunkSizes[call++ % sizeof kChunkSizes];
    int kinds;
    /* Trims the last chunk: with 27 bytes, the second round starts at 25 and its chunk of 3
       becomes 2. */
    if (len > size - at) {
      len = size - at;
    }
    /* The result is a set of flags, so one chunk can report both a state and a target frame. */
    kinds = norvak_qelMsgDecodeStateAndTarget(state, target, capture + at, (uint8_t)len);
    if (kinds & NORVAK_QEL_GOT_STATE) {
      printBytes("state", state, sizeof state);
      ++frames[0];
    }
    if (kinds & NORVAK_QEL_GOT_TARGET) {
      printBytes("target", target, sizeof target);
      ++frames[1];
    }
    /* Sees the same bytes as the call above, since replies have a decoder and buffer of their own. */
    if (norvak_qelMsgDecodeCmdReply(reply, capture + at, (uint8_t)len) > 0) {
      /* Replies vary in length, so the size comes from byte 3 of the reply and not from the
         buffer. */
      printBytes("reply", reply, (size_t)NORVAK_QEL_REPLY_SIZE(reply[3]));
      ++frames[2];
    }
    at += len;
  }
  printf("recovered %d state, %d target and %d reply frames\n", frames[0], frames[1], frames[2]);
  return 0;
}

int main(int argc, char **argv) {
  printCommands();
  /* Without a path only the commands are printed and the status is 0; a capture that cannot be
     opened gives 1. */
  return argc > 1 ? decodeCapture(argv[1]) : 0;
}
