// SPDX-License-Identifier: MIT
// Command frames read back. The rule and its words are the stream library's
// (norvak_qelCommandDescribe, norvak_qelCommandText); this file only splits
// the words as qel prints them.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Linq;
using System.Text;

namespace Norvak.Qel
{
    /// <summary>
    /// How a command frame departs from every frame its encoder builds (the
    /// header's NORVAK_QEL_DEPARTS_ bits).
    /// </summary>
    [Flags]
    public enum Departures : uint
    {
        None = 0,
        /// <summary>Bytes 0 and 1 are not the host's sync pair.</summary>
        Sync = Protocol.DEPARTS_SYNC,
        /// <summary>Byte 15 is not the sum of bytes 0 to 14.</summary>
        Checksum = Protocol.DEPARTS_CHECKSUM,
        /// <summary>Parameter bytes that the encoder leaves 0 are not 0 (see <see cref="CommandDescription.Stray"/>).</summary>
        StrayBytes = Protocol.DEPARTS_STRAY_BYTES,
        /// <summary>An argument lies outside what the encoder accepts or writes.</summary>
        Range = Protocol.DEPARTS_RANGE,
        /// <summary>The code is in no entry of the command code table.</summary>
        Code = Protocol.DEPARTS_CODE,
    }

    /// <summary>
    /// What one 16-byte command frame says: the encoder call that builds it
    /// and every way the bytes depart from what that call builds.
    /// </summary>
    public sealed class CommandDescription
    {
        internal CommandDescription(int[] args, byte code, int? index, Departures departures, int[] stray,
                                    bool valid, string text)
        {
            Args = new ReadOnlyCollection<int>(args);
            Code = code;
            Index = index;
            Departures = departures;
            Stray = new ReadOnlyCollection<int>(stray);
            Valid = valid;
            // The library's line: the words, then " (departure)" for each; no
            // word holds a parenthesis.
            int words = text.IndexOf(" (", StringComparison.Ordinal);
            Words = words < 0 ? text : text.Substring(0, words);
            Encoder = Words.Split(' ')[0];
            DepartureText = words < 0 ? "" : text.Substring(words + 1);
            Faults = new ReadOnlyCollection<string>(
                words < 0 ? new string[0]
                          : DepartureText.Substring(1, DepartureText.Length - 2)
                                .Split(new[] { ") (" }, StringSplitOptions.None));
            text_ = text;
        }

        private readonly string text_;

        /// <summary>
        /// The encoder call that builds the frame, as <c>qel encode</c> names it
        /// ("set-angle"). Where several calls build the same bytes, the most
        /// specific: turn-stop for turn 0 0, zoom-stop for zoom speed 0, the
        /// named command for a raw code that it uses, switch-video for codes 0 to 4.
        /// </summary>
        public string Encoder { get; private set; }
        /// <summary>The encoder's arguments in the order it takes them.</summary>
        public IList<int> Args { get; private set; }
        /// <summary>Byte 2: the command code, or the primary channel of a video switch.</summary>
        public byte Code { get; private set; }
        /// <summary>The lowest command table index that gives <see cref="Code"/>, or null.</summary>
        public int? Index { get; private set; }
        /// <summary>Each way the bytes depart from what the call builds; None when none.</summary>
        public Departures Departures { get; private set; }
        /// <summary>The offsets of the parameter bytes (3 to 14) that are not 0 although the encoder leaves them 0.</summary>
        public IList<int> Stray { get; private set; }
        /// <summary>True when the call builds exactly these bytes.</summary>
        public bool Valid { get; private set; }
        /// <summary>
        /// The <c>qel encode</c> command line of the call: "set-angle 9000 -18000",
        /// codes of <c>cmd</c> in hex ("cmd 0x33"). For a valid frame it rebuilds
        /// exactly the frame's 16 bytes.
        /// </summary>
        public string Words { get; private set; }
        /// <summary>
        /// Each departure in words, in the order of its bit: "not EB 90", "bad checksum",
        /// "bytes 9-14 not zero", "argument out of range", "code in no table entry".
        /// </summary>
        public IList<string> Faults { get; private set; }
        /// <summary>
        /// The departures as qel prints them after the words, each in parentheses:
        /// "(bad checksum) (bytes 9-14 not zero)"; "" when valid.
        /// </summary>
        public string DepartureText { get; private set; }

        /// <summary>The words and then the departures, as qel prints the command.</summary>
        public override string ToString()
        {
            return text_;
        }

    }

    public static unsafe partial class Commands
    {
        /// <summary>
        /// Describes a 16-byte command frame, whatever its bytes hold: which encoder
        /// call builds it and every way it departs from that call. A frame of another
        /// length throws ArgumentException naming its length.
        /// </summary>
        public static CommandDescription Describe(byte[] frame)
        {
            if (frame == null) throw new ArgumentNullException("frame");
            if (frame.Length != Limits.FrameSize)
            {
                throw new ArgumentException(
                    string.Format("frame holds {0} bytes; a command frame is {1}", frame.Length, Limits.FrameSize),
                    "frame");
            }
            NativeCommand described;
            int exact;
            fixed (byte* f = frame) exact = Native.Library.CommandDescribe(f, out described);
            var args = new int[described.ArgCount];
            for (int i = 0; i < args.Length; ++i) args[i] = described.Args[i];
            var stray = Enumerable.Range(0, Limits.FrameSize).Where(i => ((described.Stray >> i) & 1) != 0).ToArray();
            // The library words the description, so that every binding prints it alike.
            var text = new byte[Protocol.COMMAND_TEXT_SIZE];
            UIntPtr length;
            fixed (byte* t = text) length = Native.Library.CommandText(ref described, t, (UIntPtr)text.Length);
            return new CommandDescription(args, described.Code, described.Index >= 0 ? described.Index : (int?)null,
                                          (Departures)described.Departures, stray, exact == 1,
                                          Encoding.ASCII.GetString(text, 0, (int)length));
        }
    }
}
