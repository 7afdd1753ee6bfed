// SPDX-License-Identifier: MIT
using System;

namespace Norvak.Qel
{
    /// <summary>
    /// The ranges the encoders accept, both bounds included: the library's
    /// own (norvak_qel_common.h), and for the raw byte and length arguments
    /// the width of the C parameter, so that nothing is ever truncated.
    /// </summary>
    public static class Limits
    {
        public const int FrameSize = Protocol.FRAME_SIZE;
        public const int CommandCount = Protocol.COMMAND_COUNT;
        /// <summary>Indexes of the command code table, as <c>qel</c> accepts them.</summary>
        public const int IndexMin = 0, IndexMax = CommandCount - 1;
        public const int ZoomSpeedMax = Protocol.ZOOM_SPEED_MAX;
        public const int PitchMin = Protocol.PITCH_MIN, PitchMax = Protocol.PITCH_MAX;
        public const int YawMin = Protocol.YAW_MIN, YawMax = Protocol.YAW_MAX;
        public const int TurnRateMin = Protocol.TURN_RATE_MIN, TurnRateMax = Protocol.TURN_RATE_MAX;
        public const int TrackXMin = Protocol.TRACK_X_MIN, TrackXMax = Protocol.TRACK_X_MAX;
        public const int TrackYMin = Protocol.TRACK_Y_MIN, TrackYMax = Protocol.TRACK_Y_MAX;
        public const int DriftMin = Protocol.DRIFT_MIN, DriftMax = Protocol.DRIFT_MAX;
        /// <summary>Command codes and zoom speeds are one unsigned byte, the C parameter's width.</summary>
        public const int ByteMin = 0, ByteMax = 255;
        /// <summary>Payload bytes of one network message.</summary>
        public const int PayloadMax = Protocol.NET_PAYLOAD_MAX;
        /// <summary>Bytes one checksum covers: its length parameter is a uint16_t.</summary>
        public const int ChecksumMax = 65535;

        internal static void Check(string name, int value, int min, int max)
        {
            if (value < min || value > max)
            {
                throw new ArgumentOutOfRangeException(
                    name, value, string.Format("{0} = {1} is outside the accepted range {2} to {3}",
                                               name, value, min, max));
            }
        }

        internal static void CheckLength(string name, int length, int max)
        {
            if (length > max)
            {
                throw new ArgumentOutOfRangeException(
                    name, length, string.Format("{0} holds {1} bytes, outside the accepted length 0 to {2}",
                                                name, length, max));
            }
        }
    }

    /// <summary>
    /// The command encoders: each returns the frame to send as a new array.
    /// An argument outside its range throws ArgumentOutOfRangeException naming
    /// the argument and the range, so a refused frame can never be sent.
    /// </summary>
    public static unsafe partial class Commands
    {
        /// <summary>The frame carrying the raw command code (0 to 255) and no parameters.</summary>
        public static byte[] Cmd(int code)
        {
            Limits.Check("code", code, Limits.ByteMin, Limits.ByteMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Native.Library.Cmd(f, (byte)code);
            return frame;
        }

        /// <summary>
        /// The frame carrying the code at <paramref name="index"/> (0 to 56) of the
        /// 57-entry command code table. An index outside the table throws, as
        /// <c>qel encode const</c> refuses it; the C function would send the empty
        /// code 0x00.
        /// </summary>
        public static byte[] CmdConst(int index)
        {
            Limits.Check("index", index, Limits.IndexMin, Limits.IndexMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Native.Library.CmdConst(f, index);
            return frame;
        }

        /// <summary>Zoom in at <paramref name="speed"/> (0 to 255); above 100 is sent as 100.</summary>
        public static byte[] ZoomUp(int speed)
        {
            Limits.Check("speed", speed, Limits.ByteMin, Limits.ByteMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Native.Library.ZoomUp(f, (byte)speed);
            return frame;
        }

        /// <summary>Zoom out at <paramref name="speed"/> (0 to 255); above 100 is taken as 100.</summary>
        public static byte[] ZoomDown(int speed)
        {
            Limits.Check("speed", speed, Limits.ByteMin, Limits.ByteMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Native.Library.ZoomDown(f, (byte)speed);
            return frame;
        }

        public static byte[] ZoomStop()
        {
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Native.Library.ZoomStop(f);
            return frame;
        }

        public static byte[] TurnStop()
        {
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Native.Library.TurnStop(f);
            return frame;
        }

        /// <summary>Turn at a rate, each from -1000 to 1000.</summary>
        public static byte[] Turn(int pitchSpeed, int yawSpeed)
        {
            Limits.Check("pitchSpeed", pitchSpeed, Limits.TurnRateMin, Limits.TurnRateMax);
            Limits.Check("yawSpeed", yawSpeed, Limits.TurnRateMin, Limits.TurnRateMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Built(Native.Library.Turn(f, (short)pitchSpeed, (short)yawSpeed), "Turn");
            return frame;
        }

        /// <summary>Point at an angle in hundredths of a degree: pitch -9000 to 9000, yaw -18000 to 18000.</summary>
        public static byte[] SetAngle(int pitch, int yaw)
        {
            Limits.Check("pitch", pitch, Limits.PitchMin, Limits.PitchMax);
            Limits.Check("yaw", yaw, Limits.YawMin, Limits.YawMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Built(Native.Library.SetAngle(f, (short)pitch, (short)yaw), "SetAngle");
            return frame;
        }

        /// <summary>Track the pixel (x, y) from the centre of the 1920 x 1080 picture: x -960 to 959, y -540 to 539.</summary>
        public static byte[] TrackPoint(int x, int y)
        {
            Limits.Check("x", x, Limits.TrackXMin, Limits.TrackXMax);
            Limits.Check("y", y, Limits.TrackYMin, Limits.TrackYMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Built(Native.Library.TrackPoint(f, (short)x, (short)y), "TrackPoint");
            return frame;
        }

        /// <summary>Trim the gyro drift, -2000 to 2000.</summary>
        public static byte[] GyroDrift(int drift)
        {
            Limits.Check("drift", drift, Limits.DriftMin, Limits.DriftMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Built(Native.Library.GyroDrift(f, (short)drift), "GyroDrift");
            return frame;
        }

        /// <summary>
        /// Choose the video channels by command table index, each 0 to 56 (0 to 4
        /// are channels 0 to 4); as in the library, a primary above 4 becomes 1, a
        /// secondary above 4 or equal to the primary becomes 0 (none). An index
        /// outside the table throws, as in <see cref="CmdConst"/>.
        /// </summary>
        public static byte[] SwitchVideo(int primary, int secondary)
        {
            Limits.Check("primary", primary, Limits.IndexMin, Limits.IndexMax);
            Limits.Check("secondary", secondary, Limits.IndexMin, Limits.IndexMax);
            var frame = new byte[Limits.FrameSize];
            fixed (byte* f = frame) Native.Library.SwitchVideo(f, primary, secondary);
            return frame;
        }

        /// <summary>The network message EB 90 len payload sum, for up to 255 payload bytes.</summary>
        public static byte[] NetMessage(byte[] payload)
        {
            if (payload == null) throw new ArgumentNullException("payload");
            Limits.CheckLength("payload", payload.Length, Limits.PayloadMax);
            var message = new byte[payload.Length + 4];
            fixed (byte* m = message)
            fixed (byte* p = payload)
            {
                Native.Library.NetMessage(m, p, (byte)payload.Length);
            }
            return message;
        }

        // The ranges above are the library's own: a refusal after they passed
        // means the assembly and the library disagree.
        private static void Built(int result, string call)
        {
            if (result != 1) throw new InvalidOperationException("the library refused " + call);
        }
    }

    /// <summary>The 8-bit additive checksum (sum modulo 256) of the unit's frames.</summary>
    public static unsafe class Checksum
    {
        public static byte Add8(byte[] data)
        {
            if (data == null) throw new ArgumentNullException("data");
            return Add8(data, 0, data.Length);
        }

        /// <summary>The checksum of data[offset] to data[offset + count - 1], at most 65535 bytes.</summary>
        public static byte Add8(byte[] data, int offset, int count)
        {
            Arrays.CheckSpan(data, offset, count);
            Limits.CheckLength("count", count, Limits.ChecksumMax);
            fixed (byte* d = data) return Native.Library.Add8(d + offset, (ushort)count);
        }
    }

    internal static class Arrays
    {
        internal static void CheckSpan(byte[] data, int offset, int count)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (offset < 0 || offset > data.Length)
            {
                throw new ArgumentOutOfRangeException(
                    "offset", offset, string.Format("offset = {0} is outside the array, 0 to {1}", offset, data.Length));
            }
            if (count < 0 || count > data.Length - offset)
            {
                throw new ArgumentOutOfRangeException(
                    "count", count, string.Format("count = {0} is outside the accepted range 0 to {1}",
                                                  count, data.Length - offset));
            }
        }
    }
}
