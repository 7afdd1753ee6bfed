/* SPDX-License-Identifier: MIT */
/**
 * @file norvak_qel_stream.h
 * norvak_qel_stream: the telemetry decoders of norvak_qel_common as streams
 * that the caller owns, any number of them per process.
 *
 * A stream finds exactly the frames that the matching decoder of
 * norvak_qel_common finds in the same bytes, and says more of each: its
 * position in the stream, its kind, and counts of the frames it dropped. A
 * stream is a plain block of memory, on the stack, in static storage or from
 * an allocator: nothing is allocated, no I/O is done, and no call keeps a
 * reference to a caller's buffer after it returns. Pointers must be valid for
 * the sizes given; data may be NULL only where its length is 0.
 *
 * Threading: streams share nothing, so different streams may be fed from
 * different threads at once; one stream is fed from one thread at a time, in
 * stream order. The streams never touch the process-wide decoders of
 * norvak_qel_common.
 *
 * Reading a link:
 * @code
 * norvak_qel_stream s;
 * norvak_qel_frame f;
 * norvak_qelStreamInit(&s, NORVAK_QEL_STREAM_STATE | NORVAK_QEL_STREAM_TARGET);
 * for (;;) {
 *   size_t len = read_link(buf, sizeof buf), at = 0;
 *   do {
 *     at += norvak_qelStreamFeed(&s, buf + at, len - at, &f);
 *     if (f.length) use(&f);
 *   } while (f.length);
 * }
 * @endcode
 */
#ifndef NORVAK_QEL_STREAM_H
#define NORVAK_QEL_STREAM_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* NORVAK_QEL_STREAM_STATIC: the static library, whose functions are linked
 * in, not imported; its CMake target and pkg-config module define it. */
#if defined(NORVAK_QEL_STREAM_STATIC)
#define NORVAK_QEL_STREAM_EXPORT
#elif defined(NORVAK_QEL_STREAM_BUILDING)
#define NORVAK_QEL_STREAM_EXPORT __declspec(dllexport)
#else
#define NORVAK_QEL_STREAM_EXPORT __declspec(dllimport)
#endif
/** Caller-cleans on 32-bit Windows, so the names stay undecorated. */
#define NORVAK_QEL_STREAM_CALL __cdecl
#else
#if defined(NORVAK_QEL_STREAM_BUILDING)
#define NORVAK_QEL_STREAM_EXPORT __attribute__((visibility("default")))
#else
#define NORVAK_QEL_STREAM_EXPORT
#endif
#define NORVAK_QEL_STREAM_CALL
#endif

/** Declares an exported function returning `type`. */
#define NORVAK_QEL_STREAM_API(type) NORVAK_QEL_STREAM_EXPORT type NORVAK_QEL_STREAM_CALL

/** Kinds a stream decodes, for norvak_qelStreamInit: state frames (EE 16),
 * target frames (EE 18) and replies (EE 19). */
#define NORVAK_QEL_STREAM_STATE 1u
#define NORVAK_QEL_STREAM_TARGET 2u
#define NORVAK_QEL_STREAM_REPLY 4u
/** Kinds of the host's direction, for norvak_qelStreamInit, each alone in its
 * stream: command frames (16 bytes: EB 90, code, 12 parameter bytes, the sum
 * of bytes 0 to 14) or network messages (EB 90, length, payload, the sum of
 * the payload). A link carries one or the other; a stream of both would see
 * each command frame as the start of a message. */
#define NORVAK_QEL_STREAM_COMMAND 16u
#define NORVAK_QEL_STREAM_NET_MESSAGE 32u

/** 64-bit words of a stream's state. */
#define NORVAK_QEL_STREAM_WORDS 64
/** Bytes of the longest frame a stream hands out. */
#define NORVAK_QEL_STREAM_FRAME_MAX 128

/** A stream's state, aligned as its 64-bit words are (on 32-bit x86 to 4
 * bytes); its contents are private. */
typedef struct norvak_qel_stream {
  uint64_t opaque[NORVAK_QEL_STREAM_WORDS];
} norvak_qel_stream;

/** One valid frame: `length` bytes in `data`, exactly as the norvak_qel_common
 * decoder would copy them into its record; `length` 0 means no frame. */
typedef struct norvak_qel_frame {
  /** Position of the frame's first byte, counting from the first byte fed
   * since Init or Reset. */
  uint64_t offset;
  /** 0x16 state, 0x18 target, 0x19 reply, 0 a header-matched frame,
   * NORVAK_QEL_KIND_COMMAND or NORVAK_QEL_KIND_NET_MESSAGE. */
  uint8_t kind;
  uint8_t length;
  uint8_t data[NORVAK_QEL_STREAM_FRAME_MAX];
} norvak_qel_frame;

/** Kinds of the host's frames in norvak_qel_frame.kind; no frame of the
 * unit has them. */
#define NORVAK_QEL_KIND_COMMAND 0xC0
#define NORVAK_QEL_KIND_NET_MESSAGE 0xC1

/** Counts since Init or Reset. */
typedef struct norvak_qel_counts {
  /** Bytes consumed by the Feed calls. */
  uint64_t bytes;
  /** Valid frames handed out, per kind. */
  uint64_t state, target, reply, header;
  /** Frames that completed with a bad checksum, per kind; dropped. */
  uint64_t bad_state, bad_target, bad_reply, bad_header;
  /** Replies dropped at their length byte for announcing more than 123 data
   * bytes. */
  uint64_t long_replies;
  /** Bytes that lie in no valid frame. The bytes of a frame still partly
   * received count once it is dropped; where a reply and a state or target
   * frame overlap, their shared bytes count as framed. */
  uint64_t unframed;
} norvak_qel_counts;

/** The partial frame a stream holds at the end of what it was fed: the
 * longest, where two machines each hold one. */
typedef struct norvak_qel_pending {
  /** Position of its first byte, counting as norvak_qel_frame.offset does. */
  uint64_t offset;
  /** Bytes of it received; 0 when the stream holds no partial frame. For
   * the host's direction, every byte held from the candidate on. */
  uint16_t held;
  /** 0x16 state, 0x18 target, 0x19 reply, NORVAK_QEL_KIND_COMMAND or
   * NORVAK_QEL_KIND_NET_MESSAGE; 0 while only the sync byte came, and for a
   * header-matched frame. */
  uint8_t kind;
  /** Bytes the whole frame will have: 32 for a record, a reply's from its
   * length byte, msgLen for a header-matched frame, 16 for a command frame,
   * a network message's from its length byte; 0 while unknown. */
  uint16_t length;
} norvak_qel_pending;

/** Encoders a command description names (norvak_qel_command.encoder). */
#define NORVAK_QEL_ENCODER_CMD 1
#define NORVAK_QEL_ENCODER_ZOOM_UP 2
#define NORVAK_QEL_ENCODER_ZOOM_DOWN 3
#define NORVAK_QEL_ENCODER_ZOOM_STOP 4
#define NORVAK_QEL_ENCODER_TURN_STOP 5
#define NORVAK_QEL_ENCODER_TURN 6
#define NORVAK_QEL_ENCODER_SET_ANGLE 7
#define NORVAK_QEL_ENCODER_TRACK_POINT 8
#define NORVAK_QEL_ENCODER_GYRO_DRIFT 9
#define NORVAK_QEL_ENCODER_SWITCH_VIDEO 10
/** The `qel encode` word of each encoder, as X(encoder, word): the one list
 * norvak_qelCommandText and every binding's facts take the words from. */
#define NORVAK_QEL_ENCODER_WORDS(X)                \
  X(NORVAK_QEL_ENCODER_CMD, "cmd")                 \
  X(NORVAK_QEL_ENCODER_ZOOM_UP, "zoom-up")         \
  X(NORVAK_QEL_ENCODER_ZOOM_DOWN, "zoom-down")     \
  X(NORVAK_QEL_ENCODER_ZOOM_STOP, "zoom-stop")     \
  X(NORVAK_QEL_ENCODER_TURN_STOP, "turn-stop")     \
  X(NORVAK_QEL_ENCODER_TURN, "turn")               \
  X(NORVAK_QEL_ENCODER_SET_ANGLE, "set-angle")     \
  X(NORVAK_QEL_ENCODER_TRACK_POINT, "track-point") \
  X(NORVAK_QEL_ENCODER_GYRO_DRIFT, "gyro-drift")   \
  X(NORVAK_QEL_ENCODER_SWITCH_VIDEO, "switch-video")

/** How a command frame departs from every frame its encoder can build
 * (bits of norvak_qel_command.departures). */
/** Bytes 0 and 1 are not the host's sync pair. */
#define NORVAK_QEL_DEPARTS_SYNC 0x01U
/** Byte 15 is not the sum of bytes 0 to 14. */
#define NORVAK_QEL_DEPARTS_CHECKSUM 0x02U
/** Parameter bytes that the encoder leaves 0 are not 0 (see `stray`). */
#define NORVAK_QEL_DEPARTS_STRAY_BYTES 0x04U
/** An argument lies outside what the encoder accepts or writes. */
#define NORVAK_QEL_DEPARTS_RANGE 0x08U
/** The code is in no entry of the command code table. */
#define NORVAK_QEL_DEPARTS_CODE 0x10U
/** Each departure in words, as X(bit, text), in the order of the bits. The
 * stray bytes' text follows their offsets: "bytes 3-4, 9 not zero". */
#define NORVAK_QEL_DEPARTURE_TEXTS(X)                  \
  X(NORVAK_QEL_DEPARTS_SYNC, "not EB 90")              \
  X(NORVAK_QEL_DEPARTS_CHECKSUM, "bad checksum")       \
  X(NORVAK_QEL_DEPARTS_STRAY_BYTES, "not zero")        \
  X(NORVAK_QEL_DEPARTS_RANGE, "argument out of range") \
  X(NORVAK_QEL_DEPARTS_CODE, "code in no table entry")

/** What one 16-byte command frame says: the encoder call that builds it, as
 * `qel encode` names it, and every way the frame departs from that call. */
typedef struct norvak_qel_command {
  /** A NORVAK_QEL_ENCODER_ value. Where several calls build the same bytes,
   * the most specific is named: turn-stop for turn 0 0, zoom-stop for zoom
   * speed 0, the named command for a raw code that it uses, and a video
   * switch for codes 0 to 4 (the video channels). */
  uint8_t encoder;
  /** Byte 2: the command code, or the primary channel of a video switch. */
  uint8_t code;
  /** How many of `args` the encoder takes. */
  uint8_t arg_count;
  uint8_t reserved;
  /** The encoder's arguments in the order it takes them: pitch then yaw
   * (turn, set angle), x then y, drift, the zoom speed, the primary then
   * the secondary channel, or the raw code. */
  int32_t args[2];
  /** The lowest table index that gives `code`, or -1 when none does. */
  int32_t index;
  /** Bit i set for each byte i of 3 to 14 that is not 0 although the
   * encoder leaves it 0. */
  uint16_t stray;
  uint16_t reserved2;
  /** NORVAK_QEL_DEPARTS_ bits; 0 when the encoder builds exactly these
   * bytes. */
  uint32_t departures;
} norvak_qel_command;

/** Counts of a stream of the host's direction since Init or Reset. */
typedef struct norvak_qel_host_counts {
  /** Bytes consumed by the Feed calls. */
  uint64_t bytes;
  /** Valid command frames and network messages handed out. */
  uint64_t commands, net_messages;
  /** Candidates that completed with a bad sum; dropped. */
  uint64_t bad_commands, bad_net_messages;
  /** Valid network messages longer than NORVAK_QEL_STREAM_FRAME_MAX, which
   * a frame cannot carry; dropped. */
  uint64_t long_net_messages;
  /** Bytes that lie in no frame handed out, once no candidate can take them. */
  uint64_t unframed;
} norvak_qel_host_counts;

#ifdef __cplusplus
extern "C" {
#endif

/** Returns the bytes a stream's state needs, at most
 * sizeof(norvak_qel_stream), for bindings that allocate it themselves:
 * memory aligned to 8 bytes suits every host. */
NORVAK_QEL_STREAM_API(size_t) norvak_qelStreamSize(void);

/** Makes `s` a new stream of the kinds in `kinds`: a mask of
 * NORVAK_QEL_STREAM_STATE, _TARGET and _REPLY, or one of _COMMAND and
 * _NET_MESSAGE alone. STATE finds what norvak_qelMsgDecodeState finds, TARGET
 * what norvak_qelMsgDecodeTarget finds, both together what
 * norvak_qelMsgDecodeStateAndTarget finds with prepared records, REPLY what
 * norvak_qelMsgDecodeCmdReply finds; REPLY beside the others decodes replies
 * from the same bytes independently. COMMAND and NET_MESSAGE hunt at every
 * EB 90: a candidate that a byte cannot continue (EB not followed by 90), or
 * that completes with a bad sum, is dropped and the hunt starts again at the
 * byte after its first sync byte, so that EB EB 90 and a frame behind a
 * damaged one are still found. Returns 1, or 0 when `kinds` is 0, holds
 * other bits or mixes the directions; a stream whose Init failed finds
 * nothing. */
NORVAK_QEL_STREAM_API(int) norvak_qelStreamInit(norvak_qel_stream *s, unsigned kinds);

/** Makes `s` a new stream of the header-matched frames that
 * norvak_decodeMsgOneHead finds with this header: msgLen bytes that begin with
 * header[0..headLen-1] and end with the sum of the bytes before the last. The
 * header is copied. Returns 1, or 0 unless headLen < msgLen <= 128 (headLen 0
 * gives plain fixed-length framing); a stream whose Init failed finds
 * nothing. */
NORVAK_QEL_STREAM_API(int)
norvak_qelStreamInitHeader(norvak_qel_stream *s, const uint8_t *header, uint8_t headLen,
                           uint8_t msgLen);

/** Consumes data[0..len-1] up to and including the last byte of the next
 * valid frame, writes that frame to `*frame` and returns the bytes consumed.
 * When no further valid frame completes in the chunk it consumes all of it and
 * sets frame->length to 0. Bytes not consumed must begin the next call's
 * chunk. Two frames that complete on the same byte (a reply and a state or
 * target frame) come from two calls, the state or target frame first, the
 * second call consuming 0 bytes. Never reads data beyond len bytes nor writes
 * beyond *frame. */
NORVAK_QEL_STREAM_API(size_t)
norvak_qelStreamFeed(norvak_qel_stream *s, const uint8_t *data, size_t len,
                     norvak_qel_frame *frame);

/** Does what repeated norvak_qelStreamFeed calls do: writes up to `capacity`
 * frames to `frames`, their number to `*count`, and returns the bytes
 * consumed. Fewer than `capacity` frames come only once the whole chunk is
 * consumed with nothing pending, so a caller loops while *count == capacity.
 * A capacity of 0 consumes nothing. */
NORVAK_QEL_STREAM_API(size_t)
norvak_qelStreamFeedFrames(norvak_qel_stream *s, const uint8_t *data, size_t len,
                           norvak_qel_frame *frames, size_t capacity, size_t *count);

/** Writes the counts since Init or Reset to `*counts`. */
NORVAK_QEL_STREAM_API(void)
norvak_qelStreamCounts(const norvak_qel_stream *s, norvak_qel_counts *counts);

/** Writes the counts of a stream of the host's direction since Init or Reset
 * to `*counts`; for any other stream only `bytes` and `unframed` are not 0. */
NORVAK_QEL_STREAM_API(void)
norvak_qelStreamHostCounts(const norvak_qel_stream *s, norvak_qel_host_counts *counts);

/** Writes the partial frame `s` holds to `*pending`: the bytes at the end of
 * what was fed that no frame handed out nor norvak_qel_counts.unframed
 * accounts for yet, beyond frames a Feed still has to hand out. */
NORVAK_QEL_STREAM_API(void)
norvak_qelStreamPending(const norvak_qel_stream *s, norvak_qel_pending *pending);

/** Returns `s` to hunting for a frame, with its kinds or header kept, offsets
 * and counts back at 0; a partial frame is dropped uncounted. */
NORVAK_QEL_STREAM_API(void) norvak_qelStreamReset(norvak_qel_stream *s);

/** Describes the 16 bytes at `frame` as a command frame into `*command`:
 * the encoder call meant and its departures, whatever the bytes hold.
 * Returns 1 when that call builds exactly these bytes, 0 otherwise. Reads
 * exactly 16 bytes and writes only `*command`. */
NORVAK_QEL_STREAM_API(int)
norvak_qelCommandDescribe(const uint8_t *frame, norvak_qel_command *command);

/** Bytes that hold the text of any description, its NUL included. */
#define NORVAK_QEL_COMMAND_TEXT_SIZE 161

/** Writes `*command` as `qel` prints a command frame: the `qel encode` words
 * of the encoder call, codes of cmd in hex ("set-angle 9000 -18000",
 * "cmd 0x33"), then each departure in parentheses ("(bad checksum)
 * (bytes 9-14 not zero)"). Writes at most `size` bytes, NUL-terminated when
 * `size` is not 0, and returns the text's length without its NUL: `size` or
 * more when the text was cut. An encoder not listed reads as cmd of `code`. */
NORVAK_QEL_STREAM_API(size_t)
norvak_qelCommandText(const norvak_qel_command *command, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* NORVAK_QEL_STREAM_H */
