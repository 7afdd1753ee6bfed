// SPDX-License-Identifier: MIT
// The encoders' known frames, all in one table, as the C encoder tests have
// them.
using System;
using System.Linq;
using NUnit.Framework;

namespace Norvak.Qel.Tests
{
    internal static class Golden
    {
        internal static byte[] Hex(string text)
        {
            return text.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries)
                .Select(b => Convert.ToByte(b, 16)).ToArray();
        }

        internal static string Hex(byte[] data)
        {
            return string.Join(" ", data.Select(b => b.ToString("X2")));
        }

        internal static object[] Case(string name, Func<byte[]> encode, string frame)
        {
            return new object[] { name, encode, frame };
        }

        internal static readonly object[] Frames = {
            Case("Cmd 0x33", () => Commands.Cmd(0x33), "EB 90 33 00 00 00 00 00 00 00 00 00 00 00 00 AE"),
            Case("Cmd 0xFF", () => Commands.Cmd(0xFF), "EB 90 FF 00 00 00 00 00 00 00 00 00 00 00 00 7A"),
            Case("CmdConst 7", () => Commands.CmdConst(7), "EB 90 50 00 00 00 00 00 00 00 00 00 00 00 00 CB"),
            Case("CmdConst 0", () => Commands.CmdConst(0), "EB 90 00 00 00 00 00 00 00 00 00 00 00 00 00 7B"),
            Case("ZoomUp 50", () => Commands.ZoomUp(50), "EB 90 25 00 00 00 00 00 32 00 00 00 00 00 00 D2"),
            Case("ZoomUp 100", () => Commands.ZoomUp(100), "EB 90 25 00 00 00 00 00 64 00 00 00 00 00 00 04"),
            Case("ZoomUp 150 capped", () => Commands.ZoomUp(150), "EB 90 25 00 00 00 00 00 64 00 00 00 00 00 00 04"),
            Case("ZoomUp 0", () => Commands.ZoomUp(0), "EB 90 25 00 00 00 00 00 00 00 00 00 00 00 00 A0"),
            Case("ZoomDown 10", () => Commands.ZoomDown(10), "EB 90 25 00 00 00 00 00 F6 00 00 00 00 00 00 96"),
            Case("ZoomDown 100", () => Commands.ZoomDown(100), "EB 90 25 00 00 00 00 00 9C 00 00 00 00 00 00 3C"),
            Case("ZoomDown 255 capped", () => Commands.ZoomDown(255), "EB 90 25 00 00 00 00 00 9C 00 00 00 00 00 00 3C"),
            Case("ZoomStop", Commands.ZoomStop, "EB 90 25 00 00 00 00 00 00 00 00 00 00 00 00 A0"),
            Case("TurnStop", Commands.TurnStop, "EB 90 24 00 00 00 00 00 00 00 00 00 00 00 00 9F"),
            Case("Turn 100 -200", () => Commands.Turn(100, -200), "EB 90 24 38 FF 64 00 00 00 00 00 00 00 00 00 3A"),
            Case("Turn upper bounds", () => Commands.Turn(1000, 1000), "EB 90 24 E8 03 E8 03 00 00 00 00 00 00 00 00 75"),
            Case("Turn lower bounds", () => Commands.Turn(-1000, -1000), "EB 90 24 18 FC 18 FC 00 00 00 00 00 00 00 00 C7"),
            Case("SetAngle 9000 -18000", () => Commands.SetAngle(9000, -18000), "EB 90 26 B0 B9 28 23 00 00 00 00 00 00 00 00 55"),
            Case("SetAngle lower bounds", () => Commands.SetAngle(-9000, -18000), "EB 90 26 B0 B9 D8 DC 00 00 00 00 00 00 00 00 BE"),
            Case("SetAngle upper bounds", () => Commands.SetAngle(9000, 18000), "EB 90 26 50 46 28 23 00 00 00 00 00 00 00 00 82"),
            Case("TrackPoint upper bounds", () => Commands.TrackPoint(959, 539), "EB 90 0D BF 03 1B 02 00 00 00 00 00 00 00 00 67"),
            Case("TrackPoint lower bounds", () => Commands.TrackPoint(-960, -540), "EB 90 0D 40 FC E4 FD 00 00 00 00 00 00 00 00 A5"),
            Case("GyroDrift -2000", () => Commands.GyroDrift(-2000), "EB 90 2C 30 F8 00 00 00 00 00 00 00 00 00 00 CF"),
            Case("GyroDrift 2000", () => Commands.GyroDrift(2000), "EB 90 2C D0 07 00 00 00 00 00 00 00 00 00 00 7E"),
            Case("SwitchVideo 2 3", () => Commands.SwitchVideo(2, 3), "EB 90 02 00 00 00 00 03 00 00 00 00 00 00 00 80"),
            Case("SwitchVideo 5 3", () => Commands.SwitchVideo(5, 3), "EB 90 01 00 00 00 00 03 00 00 00 00 00 00 00 7F"),
            Case("SwitchVideo 2 2", () => Commands.SwitchVideo(2, 2), "EB 90 02 00 00 00 00 00 00 00 00 00 00 00 00 7D"),
            Case("SwitchVideo 7 1", () => Commands.SwitchVideo(7, 1), "EB 90 01 00 00 00 00 00 00 00 00 00 00 00 00 7C"),
            Case("SwitchVideo 4 44", () => Commands.SwitchVideo(4, 44), "EB 90 04 00 00 00 00 00 00 00 00 00 00 00 00 7F"),
            Case("SwitchVideo 8 0", () => Commands.SwitchVideo(8, 0), "EB 90 01 00 00 00 00 00 00 00 00 00 00 00 00 7C"),
            Case("SwitchVideo 1 4", () => Commands.SwitchVideo(1, 4), "EB 90 01 00 00 00 00 04 00 00 00 00 00 00 00 80"),
            Case("SwitchVideo 2 1", () => Commands.SwitchVideo(2, 1), "EB 90 02 00 00 00 00 01 00 00 00 00 00 00 00 7E"),
            Case("SwitchVideo 3 8", () => Commands.SwitchVideo(3, 8), "EB 90 03 00 00 00 00 00 00 00 00 00 00 00 00 7E"),
            Case("CmdConst 56", () => Commands.CmdConst(56), "EB 90 DE 00 00 00 00 00 00 00 00 00 00 00 00 59"),
            Case("NetMessage 01 02 03", () => Commands.NetMessage(new byte[] { 1, 2, 3 }), "EB 90 03 01 02 03 06"),
            Case("NetMessage empty", () => Commands.NetMessage(new byte[0]), "EB 90 00 00"),
            Case("NetMessage sum wraps", () => Commands.NetMessage(new byte[] { 0xFF, 0x02 }), "EB 90 02 FF 02 01"),
        };
    }

    [TestFixture]
    public class GoldenFrameTests
    {
        [TestCaseSource(typeof(Golden), "Frames")]
        public void TheEncoderWritesTheKnownFrame(string name, Func<byte[]> encode, string frame)
        {
            Assert.AreEqual(frame, Golden.Hex(encode()), name);
        }

        [Test]
        public void EachCallReturnsANewArray()
        {
            var first = Commands.ZoomStop();
            first[2] = 0;
            Assert.AreEqual(0x25, Commands.ZoomStop()[2]);
            Assert.AreNotSame(Commands.TurnStop(), Commands.TurnStop());
        }

        [Test]
        public void TheLongestNetMessageCarriesItsPayload()
        {
            var payload = Enumerable.Range(0, 255).Select(i => (byte)(i * 7 + 1)).ToArray();
            var message = Commands.NetMessage(payload);
            Assert.AreEqual(259, message.Length);
            Assert.AreEqual("EB 90 FF", Golden.Hex(message.Take(3).ToArray()));
            CollectionAssert.AreEqual(payload, message.Skip(3).Take(255).ToArray());
            Assert.AreEqual((byte)payload.Sum(b => b), message[258]);
        }
    }
}
