// SPDX-License-Identifier: MIT
// The streams of the host's direction against frames the assembly's own
// encoders built, put at known offsets between noise, and against the hunt's
// hard cases at every split, with counts that add up exactly.
using System;
using System.Collections.Generic;
using System.Linq;
using NUnit.Framework;

namespace Norvak.Qel.Tests
{
    [TestFixture]
    public class HostStreamTests
    {
        private static byte[] Concat(params byte[][] parts)
        {
            return parts.SelectMany(p => p).ToArray();
        }

        private static byte[] Damaged(byte[] frame)
        {
            var copy = (byte[])frame.Clone();
            copy[copy.Length - 1] ^= 1;
            return copy;
        }

        private static readonly Func<Random, byte[]>[] Encoders = {
            r => Commands.Cmd(r.Next(256)),
            r => Commands.CmdConst(r.Next(Limits.CommandCount)),
            r => Commands.ZoomUp(r.Next(256)),
            r => Commands.ZoomDown(r.Next(256)),
            r => Commands.ZoomStop(),
            r => Commands.Turn(r.Next(Limits.TurnRateMin, Limits.TurnRateMax + 1),
                               r.Next(Limits.TurnRateMin, Limits.TurnRateMax + 1)),
            r => Commands.TurnStop(),
            r => Commands.SetAngle(r.Next(Limits.PitchMin, Limits.PitchMax + 1), r.Next(Limits.YawMin, Limits.YawMax + 1)),
            r => Commands.TrackPoint(r.Next(Limits.TrackXMin, Limits.TrackXMax + 1),
                                     r.Next(Limits.TrackYMin, Limits.TrackYMax + 1)),
            r => Commands.GyroDrift(r.Next(Limits.DriftMin, Limits.DriftMax + 1)),
            r => Commands.SwitchVideo(r.Next(Limits.CommandCount), r.Next(Limits.CommandCount)),
        };

        private static byte[] EncodedCommand(Random r)
        {
            return Encoders[r.Next(Encoders.Length)](r);
        }

        private static byte[] EncodedMessage(Random r)
        {
            // Both sides of the longest message a frame holds, and the longest of all.
            int[] sizes = { 0, 1, 7, 124, 125, 255, r.Next(256) };
            var payload = new byte[sizes[r.Next(sizes.Length)]];
            r.NextBytes(payload);
            return Commands.NetMessage(payload);
        }

        // Frames between noise that holds EB but never EB 90, so that no
        // candidate starts in it; the stream ends with a frame.
        private static byte[] Built(Func<Random, byte[]> make, int seed, int frames, List<KeyValuePair<long, byte[]>> put)
        {
            var r = new Random(seed);
            var stream = new List<byte>();
            int[] gaps = { 0, 0, 1, 2, 5, 17 };
            for (int i = 0; i < frames; ++i)
            {
                for (int n = gaps[r.Next(gaps.Length)]; n > 0; --n)
                {
                    byte b = r.Next(5) == 0 ? (byte)0xEB : (byte)r.Next(256);
                    if (b == 0x90 && stream.Count > 0 && stream[stream.Count - 1] == 0xEB) b = 0x91;
                    stream.Add(b);
                }
                var frame = make(r);
                put.Add(new KeyValuePair<long, byte[]>(stream.Count, frame));
                stream.AddRange(frame);
            }
            return stream.ToArray();
        }

        private static List<Frame> Fed(HostStream stream, byte[] data, IEnumerable<int> lengths)
        {
            var found = new List<Frame>();
            int at = 0;
            foreach (int len in lengths)
            {
                found.AddRange(stream.Feed(data, at, len));
                at += len;
            }
            return found;
        }

        private static string Shown(long offset, byte[] data)
        {
            return offset + " " + BitConverter.ToString(data);
        }

        // 0 one byte a call, 1 the whole stream in one, else random lengths up to 300.
        private static IEnumerable<int> Chunks(int how, int total)
        {
            var random = new Random(how);
            for (int at = 0; at < total;)
            {
                int len = Math.Min(how == 0 ? 1 : how == 1 ? total : random.Next(301), total - at);
                yield return len;
                at += len;
            }
        }

        [TestCase(0)]
        [TestCase(1)]
        [TestCase(2)]
        public void EveryEncodedCommandIsFoundWhereItWasPutAndDescribed(int chunking)
        {
            var put = new List<KeyValuePair<long, byte[]>>();
            var data = Built(EncodedCommand, 3, 400, put);
            using (var stream = new CommandStream())
            {
                var found = Fed(stream, data, Chunks(chunking, data.Length));
                CollectionAssert.AreEqual(put.Select(p => Shown(p.Key, p.Value)), found.Select(f => Shown(f.Offset, f.Data)));
                foreach (var f in found)
                {
                    Assert.AreEqual(FrameKind.Command, f.Kind);
                    Assert.AreEqual(Commands.Describe(f.Data).ToString(), f.Description.ToString());
                }
                var counts = stream.Counts;
                Assert.AreEqual(data.Length, counts.Bytes);
                Assert.AreEqual(put.Count, counts.Commands);
                Assert.AreEqual(0, counts.BadCommands + counts.NetMessages + counts.BadNetMessages + counts.LongNetMessages);
                Assert.AreEqual(data.Length - 16 * put.Count, counts.Unframed);
            }
        }

        [TestCase(0)]
        [TestCase(1)]
        [TestCase(2)]
        public void EveryEncodedNetMessageIsFoundOrCountedAsTooLong(int chunking)
        {
            var put = new List<KeyValuePair<long, byte[]>>();
            var data = Built(EncodedMessage, 4, 300, put);
            var framed = put.Where(p => p.Value.Length <= HeaderStream.LengthMax).ToList();
            Assert.Greater(put.Count - framed.Count, 20);
            using (var stream = new NetMessageStream())
            {
                var found = Fed(stream, data, Chunks(chunking, data.Length));
                CollectionAssert.AreEqual(framed.Select(p => Shown(p.Key, p.Value)), found.Select(f => Shown(f.Offset, f.Data)));
                Assert.IsTrue(found.All(f => f.Kind == FrameKind.NetMessage && f.Description == null));
                var counts = stream.Counts;
                Assert.AreEqual(data.Length, counts.Bytes);
                Assert.AreEqual(framed.Count, counts.NetMessages);
                Assert.AreEqual(put.Count - framed.Count, counts.LongNetMessages);
                Assert.AreEqual(0, counts.BadNetMessages + counts.Commands + counts.BadCommands);
                Assert.AreEqual(data.Length - framed.Sum(p => p.Value.Length), counts.Unframed);
            }
        }

        private static readonly byte[] Angle = Commands.SetAngle(9000, -18000);
        private static readonly byte[] Stop = Commands.TurnStop();
        private static readonly byte[] Message = Commands.NetMessage(new byte[] { 1, 2, 3 });
        private static readonly byte[] TooLong = Commands.NetMessage(new byte[125]);

        // name, command stream?, stream, frames as "offset length", counts:
        // good, bad, long, unframed.
        internal static readonly object[] Hunts = {
            new object[] { "EB EB 90", true, Concat(new byte[] { 0xEB }, Angle), "1 16", new long[] { 1, 0, 0, 1 } },
            new object[] { "behind a damaged frame", true, Concat(Damaged(Angle), Stop), "16 16", new long[] { 1, 1, 0, 16 } },
            new object[] { "inside a frame cut short", true, Concat(Commands.Cmd(0x33).Take(7).ToArray(), Angle, Stop),
                           "7 16,23 16", new long[] { 2, 1, 0, 7 } },
            new object[] { "a message behind a damaged one", false, Concat(new byte[] { 0xEB }, Damaged(Message), Message),
                           "8 7", new long[] { 1, 1, 0, 8 } },
            // Its candidate holds the messages until 259 bytes have come.
            new object[] { "messages inside a long candidate", false,
                           Concat(new byte[] { 0xEB, 0x90, 0xFF, 0x01 }, Concat(Enumerable.Repeat(Message, 40).ToArray())),
                           string.Join(",", Enumerable.Range(0, 40).Select(i => (4 + 7 * i) + " 7")), new long[] { 40, 1, 0, 4 } },
            new object[] { "one too long", false, Concat(TooLong, Message), "129 7", new long[] { 1, 0, 1, 129 } },
        };

        [TestCaseSource("Hunts")]
        public void TheHuntAtEverySplit(string name, bool command, byte[] data, string frames, long[] counts)
        {
            for (int split = 0; split <= data.Length; ++split)
            {
                using (HostStream stream = command ? (HostStream)new CommandStream() : new NetMessageStream())
                {
                    var found = stream.Feed(data, 0, split).Concat(stream.Feed(data, split, data.Length - split));
                    Assert.AreEqual(frames, string.Join(",", found.Select(f => f.Offset + " " + f.Data.Length)), name);
                    var c = stream.Counts;
                    var got = command ? new[] { c.Commands, c.BadCommands, c.LongNetMessages, c.Unframed }
                                      : new[] { c.NetMessages, c.BadNetMessages, c.LongNetMessages, c.Unframed };
                    CollectionAssert.AreEqual(counts, got, name + " at " + split);
                    Assert.AreEqual(data.Length, c.Bytes);
                }
            }
        }

        [Test]
        public void AFrameWhoseSumPassesIsFoundWithItsDeparturesNamed()
        {
            var stray = (byte[])Angle.Clone();
            stray[12] = 7;
            stray[15] = Checksum.Add8(stray, 0, 15);
            using (var stream = new CommandStream())
            {
                var frame = stream.Feed(stray).Single();
                Assert.IsFalse(frame.Description.Valid);
                Assert.AreEqual("(byte 12 not zero)", frame.Description.DepartureText);
                Assert.AreEqual("turn-stop", stream.Feed(Commands.Turn(0, 0)).Single().Description.ToString());
            }
        }

        [Test]
        public void ResetDropsThePartialFrameAndDisposeEndsTheStream()
        {
            var stream = new CommandStream();
            CollectionAssert.IsEmpty(stream.Feed(Concat(new byte[] { 0 }, Angle.Take(5).ToArray())));
            stream.Reset();
            Assert.AreEqual(0, stream.Counts.Bytes);
            // The partial frame is gone, and offsets count from the reset.
            var frame = stream.Feed(Concat(Angle.Skip(5).ToArray(), Angle)).Single();
            Assert.AreEqual(Shown(11, Angle), Shown(frame.Offset, frame.Data));
            Assert.AreEqual(11, stream.Counts.Unframed);
            stream.Dispose();
            Assert.Throws<ObjectDisposedException>(() => { var unused = stream.Counts; });
            Assert.Throws<ObjectDisposedException>(() => stream.Feed(Angle));
        }
    }
}
