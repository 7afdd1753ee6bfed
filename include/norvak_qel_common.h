/* SPDX-License-Identifier: MIT */
/**
 * @file norvak_qel_common.h
 * norvak_qel_common: command encoder and telemetry decoder for the Norvak QEL
 * stabilised camera turret.
 *
 * Every function is a plain synchronous call over caller-owned byte buffers:
 * the library performs no I/O, allocates nothing and keeps no reference to a
 * buffer after it returns. Pointers must be valid for the sizes given below;
 * a pointer may be NULL only where its length is 0.
 *
 * Threading: the encoders and norvak_ADD8 have no state and may be called
 * from any thread. Each of the five stream decoders keeps one partial frame
 * in process-wide state, so each decoder serves one stream, fed from one
 * thread at a time, chunk after chunk in stream order. Decoders share no state
 * with each other: one stream may be given to several of them. A decoder's
 * record may overlap the chunk it is given (decoding in place): it then holds
 * each frame as its bytes stood when the frame completed.
 */
#ifndef NORVAK_QEL_COMMON_H
#define NORVAK_QEL_COMMON_H

#include <stdint.h>

#if defined(_WIN32)
/* NORVAK_QEL_STATIC: the static library, whose functions are linked in, not
 * imported; its CMake target and pkg-config module define it. */
#if defined(NORVAK_QEL_STATIC)
#define NORVAK_QEL_EXPORT
#elif defined(NORVAK_QEL_BUILDING)
#define NORVAK_QEL_EXPORT __declspec(dllexport)
#else
#define NORVAK_QEL_EXPORT __declspec(dllimport)
#endif
/** Caller-cleans on 32-bit Windows, so the names stay undecorated. */
#define NORVAK_QEL_CALL __cdecl
#else
#if defined(NORVAK_QEL_BUILDING)
#define NORVAK_QEL_EXPORT __attribute__((visibility("default")))
#else
#define NORVAK_QEL_EXPORT
#endif
#define NORVAK_QEL_CALL
#endif

/** Declares an exported function returning `type`. */
#define NORVAK_QEL_API(type) NORVAK_QEL_EXPORT type NORVAK_QEL_CALL

/** Bytes of one command frame. */
#define NORVAK_QEL_FRAME_SIZE 16
/** Bytes of one state or target record. */
#define NORVAK_QEL_RECORD_SIZE 32
/** Bytes that always hold the longest reply the reply decoder accepts. */
#define NORVAK_QEL_REPLY_BUFFER_SIZE 128
/** Bytes of the shortest reply frame, one with no data. */
#define NORVAK_QEL_REPLY_MIN_SIZE 5
/** Bytes of a whole reply frame whose length byte (its fourth) is `lengthByte`. */
#define NORVAK_QEL_REPLY_SIZE(lengthByte) ((lengthByte) + 5)
/** Most bytes one decoder call takes: its length parameter is a uint8_t. */
#define NORVAK_QEL_CHUNK_MAX 255
/** Bytes of a network message carrying `len` payload bytes. */
#define NORVAK_QEL_NET_MESSAGE_SIZE(len) ((len) + 4)
/** Number of entries of the command code table (indexes 0 to 56). */
#define NORVAK_QEL_COMMAND_COUNT 57
/** The command code table as X(index, code) for each entry, in index order,
 * for code that expands it (the encoder, the command description, and the
 * bindings' generated constants). Code 0x00 marks an empty entry; indexes 0 to 4 are also the
 * video channels. */
/* clang-format off */
#define NORVAK_QEL_COMMAND_CODES(X) \
  X(0, 0x00) X(1, 0x01) X(2, 0x02) X(3, 0x03) X(4, 0x04) X(5, 0x11) X(6, 0x12) X(7, 0x50) \
  X(8, 0x05) X(9, 0x06) X(10, 0x09) X(11, 0x0A) X(12, 0x0D) X(13, 0x0E) X(14, 0x10) X(15, 0x0F) \
  X(16, 0x13) X(17, 0x14) X(18, 0x15) X(19, 0x16) X(20, 0x07) X(21, 0x08) X(22, 0x24) X(23, 0x25) \
  X(24, 0x33) X(25, 0x34) X(26, 0x26) X(27, 0x27) X(28, 0x28) X(29, 0x30) X(30, 0x31) X(31, 0x00) \
  X(32, 0x00) X(33, 0x29) X(34, 0x2A) X(35, 0x2B) X(36, 0x2E) X(37, 0x2D) X(38, 0x00) X(39, 0x00) \
  X(40, 0x00) X(41, 0x2C) X(42, 0x00) X(43, 0x00) X(44, 0xBB) X(45, 0xBC) X(46, 0xBD) X(47, 0xBE) \
  X(48, 0xA0) X(49, 0xD1) X(50, 0xD0) X(51, 0xD2) X(52, 0xDA) X(53, 0xDB) X(54, 0xDC) X(55, 0xDD) \
  X(56, 0xDE)
/* clang-format on */

/** Accepted ranges of the encoders' parameters, both bounds included. Angles
 * are in hundredths of a degree; track point coordinates are pixels from the
 * centre of the 1920 x 1080 picture, so the positive side is one shorter. */
#define NORVAK_QEL_PITCH_MIN (-9000)
#define NORVAK_QEL_PITCH_MAX 9000
#define NORVAK_QEL_YAW_MIN (-18000)
#define NORVAK_QEL_YAW_MAX 18000
#define NORVAK_QEL_TURN_RATE_MIN (-1000)
#define NORVAK_QEL_TURN_RATE_MAX 1000
#define NORVAK_QEL_TRACK_X_MIN (-960)
#define NORVAK_QEL_TRACK_X_MAX 959
#define NORVAK_QEL_TRACK_Y_MIN (-540)
#define NORVAK_QEL_TRACK_Y_MAX 539
#define NORVAK_QEL_DRIFT_MIN (-2000)
#define NORVAK_QEL_DRIFT_MAX 2000
/** Zoom speeds above this are sent as this. */
#define NORVAK_QEL_ZOOM_SPEED_MAX 100

/** The two sync bytes that begin each command frame and network message. */
#define NORVAK_QEL_HOST_SYNC0 0xEB
#define NORVAK_QEL_HOST_SYNC1 0x90
/** Payload bytes of the longest network message: its length is one byte. */
#define NORVAK_QEL_NET_PAYLOAD_MAX 255

/** The sync byte that begins each of the unit's frames. */
#define NORVAK_QEL_UNIT_SYNC 0xEE
/** Kind bytes that follow the unit's sync byte. */
#define NORVAK_QEL_KIND_STATE 0x16
#define NORVAK_QEL_KIND_TARGET 0x18
#define NORVAK_QEL_KIND_REPLY 0x19

/** Bits of the mask returned by norvak_qelMsgDecodeStateAndTarget. */
#define NORVAK_QEL_GOT_STATE 1
#define NORVAK_QEL_GOT_TARGET 2

#ifdef __cplusplus
extern "C" {
#endif

/** Returns the sum of data[0..len-1] modulo 256; reads nothing when len is 0. */
NORVAK_QEL_API(uint8_t) norvak_ADD8(const uint8_t *data, uint16_t len);

/** Returns 1 when this host stores the low byte of a 16-bit value first, else
 * 0. The frames themselves never depend on it. */
NORVAK_QEL_API(uint8_t) isLittleEndain(void);

/** Extracts fixed-length frames of msgLen bytes (headLen < msgLen <= 128) that
 * start with the headLen bytes held in dst[0..headLen-1] and end with the
 * norvak_ADD8 of all bytes before the last. Each valid frame is copied over
 * dst[0..msgLen-1]; a partial frame carries over to the next call. Returns the
 * number of valid frames completed during the call. A call that breaks the
 * length rule returns 0 and changes nothing; a call whose msgLen is not above
 * the bytes already held drops them before reading the chunk. Never writes
 * dst beyond msgLen bytes nor reads it beyond headLen bytes. */
NORVAK_QEL_API(int)
norvak_decodeMsgOneHead(uint8_t *dst, uint8_t headLen, uint8_t msgLen, const uint8_t *data,
                        uint8_t dataLen);

/** Writes a 16-byte command frame carrying `code` and no parameters. */
NORVAK_QEL_API(void) norvak_qelCmd(uint8_t *frame, uint8_t code);

/** Writes a 16-byte command frame carrying the code at `index` (0 to 56) of the
 * command code table. An index outside the table never reads outside it: it
 * reads as code 0x00, the table's empty entry. */
NORVAK_QEL_API(void) norvak_qelCmdConst(uint8_t *frame, int index);

/** Writes a 16-byte zoom-in frame; speeds above NORVAK_QEL_ZOOM_SPEED_MAX
 * (100) are written as that. */
NORVAK_QEL_API(void) norvak_qelZoomUp(uint8_t *frame, uint8_t speed);

/** Writes a 16-byte zoom-out frame; speeds above NORVAK_QEL_ZOOM_SPEED_MAX
 * (100) are taken as that. */
NORVAK_QEL_API(void) norvak_qelZoomDown(uint8_t *frame, uint8_t speed);

/** Writes a 16-byte frame that stops zooming. */
NORVAK_QEL_API(void) norvak_qelZoomStop(uint8_t *frame);

/** Writes a 16-byte frame that stops turning. */
NORVAK_QEL_API(void) norvak_qelTurnStop(uint8_t *frame);

/** Writes a 16-byte turn-at-rate frame, each rate NORVAK_QEL_TURN_RATE_MIN to
 * NORVAK_QEL_TURN_RATE_MAX (-1000 to 1000). Returns 1 when built, 0 when a
 * rate is out of range; a rejected call never touches frame. */
NORVAK_QEL_API(int)
norvak_qelTurn(uint8_t *frame, int16_t pitchSpeed, int16_t yawSpeed);

/** Writes a 16-byte absolute-angle frame in hundredths of a degree, pitch
 * NORVAK_QEL_PITCH_MIN to NORVAK_QEL_PITCH_MAX (-9000 to 9000) and yaw
 * NORVAK_QEL_YAW_MIN to NORVAK_QEL_YAW_MAX (-18000 to 18000). Returns 1 when
 * built, 0 when an angle is out of range; a rejected call never touches
 * frame. */
NORVAK_QEL_API(int) norvak_qelSetAngle(uint8_t *frame, int16_t pitch, int16_t yaw);

/** Writes a 16-byte point-tracking frame for the pixel (x, y) relative to the
 * picture centre, x NORVAK_QEL_TRACK_X_MIN to NORVAK_QEL_TRACK_X_MAX (-960 to
 * 959) and y NORVAK_QEL_TRACK_Y_MIN to NORVAK_QEL_TRACK_Y_MAX (-540 to 539).
 * Returns 1 when built, 0 when a coordinate is out of range; a rejected call
 * never touches frame. */
NORVAK_QEL_API(int) norvak_qelTrackPoint(uint8_t *frame, int16_t x, int16_t y);

/** Writes a 16-byte gyro drift trim frame, drift NORVAK_QEL_DRIFT_MIN to
 * NORVAK_QEL_DRIFT_MAX (-2000 to 2000). Returns 1 when built, 0 when out of
 * range; a rejected call never touches frame. */
NORVAK_QEL_API(int) norvak_qelGyroDriftCtrl(uint8_t *frame, int16_t drift);

/** Writes a 16-byte video switch frame. Both indexes go through the command
 * code table (indexes 0 to 4 are channels 0 to 4; an index outside the table
 * reads as 0x00). A primary channel above 4 becomes 1; a secondary channel
 * above 4 or equal to the primary becomes 0 (none). */
NORVAK_QEL_API(void)
norvak_qelSwitchVideo(uint8_t *frame, int primaryIndex, int secondaryIndex);

/** Writes the len + 4 byte network message EB 90 len payload sum, where sum is
 * norvak_ADD8 of the payload alone. Never writes out beyond len + 4 bytes;
 * payload must not overlap out. */
NORVAK_QEL_API(void)
qel_msgNetSendPre(uint8_t *out, const uint8_t *payload, uint8_t len);

/** Decodes 32-byte state frames (EE 16 ... sum) from a stream fed in chunks.
 * Copies each valid frame whole into the 32-byte record `out`, which is
 * written only for a valid frame and so holds the last one of the chunk.
 * A 0xEE not followed at once by 0x16 is dropped. Returns the number of valid
 * state frames completed during the call. */
NORVAK_QEL_API(int)
norvak_qelMsgDecodeState(uint8_t *out, const uint8_t *data, uint8_t len);

/** Decodes 32-byte target frames (EE 18 ... sum) as norvak_qelMsgDecodeState
 * does state frames: a 0xEE not followed at once by 0x18 is dropped, so state
 * and reply frames on the same stream never start a target frame. Returns the
 * number of valid target frames completed during the call. */
NORVAK_QEL_API(int)
norvak_qelMsgDecodeTarget(uint8_t *out, const uint8_t *data, uint8_t len);

/** Decodes state and target frames in one pass into two 32-byte records. The
 * kind byte that enters each frame's checksum is taken from byte 1 of its
 * record, so the caller must set stateOut[1] = 0x16 and targetOut[1] = 0x18
 * before the first call: an unprepared record silently refuses every frame of
 * its kind. A 0xEE not followed at once by 0x16 or 0x18 is dropped. Returns a
 * mask: NORVAK_QEL_GOT_STATE and/or NORVAK_QEL_GOT_TARGET for the kinds of
 * which at least one valid frame completed during the call. */
NORVAK_QEL_API(int)
norvak_qelMsgDecodeStateAndTarget(uint8_t *stateOut, uint8_t *targetOut, const uint8_t *data,
                                  uint8_t len);

/** Decodes variable-length replies (EE 19 reply n data[n] sum, 5 to 128 bytes)
 * from a stream fed in chunks. Copies each valid reply whole to `out` (128
 * bytes always suffice; bytes beyond the reply are left alone, its length is
 * out[3] + 5). A reply announcing more than 123 data bytes is dropped when its
 * length byte arrives. Returns the number of valid replies completed during
 * the call. */
NORVAK_QEL_API(int)
norvak_qelMsgDecodeCmdReply(uint8_t *out, const uint8_t *data, uint8_t len);

#ifdef __cplusplus
}
#endif

#endif /* NORVAK_QEL_COMMON_H */
