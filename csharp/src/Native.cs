// SPDX-License-Identifier: MIT
// What the assembly needs of the two native libraries, behind one interface
// so that the 32- or 64-bit set of imports is chosen once, at first use.
using System;
using System.Runtime.ConstrainedExecution;
using System.Runtime.InteropServices;
using System.Threading;

namespace Norvak.Qel
{
    internal unsafe interface INativeLibrary
    {
        byte Add8(byte* data, ushort len);
        void Cmd(byte* frame, byte code);
        void CmdConst(byte* frame, int index);
        void ZoomUp(byte* frame, byte speed);
        void ZoomDown(byte* frame, byte speed);
        void ZoomStop(byte* frame);
        void TurnStop(byte* frame);
        int Turn(byte* frame, short pitchSpeed, short yawSpeed);
        int SetAngle(byte* frame, short pitch, short yaw);
        int TrackPoint(byte* frame, short x, short y);
        int GyroDrift(byte* frame, short drift);
        void SwitchVideo(byte* frame, int primary, int secondary);
        void NetMessage(byte* output, byte* payload, byte len);

        UIntPtr StreamSize();
        int StreamInit(StreamHandle s, uint kinds);
        int StreamInitHeader(StreamHandle s, byte* header, byte headLen, byte msgLen);
        UIntPtr StreamFeedFrames(StreamHandle s, byte* data, UIntPtr len, NativeFrame* frames,
                                 UIntPtr capacity, out UIntPtr count);
        void StreamCounts(StreamHandle s, out NativeCounts counts);
        void StreamHostCounts(StreamHandle s, out NativeHostCounts counts);
        void StreamReset(StreamHandle s);
        int CommandDescribe(byte* frame, out NativeCommand command);
        UIntPtr CommandText(ref NativeCommand command, byte* text, UIntPtr size);
    }

    internal static class Native
    {
        // The DLL must match the process: a 32-bit process cannot load the
        // 64-bit DLL and the other way round.
        internal static readonly INativeLibrary Library =
            Environment.Is64BitProcess ? (INativeLibrary)new Imports64() : new Imports32();
    }

    /// <summary>norvak_qel_frame, laid out as the C compiler lays it out.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct NativeFrame
    {
        public ulong Offset;
        public byte Kind;
        public byte Length;
        public fixed byte Data[Protocol.STREAM_FRAME_MAX];
    }

    /// <summary>norvak_qel_counts.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeCounts
    {
        public ulong Bytes, State, Target, Reply, Header;
        public ulong BadState, BadTarget, BadReply, BadHeader;
        public ulong LongReplies, Unframed;
    }

    /// <summary>norvak_qel_host_counts.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeHostCounts
    {
        public ulong Bytes, Commands, NetMessages, BadCommands, BadNetMessages, LongNetMessages, Unframed;
    }

    /// <summary>norvak_qel_command.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct NativeCommand
    {
        public byte Encoder, Code, ArgCount, Reserved;
        public fixed int Args[2];
        public int Index;
        public ushort Stray, Reserved2;
        public uint Departures;
    }

    /// <summary>
    /// A stream's native state: norvak_qelStreamSize() bytes of unmanaged
    /// memory, freed exactly once, by Dispose or by the finaliser. The
    /// marshaller holds a reference across every call, so a Dispose on another
    /// thread cannot free the state under a call in progress.
    /// </summary>
    internal sealed class StreamHandle : SafeHandle
    {
        private static long live;

        private StreamHandle() : base(IntPtr.Zero, true) { }

        /// <summary>Native states allocated and not yet freed, in this process.</summary>
        internal static long Live
        {
            get { return Interlocked.Read(ref live); }
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        internal IntPtr Address
        {
            get { return handle; }
        }

        internal static StreamHandle Allocate()
        {
            var size = (long)Native.Library.StreamSize().ToUInt64();
            var result = new StreamHandle();
            // The memory is owned by the handle from the moment it exists, even
            // if the thread is aborted between the two steps. AllocHGlobal's
            // blocks are aligned for any C type, so to the 8 bytes asked for.
            try
            {
            }
            finally
            {
                result.SetHandle(Marshal.AllocHGlobal(new IntPtr(size)));
                Interlocked.Increment(ref live);
            }
            return result;
        }

        [ReliabilityContract(Consistency.WillNotCorruptState, Cer.Success)]
        protected override bool ReleaseHandle()
        {
            Marshal.FreeHGlobal(handle);
            Interlocked.Decrement(ref live);
            return true;
        }
    }
}
