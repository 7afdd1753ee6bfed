// SPDX-License-Identifier: MIT
// The streams against the sample streams the C tests generate (whose
// manifests list every valid frame), against hand-built streams of every kind
// of dropped frame, and their native state's lifetime.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Text.RegularExpressions;
using System.Threading;
using NUnit.Framework;

namespace Norvak.Qel.Tests
{
    [TestFixture]
    public class StreamTests
    {
        private sealed class Sample
        {
            public byte[] Bytes;
            public List<string> Frames = new List<string>();  // "offset kind HEX", as the manifest has them
        }

        private static Sample Generate(int frames, int seed)
        {
            var generator = Environment.GetEnvironmentVariable("NORVAK_QEL_SAMPLE_STREAM");
            if (string.IsNullOrEmpty(generator)) Assert.Ignore("NORVAK_QEL_SAMPLE_STREAM does not name the generator");
            var work = Path.Combine(Path.GetTempPath(), "norvak-qel-cs-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(work);
            try
            {
                string stream = Path.Combine(work, "sample.bin"), manifest = Path.Combine(work, "manifest.txt");
                var start = new ProcessStartInfo(generator, string.Format("{0} {1} {2} {3}", stream, manifest, frames, seed));
                start.UseShellExecute = false;
                using (var process = Process.Start(start))
                {
                    Assert.IsTrue(process.WaitForExit(60000), "the generator finished");
                    Assert.AreEqual(0, process.ExitCode, "the generator's exit status");
                }
                var sample = new Sample { Bytes = File.ReadAllBytes(stream) };
                sample.Frames.AddRange(File.ReadAllLines(manifest).Where(line => line.Length > 0));
                return sample;
            }
            finally
            {
                Directory.Delete(work, true);
            }
        }

        private static string Describe(Frame f)
        {
            return f.Offset + " " + f.ToString();
        }

        // Chunk lengths: 0 one byte at a time, 1 the whole stream in one, else
        // pseudo-random lengths from 0 to 300.
        private static IEnumerable<int> Chunks(int how, int total)
        {
            var random = new Random(how);
            for (int at = 0; at < total;)
            {
                int len = how == 0 ? 1 : how == 1 ? total : random.Next(301);
                len = Math.Min(len, total - at);
                yield return len;
                at += len;
            }
        }

        internal static readonly object[] Samples = {
            new object[] { 60, 0x51E1, 0 }, new object[] { 60, 0x51E1, 1 }, new object[] { 300, 7, 2 },
            new object[] { 300, 8, 3 },     new object[] { 1000, 9, 1 },
        };

        [TestCaseSource("Samples")]
        public void ATelemetryStreamWithRepliesFindsEveryFrameOfTheManifest(int frames, int seed, int chunking)
        {
            var sample = Generate(frames, seed);
            Assert.Greater(sample.Frames.Count, frames / 2);
            var found = new List<string>();
            using (var stream = new TelemetryStream(true))
            {
                int at = 0;
                foreach (int len in Chunks(chunking, sample.Bytes.Length))
                {
                    found.AddRange(stream.Feed(sample.Bytes, at, len).Select(Describe));
                    at += len;
                }
                CollectionAssert.AreEqual(sample.Frames, found);
                var counts = stream.Counts;
                Assert.AreEqual(sample.Bytes.Length, counts.Bytes);
                Assert.AreEqual(sample.Frames.Count(f => f.Contains(" state ")), counts.State);
                Assert.AreEqual(sample.Frames.Count(f => f.Contains(" target ")), counts.Target);
                Assert.AreEqual(sample.Frames.Count(f => f.Contains(" reply ")), counts.Reply);
            }
        }

        // Each kind's stream finds its kind's frames of the manifest.
        internal static readonly object[] Kinds = {
            new object[] { "state target", (Func<FrameStream>)(() => new TelemetryStream()) },
            new object[] { "reply", (Func<FrameStream>)(() => new ReplyStream()) },
            new object[] { "state", (Func<FrameStream>)(() => new HeaderStream(new byte[] { 0xEE, 0x16 }, 32)) },
        };

        [TestCaseSource("Kinds")]
        public void EachStreamFindsItsKindsOfTheManifest(string kinds, Func<FrameStream> make)
        {
            var sample = Generate(300, 21);
            var wanted = kinds.Split(' ');
            var expected = sample.Frames.Where(f => wanted.Contains(f.Split(' ')[1])).ToList();
            Assert.IsNotEmpty(expected);
            using (var stream = make())
            {
                var found = stream.Feed(sample.Bytes);
                // The header-matched stream calls its frames header frames.
                var described = found.Select(f => f.Kind == FrameKind.Header ? f.Offset + " state " + f.ToString().Substring(7)
                                                                           : Describe(f));
                CollectionAssert.AreEqual(expected, described);
            }
        }

        private static byte[] Concat(params byte[][] parts)
        {
            return parts.SelectMany(p => p).ToArray();
        }

        private static byte[] WithSum(params byte[] body)
        {
            return Concat(body, new[] { (byte)body.Sum(b => b) });
        }

        private static byte[] StateFrame(byte fill)
        {
            var body = Enumerable.Repeat(fill, 31).ToArray();
            body[0] = 0xEE;
            body[1] = 0x16;
            return WithSum(body);
        }

        private static byte[] Reply(byte reply, params byte[] data)
        {
            return WithSum(Concat(new byte[] { 0xEE, 0x19, reply, (byte)data.Length }, data));
        }

        [Test]
        public void CountsEveryKindOfDroppedFrameAndResetStartsOver()
        {
            var badState = StateFrame(0x01);
            badState[31] ^= 0xFF;
            var longReply = new byte[] { 0xEE, 0x19, 0x33, 124 };
            var reply = Reply(0x33, 1, 2, 3);
            var badReply = Reply(0x44);
            badReply[4] ^= 0x01;
            var targetBody = Enumerable.Range(0, 31).Select(i => (byte)(i * 5 + 1)).ToArray();
            targetBody[0] = 0xEE;
            targetBody[1] = 0x18;
            var target = WithSum(targetBody);
            var badTarget = (byte[])target.Clone();
            badTarget[10] ^= 0x40;
            var stream = Concat(new byte[] { 1, 2, 3 }, StateFrame(0x02), badState, longReply, new byte[] { 0 }, reply,
                                badReply, badTarget, target, new byte[] { 0xEE });
            using (var s = new TelemetryStream(true))
            {
                for (int round = 0; round < 2; ++round)
                {
                    var frames = s.Feed(stream);
                    Assert.AreEqual(new[] { FrameKind.State, FrameKind.Reply, FrameKind.Target }, frames.Select(f => f.Kind));
                    Assert.AreEqual(new long[] { 3, 3 + 32 + 32 + 4 + 1, stream.Length - 33 }, frames.Select(f => f.Offset));
                    CollectionAssert.AreEqual(reply, frames[1].Data);
                    CollectionAssert.AreEqual(target, frames[2].Data);
                    var c = s.Counts;
                    Assert.AreEqual(new long[] { stream.Length, 1, 1, 1, 0, 1, 1, 1, 0, 1 },
                                    new[] { c.Bytes, c.State, c.Target, c.Reply, c.Header, c.BadState, c.BadTarget,
                                            c.BadReply, c.BadHeader, c.LongReplies });
                    // The last 0xEE may begin a frame: it is not counted yet.
                    Assert.AreEqual(stream.Length - 32 - reply.Length - 32 - 1, c.Unframed);
                    s.Reset();
                    Assert.AreEqual(0, s.Counts.Bytes);
                    Assert.AreEqual(0, s.Counts.Unframed);
                }
            }
        }

        [Test]
        public void CountsBadHeaderMatchedFramesAndResetKeepsTheHeader()
        {
            var good = new byte[] { 0xA5, 0x5A, 0x01, 0x02, 0x03, 0x05 };
            var bad = (byte[])good.Clone();
            bad[5] = 0x06;
            var header = new byte[] { 0xA5, 0x5A };
            using (var s = new HeaderStream(header, 6))
            {
                header[0] = 0;  // the stream keeps its own copy
                for (int round = 0; round < 2; ++round)
                {
                    var frames = s.Feed(Concat(new byte[] { 0 }, bad, good));
                    Assert.AreEqual(1, frames.Count);
                    Assert.AreEqual(7, frames[0].Offset);
                    Assert.AreEqual(FrameKind.Header, frames[0].Kind);
                    CollectionAssert.AreEqual(good, frames[0].Data);
                    Assert.AreEqual(1, s.Counts.Header);
                    Assert.AreEqual(1, s.Counts.BadHeader);
                    Assert.AreEqual(7, s.Counts.Unframed);
                    s.Reset();
                }
            }
        }

        // More frames in one chunk than one native call hands out.
        [Test]
        public void AChunkOfManyFramesGivesThemAll()
        {
            var one = Reply(0x10);
            var chunk = Concat(Enumerable.Repeat(one, 100).ToArray());
            using (var s = new ReplyStream())
            {
                var frames = s.Feed(chunk, 0, chunk.Length);
                Assert.AreEqual(Enumerable.Range(0, 100).Select(i => (long)(i * one.Length)), frames.Select(f => f.Offset));
                Assert.IsEmpty(s.Feed(new byte[0]));
                Assert.AreEqual(100, s.Counts.Reply);
            }
        }

        // Header length, frame length, the argument named and what the message says.
        internal static readonly object[] BadHeaders = {
            new object[] { 2, 2, "length", "length = 2 is outside the accepted range 3 to 128" },
            new object[] { 2, 129, "length", "length = 129 is outside the accepted range 3 to 128" },
            new object[] { 0, 0, "length", "length = 0 is outside the accepted range 1 to 128" },
            new object[] { 127, 127, "length", "length = 127 is outside the accepted range 128 to 128" },
            // A header too long for any frame names the header, not an empty range.
            new object[] { 128, 128, "header", "a header of 128 bytes leaves no room" },
            new object[] { 300, 44, "header", "a header holds at most 127 bytes" },
        };

        [TestCaseSource("BadHeaders")]
        public void AHeaderStreamNeedsAFrameLongerThanItsHeaderAndAt128Bytes(int headLen, int length, string name,
                                                                            string message)
        {
            var refused = Assert.Throws<ArgumentOutOfRangeException>(() => new HeaderStream(new byte[headLen], length));
            Assert.AreEqual(name, refused.ParamName);
            StringAssert.Contains(message, refused.Message);
            foreach (Match range in Regex.Matches(refused.Message, @"range (-?\d+) to (-?\d+)"))
            {
                Assert.LessOrEqual(int.Parse(range.Groups[1].Value), int.Parse(range.Groups[2].Value), refused.Message);
            }
        }

        // A state frame whose bytes 20 to 24 are a whole reply, its checksum over
        // all 31 bytes before it.
        private static byte[] StateHoldingAReply()
        {
            var body = Enumerable.Repeat((byte)0x00, 31).ToArray();
            body[0] = 0xEE;
            body[1] = 0x16;
            Array.Copy(Reply(0x01), 0, body, 20, 5);
            return WithSum(body);
        }

        [Test]
        public void FramesComeOutInTheOrderTheyComplete()
        {
            var state = StateHoldingAReply();
            var target = WithSum(Concat(new byte[] { 0xEE, 0x18 }, Enumerable.Repeat((byte)0x03, 29).ToArray()));
            var stream = Concat(state, target);
            // Whole, and split inside the reply, between the reply and the state
            // frame's end, and at the state frame's end.
            foreach (int split in new[] { stream.Length, 22, 27, 32 })
            {
                using (var s = new TelemetryStream(true))
                {
                    var frames = s.Feed(stream, 0, split).Concat(s.Feed(stream, split, stream.Length - split)).ToList();
                    Assert.AreEqual(new[] { "20 Reply", "0 State", "32 Target" },
                                    frames.Select(f => f.Offset + " " + f.Kind), "split at " + split);
                    CollectionAssert.AreEqual(Reply(0x01), frames[0].Data);
                    CollectionAssert.AreEqual(state, frames[1].Data);
                }
            }
        }

        [Test]
        public void TheLongestHeaderMatchedFrameIsFound()
        {
            var frame = WithSum(Enumerable.Repeat((byte)0xEE, 127).ToArray());
            using (var s = new HeaderStream(frame.Take(127).ToArray(), 128))
            {
                CollectionAssert.AreEqual(frame, s.Feed(frame).Single().Data);
            }
        }

        [Test]
        public void StreamsAliveAtOnceKeepTheirOwnPartialFrames()
        {
            var frame = StateFrame(0x07);
            using (var a = new TelemetryStream())
            using (var b = new TelemetryStream())
            {
                Assert.IsEmpty(a.Feed(frame, 0, 10));
                Assert.IsEmpty(b.Feed(frame, 0, 20));
                Assert.AreEqual(0, a.Feed(frame, 10, 22).Single().Offset);
                Assert.IsEmpty(b.Feed(frame, 0, 12));  // b now holds a damaged frame
                Assert.AreEqual(1, b.Counts.BadState);
                Assert.AreEqual(1, a.Counts.State);
            }
        }

        private static readonly TestDelegate[] UsesAfterDispose = {
            () => Disposed().Feed(new byte[1]), () => Disposed().Feed(new byte[1], 0, 1),
            () => { var c = Disposed().Counts; }, () => Disposed().Reset(),
        };

        private static FrameStream Disposed()
        {
            var s = new TelemetryStream();
            s.Dispose();
            return s;
        }

        [Test]
        public void UsingAStreamAfterDisposeThrowsObjectDisposedException()
        {
            foreach (var use in UsesAfterDispose) Assert.Throws<ObjectDisposedException>(use);
        }

        [Test]
        public void DisposeFreesTheNativeStateOnceAndMayBeCalledAgain()
        {
            long before = StreamHandle.Live;
            var streams = new FrameStream[] { new TelemetryStream(), new ReplyStream(), new HeaderStream(new byte[0], 4) };
            Assert.AreEqual(before + 3, StreamHandle.Live);
            foreach (var s in streams)
            {
                Assert.AreEqual(0, s.Handle.Address.ToInt64() % 8, "the state is 8-byte aligned");
                s.Dispose();
                s.Dispose();
            }
            Assert.AreEqual(before, StreamHandle.Live);
            Assert.IsTrue(streams.All(s => s.Handle.IsClosed));
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        private static void Abandon(int count)
        {
            for (int i = 0; i < count; ++i) new TelemetryStream(true).Feed(StateFrame(0x00), 0, 5);
        }

        [Test]
        public void TheFinaliserFreesAStreamNeverDisposed()
        {
            long before = StreamHandle.Live;
            // On a thread of its own, so that no stack slot of this one keeps a
            // stream reachable.
            long during = 0;
            var thread = new Thread(() => {
                Abandon(20);
                during = StreamHandle.Live;
            });
            thread.Start();
            thread.Join();
            Assert.AreEqual(before + 20, during);
            for (int i = 0; i < 5 && StreamHandle.Live > before; ++i)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            Assert.AreEqual(before, StreamHandle.Live);
        }
    }
}
