// SPDX-License-Identifier: MIT
// Command frames read back: the shared table of descriptions, every golden
// command frame rebuilt from its words, the fields of a description, and the
// frames Describe refuses.
using System;
using System.Globalization;
using System.Linq;
using System.Reflection;
using System.Text;
using NUnit.Framework;

namespace Norvak.Qel.Tests
{
    [TestFixture]
    public class DescriptionTests
    {
        [TestCaseSource(typeof(SharedTables), "Descriptions")]
        public void EachFrameReadsAsTheSharedTableHasIt(string name, string frame, string words, string departures,
                                                        int? index)
        {
            var described = Commands.Describe(Golden.Hex(frame));
            Assert.AreEqual(words, described.Words, name);
            Assert.AreEqual(departures, described.DepartureText, name);
            Assert.AreEqual(index, described.Index, name);
            Assert.AreEqual(departures.Length == 0, described.Valid, name);
            Assert.AreEqual((words + " " + departures).Trim(), described.ToString(), name);
        }

        // The frame that the assembly's encoder of the first word's name
        // builds from the other words: set-angle is Commands.SetAngle.
        private static byte[] Rebuilt(string words)
        {
            var parts = words.Split(' ');
            var method = string.Concat(parts[0].Split('-').Select(w => char.ToUpperInvariant(w[0]) + w.Substring(1)));
            var args = parts.Skip(1)
                           .Select(a => a.StartsWith("0x", StringComparison.Ordinal)
                                            ? int.Parse(a.Substring(2), NumberStyles.HexNumber, CultureInfo.InvariantCulture)
                                            : int.Parse(a, CultureInfo.InvariantCulture))
                           .Cast<object>()
                           .ToArray();
            var encoder = typeof(Commands).GetMethod(method, args.Select(a => typeof(int)).ToArray());
            Assert.IsNotNull(encoder, "no encoder Commands." + method);
            return (byte[])encoder.Invoke(null, args);
        }

        [TestCaseSource(typeof(SharedTables), "GoldenCommands")]
        public void EveryGoldenCommandFrameIsRebuiltByItsWords(string name, string frame)
        {
            var described = Commands.Describe(Golden.Hex(frame));
            // A raw code that no table entry gives is built, and named as such.
            Assert.AreEqual(described.Index.HasValue, described.Valid, name);
            Assert.AreEqual(described.Valid ? Departures.None : Departures.Code, described.Departures, name);
            Assert.AreEqual(frame, Golden.Hex(Rebuilt(described.Words)), name + ": " + described.Words);
        }

        [Test]
        public void TheFieldsOfAValidFrame()
        {
            var described = Commands.Describe(Commands.SetAngle(9000, -18000));
            Assert.AreEqual("set-angle", described.Encoder);
            CollectionAssert.AreEqual(new[] { 9000, -18000 }, described.Args);
            Assert.AreEqual(0x26, described.Code);
            Assert.AreEqual(26, described.Index);
            Assert.AreEqual(Departures.None, described.Departures);
            CollectionAssert.IsEmpty(described.Stray);
            CollectionAssert.IsEmpty(described.Faults);
            Assert.IsTrue(described.Valid);
            Assert.AreEqual(0, Commands.Describe(Commands.TurnStop()).Args.Count);
        }

        [Test]
        public void TheFieldsOfAFrameThatDeparts()
        {
            // Bytes 9 to 14 set and the checksum left as it was.
            var frame = Commands.Cmd(0x99);
            for (int i = 9; i < 15; ++i) frame[i] = 1;
            var described = Commands.Describe(frame);
            Assert.AreEqual("cmd", described.Encoder);
            CollectionAssert.AreEqual(new[] { 0x99 }, described.Args);
            Assert.AreEqual(0x99, described.Code);
            Assert.IsNull(described.Index);
            Assert.AreEqual(Departures.Checksum | Departures.StrayBytes | Departures.Code, described.Departures);
            CollectionAssert.AreEqual(new[] { 9, 10, 11, 12, 13, 14 }, described.Stray);
            CollectionAssert.AreEqual(new[] { "bad checksum", "bytes 9-14 not zero", "code in no table entry" },
                                      described.Faults);
            Assert.IsFalse(described.Valid);
        }

        [TestCase(0)]
        [TestCase(15)]
        [TestCase(17)]
        [TestCase(32)]
        public void AFrameOfAnotherLengthThrowsNamingIt(int length)
        {
            var error = Assert.Throws<ArgumentException>(() => Commands.Describe(new byte[length]));
            Assert.AreEqual("frame", error.ParamName);
            StringAssert.StartsWith(string.Format("frame holds {0} bytes; a command frame is 16", length),
                                    error.Message);
        }

        [Test]
        public void ANullFrameThrows()
        {
            Assert.AreEqual("frame", Assert.Throws<ArgumentNullException>(() => Commands.Describe(null)).ParamName);
        }

        // The library's text of a cmd description of code 0x33 with this
        // encoder and these departures.
        private static unsafe string TextOf(byte encoder, uint departures)
        {
            var command = new NativeCommand { Encoder = encoder, Code = 0x33, ArgCount = 1, Departures = departures };
            command.Args[0] = 0x33;
            var text = new byte[Protocol.COMMAND_TEXT_SIZE];
            UIntPtr length;
            fixed (byte* t = text) length = Native.Library.CommandText(ref command, t, (UIntPtr)text.Length);
            return Encoding.ASCII.GetString(text, 0, (int)length);
        }

        // The library words every encoder and departure the header names: an
        // encoder it does not word reads as cmd of its code, as ENCODER_CMD of
        // that code does, so each one words its own.
        [Test]
        public void EveryEncoderAndDepartureOfTheHeaderHasItsWords()
        {
            var facts = typeof(Limits).Assembly.GetType("Norvak.Qel.Protocol")
                            .GetFields(BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public);
            var encoders = facts.Where(f => f.Name.StartsWith("ENCODER_", StringComparison.Ordinal))
                               .Select(f => (int)f.GetValue(null)).ToArray();
            Assert.AreEqual(encoders.Length, encoders.Select(e => TextOf((byte)e, 0)).Distinct().Count());
            var departures = facts.Where(f => f.Name.StartsWith("DEPARTS_", StringComparison.Ordinal))
                                 .Select(f => (uint)(int)f.GetValue(null)).ToArray();
            var texts = departures.Select(d => TextOf(Protocol.ENCODER_CMD, d)).Distinct().ToArray();
            Assert.AreEqual(departures.Length, texts.Length);
            Assert.That(texts, Has.All.Matches<string>(t => t.Split('(').Length == 2));
            CollectionAssert.AreEquivalent(departures, Enum.GetValues(typeof(Departures)).Cast<uint>().Where(d => d != 0));
        }
    }
}
