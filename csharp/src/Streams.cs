// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Norvak.Qel
{
    /// <summary>
    /// The byte after a frame's 0xEE sync byte; Header for a header-matched
    /// frame; Command or NetMessage for a frame of the host's direction.
    /// </summary>
    public enum FrameKind : byte
    {
        Header = 0,
        State = Protocol.KIND_STATE,
        Target = Protocol.KIND_TARGET,
        Reply = Protocol.KIND_REPLY,
        Command = Protocol.KIND_COMMAND,
        NetMessage = Protocol.KIND_NET_MESSAGE,
    }

    /// <summary>One valid frame: its kind, its stream position and its bytes.</summary>
    public sealed class Frame
    {
        internal unsafe Frame(NativeFrame* native)
        {
            Kind = (FrameKind)native->Kind;
            Offset = (long)native->Offset;
            Data = new byte[native->Length];
            Marshal.Copy(new IntPtr(native->Data), Data, 0, Data.Length);
            if (Kind == FrameKind.Command) Description = Commands.Describe(Data);
        }

        public FrameKind Kind { get; private set; }

        /// <summary>Position of the frame's first byte, counting from the first byte fed since the stream began or was reset.</summary>
        public long Offset { get; private set; }

        /// <summary>The whole frame, sync byte and checksum included.</summary>
        public byte[] Data { get; private set; }

        /// <summary>
        /// A command frame's description: the stream checks only its sum, the
        /// description names every other way it departs from what an encoder
        /// builds. Null for other kinds.
        /// </summary>
        public CommandDescription Description { get; private set; }

        /// <summary>The kind in lower case and the bytes in hex: "state EE 16 ...".</summary>
        public override string ToString()
        {
            var text = new StringBuilder(Kind.ToString().ToLowerInvariant());
            foreach (byte b in Data) text.Append(' ').Append(b.ToString("X2"));
            return text.ToString();
        }
    }

    /// <summary>A stream's counts since it began or was reset.</summary>
    public sealed class Counts
    {
        internal Counts(NativeCounts c)
        {
            Bytes = (long)c.Bytes;
            State = (long)c.State;
            Target = (long)c.Target;
            Reply = (long)c.Reply;
            Header = (long)c.Header;
            BadState = (long)c.BadState;
            BadTarget = (long)c.BadTarget;
            BadReply = (long)c.BadReply;
            BadHeader = (long)c.BadHeader;
            LongReplies = (long)c.LongReplies;
            Unframed = (long)c.Unframed;
        }

        /// <summary>Bytes fed.</summary>
        public long Bytes { get; private set; }
        /// <summary>Valid frames handed out, per kind.</summary>
        public long State { get; private set; }
        public long Target { get; private set; }
        public long Reply { get; private set; }
        public long Header { get; private set; }
        /// <summary>Frames dropped for a bad checksum, per kind.</summary>
        public long BadState { get; private set; }
        public long BadTarget { get; private set; }
        public long BadReply { get; private set; }
        public long BadHeader { get; private set; }
        /// <summary>Replies dropped at their length byte for announcing more than 123 data bytes.</summary>
        public long LongReplies { get; private set; }
        /// <summary>Bytes that lie in no valid frame.</summary>
        public long Unframed { get; private set; }
    }

    /// <summary>A stream of the host's direction: its counts since it began or was reset.</summary>
    public sealed class HostCounts
    {
        internal HostCounts(NativeHostCounts c)
        {
            Bytes = (long)c.Bytes;
            Commands = (long)c.Commands;
            NetMessages = (long)c.NetMessages;
            BadCommands = (long)c.BadCommands;
            BadNetMessages = (long)c.BadNetMessages;
            LongNetMessages = (long)c.LongNetMessages;
            Unframed = (long)c.Unframed;
        }

        /// <summary>Bytes fed.</summary>
        public long Bytes { get; private set; }
        /// <summary>Valid command frames and network messages handed out.</summary>
        public long Commands { get; private set; }
        public long NetMessages { get; private set; }
        /// <summary>Candidates dropped for a bad sum.</summary>
        public long BadCommands { get; private set; }
        public long BadNetMessages { get; private set; }
        /// <summary>Valid network messages longer than 128 bytes, which no frame holds; dropped.</summary>
        public long LongNetMessages { get; private set; }
        /// <summary>Bytes in no frame handed out.</summary>
        public long Unframed { get; private set; }
    }

    /// <summary>
    /// A decoder of one byte stream, with its own native state: any number may
    /// be alive at once, each fed from one thread at a time, in stream order.
    /// Dispose frees the state; the finaliser frees it when Dispose was never
    /// called. The unit's streams derive from <see cref="FrameStream"/> and the
    /// host's from <see cref="HostStream"/>, each with the counts of its own
    /// direction.
    /// </summary>
    public abstract class ByteStream : IDisposable
    {
        // Frames taken from the library per call: a chunk holding more takes
        // further calls.
        private const int Batch = 16;

        private readonly StreamHandle handle;

        internal unsafe ByteStream(uint kinds, byte[] header, int length)
        {
            handle = StreamHandle.Allocate();
            int initialised;
            if (header == null)
            {
                initialised = Native.Library.StreamInit(handle, kinds);
            }
            else
            {
                fixed (byte* h = header)
                {
                    initialised = Native.Library.StreamInitHeader(handle, h, (byte)header.Length, (byte)length);
                }
            }
            if (initialised != 1)
            {
                handle.Dispose();
                throw new InvalidOperationException("the library refused the stream's parameters");
            }
        }

        /// <summary>
        /// Every valid frame that completes in <paramref name="data"/>, in the order
        /// the frames complete: a reply lying inside a state frame comes before it.
        /// </summary>
        public IList<Frame> Feed(byte[] data)
        {
            if (data == null) throw new ArgumentNullException("data");
            return Feed(data, 0, data.Length);
        }

        /// <summary>
        /// Every valid frame that completes in data[offset] to data[offset + count - 1],
        /// in the order the frames complete, as <see cref="Feed(byte[])"/>.
        /// </summary>
        public unsafe IList<Frame> Feed(byte[] data, int offset, int count)
        {
            Arrays.CheckSpan(data, offset, count);
            ThrowIfDisposed();
            var frames = new List<Frame>();
            var batch = new NativeFrame[Batch];
            fixed (byte* start = data)
            fixed (NativeFrame* found = batch)
            {
                byte* at = start + offset;
                long left = count;
                UIntPtr got;
                do
                {
                    var taken = (long)Native.Library.StreamFeedFrames(handle, at, new UIntPtr((ulong)left), found,
                                                                      new UIntPtr(Batch), out got).ToUInt64();
                    at += taken;
                    left -= taken;
                    for (int i = 0; i < (int)got.ToUInt64(); ++i) frames.Add(new Frame(found + i));
                } while (got.ToUInt64() == Batch);
            }
            return frames;
        }

        /// <summary>Drops any partial frame uncounted and starts offsets and counts at 0 again.</summary>
        public void Reset()
        {
            ThrowIfDisposed();
            Native.Library.StreamReset(handle);
        }

        public void Dispose()
        {
            handle.Dispose();
        }

        internal StreamHandle Handle
        {
            get { return handle; }
        }

        internal delegate void CountsReader<T>(StreamHandle s, out T counts);

        // The native counts that `read` gives, of a stream not yet disposed.
        internal T NativeCountsOf<T>(CountsReader<T> read)
        {
            ThrowIfDisposed();
            T counts;
            read(handle, out counts);
            return counts;
        }

        private void ThrowIfDisposed()
        {
            if (handle.IsClosed) throw new ObjectDisposedException(GetType().Name);
        }
    }

    /// <summary>A stream of the unit's direction: state, target and reply frames, or frames of a header.</summary>
    public abstract class FrameStream : ByteStream
    {
        private const uint KindState = Protocol.STREAM_STATE, KindTarget = Protocol.STREAM_TARGET,
                           KindReply = Protocol.STREAM_REPLY;

        internal static uint Kinds(bool records, bool replies)
        {
            return (records ? KindState | KindTarget : 0) | (replies ? KindReply : 0);
        }

        internal FrameStream(uint kinds, byte[] header, int length) : base(kinds, header, length) { }

        /// <summary>The counts since the stream began or was reset.</summary>
        public Counts Counts
        {
            get { return new Counts(NativeCountsOf<NativeCounts>(Native.Library.StreamCounts)); }
        }
    }

    /// <summary>State and target frames, and with <c>replies</c> the replies in the same bytes.</summary>
    public sealed class TelemetryStream : FrameStream
    {
        public TelemetryStream(bool replies = false) : base(Kinds(true, replies), null, 0) { }
    }

    /// <summary>Replies to commands (EE 19 reply n data[n] sum).</summary>
    public sealed class ReplyStream : FrameStream
    {
        public ReplyStream() : base(Kinds(false, true), null, 0) { }
    }

    /// <summary>
    /// Fixed-length frames of <c>length</c> bytes that begin with
    /// <c>header</c> and end with the checksum of the bytes before the last;
    /// the header's length must be below <c>length</c>, at most 128.
    /// </summary>
    public sealed class HeaderStream : FrameStream
    {
        public const int LengthMax = Protocol.STREAM_FRAME_MAX;

        public HeaderStream(byte[] header, int length) : base(0, Checked(header, length), length) { }

        private static byte[] Checked(byte[] header, int length)
        {
            if (header == null) throw new ArgumentNullException("header");
            if (header.Length >= LengthMax)
            {
                // No length could be accepted, so the header is what to name.
                throw new ArgumentOutOfRangeException(
                    "header", header.Length,
                    string.Format("a header of {0} bytes leaves no room in a frame of at most {1} bytes " +
                                      "(length = {2}); a header holds at most {3} bytes",
                                  header.Length, LengthMax, length, LengthMax - 1));
            }
            Limits.Check("length", length, header.Length + 1, LengthMax);
            return (byte[])header.Clone();
        }
    }

    /// <summary>
    /// A stream of the host's direction, hunting at every EB 90: a candidate
    /// dropped at a byte that cannot continue it or at its sum gives way to
    /// the next EB 90 after its first byte, so EB EB 90 and a frame right
    /// behind a damaged one are found.
    /// </summary>
    public abstract class HostStream : ByteStream
    {
        internal HostStream(uint kind) : base(kind, null, 0) { }

        /// <summary>The host's counts since the stream began or was reset.</summary>
        public HostCounts Counts
        {
            get { return new HostCounts(NativeCountsOf<NativeHostCounts>(Native.Library.StreamHostCounts)); }
        }
    }

    /// <summary>
    /// The host's command frames (EB 90, code, 12 parameter bytes, the sum of
    /// bytes 0 to 14), each with its <see cref="Frame.Description"/>.
    /// </summary>
    public sealed class CommandStream : HostStream
    {
        public CommandStream() : base(Protocol.STREAM_COMMAND) { }
    }

    /// <summary>
    /// The host's network messages (EB 90, length, payload, the sum of the
    /// payload); one longer than 128 bytes is counted in LongNetMessages and dropped.
    /// </summary>
    public sealed class NetMessageStream : HostStream
    {
        public NetMessageStream() : base(Protocol.STREAM_NET_MESSAGE) { }
    }
}
