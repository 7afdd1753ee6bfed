// SPDX-License-Identifier: MIT
// One table of the encoders' ranges: each row is checked against the
// header's macros and what the C# encoders accept and refuse. The generated
// constants of both bindings are compared with the header's by the Python
// package's test_protocol.py, which runs without mono.
using System;
using System.Globalization;
using System.IO;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Norvak.Qel.Tests
{
    [TestFixture]
    public class RangeTests
    {
        // name: the parameter named in the error; macro: the header's
        // NORVAK_QEL_<macro>_MIN and _MAX, or null where the range is the C
        // parameter's width or the command table's indexes.
        internal static object[] Row(string name, string macro, int min, int max, Func<int, byte[]> call)
        {
            return new object[] { name, macro, min, max, call };
        }

        internal static readonly object[] Ranges = {
            Row("pitch", "PITCH", Limits.PitchMin, Limits.PitchMax, v => Commands.SetAngle(v, 0)),
            Row("yaw", "YAW", Limits.YawMin, Limits.YawMax, v => Commands.SetAngle(0, v)),
            Row("pitchSpeed", "TURN_RATE", Limits.TurnRateMin, Limits.TurnRateMax, v => Commands.Turn(v, 0)),
            Row("yawSpeed", "TURN_RATE", Limits.TurnRateMin, Limits.TurnRateMax, v => Commands.Turn(0, v)),
            Row("x", "TRACK_X", Limits.TrackXMin, Limits.TrackXMax, v => Commands.TrackPoint(v, 0)),
            Row("y", "TRACK_Y", Limits.TrackYMin, Limits.TrackYMax, v => Commands.TrackPoint(0, v)),
            Row("drift", "DRIFT", Limits.DriftMin, Limits.DriftMax, Commands.GyroDrift),
            Row("code", null, Limits.ByteMin, Limits.ByteMax, Commands.Cmd),
            Row("speed", null, Limits.ByteMin, Limits.ByteMax, Commands.ZoomUp),
            Row("speed", null, Limits.ByteMin, Limits.ByteMax, Commands.ZoomDown),
            // Table indexes: the C functions send code 0x00 outside the table, the
            // bindings refuse, as qel does.
            Row("index", null, Limits.IndexMin, Limits.IndexMax, Commands.CmdConst),
            Row("primary", null, Limits.IndexMin, Limits.IndexMax, v => Commands.SwitchVideo(v, 0)),
            Row("secondary", null, Limits.IndexMin, Limits.IndexMax, v => Commands.SwitchVideo(0, v)),
        };

        // Lengths: the array's length is the value checked.
        internal static readonly object[] Lengths = {
            Row("payload", null, 0, Limits.PayloadMax, n => Commands.NetMessage(new byte[n])),
            Row("count", null, 0, Limits.ChecksumMax, n => new[] { Checksum.Add8(new byte[n]) }),
        };

        internal static readonly object[] Values = {
            new object[] { "FRAME_SIZE", Limits.FrameSize },
            new object[] { "COMMAND_COUNT", Limits.CommandCount },
            new object[] { "ZOOM_SPEED_MAX", Limits.ZoomSpeedMax },
            new object[] { "NET_PAYLOAD_MAX", Limits.PayloadMax },
        };

        private static string SourceFile(string relative)
        {
            var root = Environment.GetEnvironmentVariable("NORVAK_QEL_SOURCE_DIR");
            Assert.IsNotNullOrEmpty(root, "NORVAK_QEL_SOURCE_DIR must name the source tree");
            return File.ReadAllText(Path.Combine(root, relative));
        }

        private static long Number(string text)
        {
            text = text.Replace("(", "").Replace(")", "").Trim();
            bool negative = text.StartsWith("-");
            text = text.TrimStart('-').Trim();
            long value = text.StartsWith("0x") || text.StartsWith("0X")
                             ? long.Parse(text.Substring(2), NumberStyles.HexNumber)
                             : long.Parse(text);
            return negative ? -value : value;
        }

        internal static long HeaderMacro(string name, string header = "include/norvak_qel_common.h")
        {
            var match = Regex.Match(SourceFile(header),
                                    @"^#define NORVAK_QEL_" + name + @" (\(?-?\d+\)?)\s*$", RegexOptions.Multiline);
            Assert.IsTrue(match.Success, "the header defines NORVAK_QEL_" + name);
            return Number(match.Groups[1].Value);
        }

        [TestCaseSource("Ranges")]
        [TestCaseSource("Lengths")]
        public void TheRangeIsTheHeaders(string name, string macro, int min, int max, Func<int, byte[]> call)
        {
            if (macro != null)
            {
                Assert.AreEqual(HeaderMacro(macro + "_MIN"), min, name + " minimum in the header");
                Assert.AreEqual(HeaderMacro(macro + "_MAX"), max, name + " maximum in the header");
            }
        }

        [TestCaseSource("Values")]
        public void TheValueIsTheHeaders(string macro, int value)
        {
            Assert.AreEqual(HeaderMacro(macro), value);
        }

        [Test]
        public void TheTableIndexesAreThoseOfTheHeadersCommandTable()
        {
            Assert.AreEqual(0, Limits.IndexMin);
            Assert.AreEqual(HeaderMacro("COMMAND_COUNT") - 1, Limits.IndexMax);
        }

        [TestCaseSource("Ranges")]
        public void BothBoundsAreAcceptedAndOneBeyondIsRefusedNamingTheRange(string name, string macro, int min, int max,
                                                                              Func<int, byte[]> call)
        {
            Assert.AreEqual(Limits.FrameSize, call(min).Length);
            Assert.AreEqual(Limits.FrameSize, call(max).Length);
            foreach (int beyond in new[] { min - 1, max + 1, int.MinValue, int.MaxValue })
            {
                var refused = Assert.Throws<ArgumentOutOfRangeException>(() => call(beyond));
                Assert.AreEqual(name, refused.ParamName);
                Assert.AreEqual(beyond, refused.ActualValue);
                StringAssert.Contains(string.Format("{0} = {1} is outside the accepted range {2} to {3}", name, beyond,
                                                    min, max),
                                      refused.Message);
            }
        }

        [TestCaseSource("Lengths")]
        public void TheLongestArrayIsAcceptedAndOneByteMoreRefused(string name, string macro, int min, int max,
                                                                   Func<int, byte[]> call)
        {
            Assert.IsNotNull(call(min));
            Assert.IsNotNull(call(max));
            var refused = Assert.Throws<ArgumentOutOfRangeException>(() => call(max + 1));
            Assert.AreEqual(name, refused.ParamName);
            StringAssert.Contains(string.Format("holds {0} bytes, outside the accepted length 0 to {1}", max + 1, max),
                                  refused.Message);
        }

        internal static readonly object[] NullArrays = {
            new object[] { "payload", (TestDelegate)(() => Commands.NetMessage(null)) },
            new object[] { "data", (TestDelegate)(() => Checksum.Add8(null)) },
            new object[] { "data", (TestDelegate)(() => Checksum.Add8(null, 0, 0)) },
            new object[] { "header", (TestDelegate)(() => new HeaderStream(null, 6)) },
            new object[] { "data", (TestDelegate)(() => Feed(s => s.Feed(null))) },
            new object[] { "data", (TestDelegate)(() => Feed(s => s.Feed(null, 0, 0))) },
        };

        private static void Feed(Action<FrameStream> feed)
        {
            using (var stream = new TelemetryStream()) feed(stream);
        }

        [TestCaseSource("NullArrays")]
        public void ANullArrayThrowsArgumentNullException(string name, TestDelegate call)
        {
            Assert.AreEqual(name, Assert.Throws<ArgumentNullException>(call).ParamName);
        }

        internal static readonly object[] Spans = {
            new object[] { "offset", -1, 0 }, new object[] { "offset", 5, 0 }, new object[] { "count", 0, 5 },
            new object[] { "count", 2, 3 },   new object[] { "count", 1, -1 },
        };

        [TestCaseSource("Spans")]
        public void ASpanOutsideTheArrayIsRefused(string name, int offset, int count)
        {
            var data = new byte[4];
            Assert.AreEqual(name, Assert.Throws<ArgumentOutOfRangeException>(() => Checksum.Add8(data, offset, count)).ParamName);
            using (var stream = new TelemetryStream())
            {
                Assert.AreEqual(name, Assert.Throws<ArgumentOutOfRangeException>(() => stream.Feed(data, offset, count)).ParamName);
            }
        }

        internal static readonly object[] Sums = {
            new object[] { "01 02 03", 0, 3, 0x06 },
            new object[] { "FF 02", 0, 2, 0x01 },
            new object[] { "", 0, 0, 0x00 },
            new object[] { "10 20 30 40", 1, 2, 0x50 },
            new object[] { "10 20 30 40", 4, 0, 0x00 },
        };

        [TestCaseSource("Sums")]
        public void Add8SumsTheSpanModulo256(string bytes, int offset, int count, int sum)
        {
            var data = Golden.Hex(bytes);
            Assert.AreEqual(sum, Checksum.Add8(data, offset, count));
            if (offset == 0 && count == data.Length) Assert.AreEqual(sum, Checksum.Add8(data));
        }

        [Test]
        public void Add8CoversTheLongestSpan()
        {
            var data = new byte[Limits.ChecksumMax + 2];
            for (int i = 0; i < data.Length; ++i) data[i] = (byte)(i * 31 + 7);
            long sum = 0;
            for (int i = 1; i <= Limits.ChecksumMax; ++i) sum += data[i];
            Assert.AreEqual((byte)sum, Checksum.Add8(data, 1, Limits.ChecksumMax));
        }
    }
}
