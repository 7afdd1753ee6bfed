// SPDX-License-Identifier: MIT
// The P/Invoke declarations themselves: calling convention, library names,
// the layouts shared with C, the dllmap that installed copies use, and both
// sets of imports giving the same frames.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Xml;
using NUnit.Framework;

namespace Norvak.Qel.Tests
{
    [TestFixture]
    public class InteropTests
    {
        private static IEnumerable<MethodInfo> Imports()
        {
            return typeof(Commands).Assembly.GetTypes()
                .SelectMany(t => t.GetMethods(BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public |
                                              BindingFlags.DeclaredOnly))
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0);
        }

        private static DllImportAttribute Import(MethodInfo method)
        {
            return (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
        }

        [Test]
        public void EveryImportIsCdecl()
        {
            var imports = Imports().ToList();
            // 13 functions of norvak_qel_common and 9 of norvak_qel_stream, for each bitness.
            Assert.AreEqual(2 * 22, imports.Count);
            foreach (var method in imports)
            {
                Assert.AreEqual(CallingConvention.Cdecl, Import(method).CallingConvention, method.DeclaringType + "." + method.Name);
            }
        }

        [Test]
        public void EachClassImportsTheDllsOfItsBitness()
        {
            foreach (var group in Imports().GroupBy(m => m.DeclaringType.Name))
            {
                var bits = group.Key == "Imports64" ? "_w64.dll" : "_w32.dll";
                Assert.IsTrue(group.Key == "Imports64" || group.Key == "Imports32", group.Key);
                CollectionAssert.AreEquivalent(new[] { "libnorvak_qel_common" + bits, "libnorvak_qel_stream" + bits },
                                               group.Select(m => Import(m).Value).Distinct());
            }
        }

        [Test]
        public void TheProcessUsesTheImportsOfItsBitness()
        {
            Assert.AreEqual(Environment.Is64BitProcess ? "Imports64" : "Imports32", Native.Library.GetType().Name);
        }

        // The installed dllmap maps every DLL name to the SONAME of its
        // library, which the loader finds without help.
        [Test]
        public void TheInstalledConfigMapsEveryDllNameToItsSoname()
        {
            var path = Environment.GetEnvironmentVariable("NORVAK_QEL_INSTALLED_CONFIG");
            Assert.IsNotNullOrEmpty(path, "NORVAK_QEL_INSTALLED_CONFIG names the config to install");
            var config = new XmlDocument();
            config.Load(path);
            var entries = config.DocumentElement.SelectNodes("dllmap").Cast<XmlElement>().ToList();
            var map = entries.ToDictionary(e => e.GetAttribute("dll"), e => e.GetAttribute("target"));
            Assert.IsTrue(entries.All(e => e.GetAttribute("os") == "!windows"));
            var sonames = new Dictionary<string, string> {
                { "common", Environment.GetEnvironmentVariable("NORVAK_QEL_COMMON_SONAME") },
                { "stream", Environment.GetEnvironmentVariable("NORVAK_QEL_STREAM_SONAME") },
            };
            var names = Imports().Select(m => Import(m).Value).Distinct().ToList();
            CollectionAssert.AreEquivalent(names, map.Keys);
            foreach (var name in names)
            {
                var library = name.Contains("_stream_") ? "stream" : "common";
                Assert.IsNotNullOrEmpty(sonames[library]);
                Assert.AreEqual(sonames[library], map[name], name);
                Assert.IsFalse(Path.IsPathRooted(map[name]), "the loader's own search finds " + map[name]);
            }
        }

        [Test]
        public unsafe void TheLayoutsAreTheCCompilers()
        {
            // uint64_t, two bytes and 128 bytes, padded to a multiple of 8.
            Assert.AreEqual(144, sizeof(NativeFrame));
            Assert.AreEqual(11 * 8, sizeof(NativeCounts));
            Assert.AreEqual(10, (int)Marshal.OffsetOf(typeof(NativeFrame), "Data"));
            // Four bytes, two int32_t, an int32_t, two uint16_t and a uint32_t.
            Assert.AreEqual(24, sizeof(NativeCommand));
            Assert.AreEqual(4, (int)Marshal.OffsetOf(typeof(NativeCommand), "Args"));
            Assert.AreEqual(12, (int)Marshal.OffsetOf(typeof(NativeCommand), "Index"));
            Assert.AreEqual(16, (int)Marshal.OffsetOf(typeof(NativeCommand), "Stray"));
            Assert.AreEqual(20, (int)Marshal.OffsetOf(typeof(NativeCommand), "Departures"));
            ulong size = Native.Library.StreamSize().ToUInt64();
            Assert.Greater(size, 0);
            Assert.LessOrEqual(size, (ulong)RangeTests.HeaderMacro("STREAM_WORDS", "include/norvak_qel_stream.h") * 8);
        }

        // Both sets of imports reach the same functions under mono; on Windows
        // only the process's own bitness can load.
        [Test]
        public unsafe void BothImportSetsGiveTheSameFrames()
        {
            foreach (var library in new INativeLibrary[] { new Imports32(), new Imports64() })
            {
                var frame = new byte[Limits.FrameSize];
                fixed (byte* f = frame)
                {
                    Assert.AreEqual(1, library.SetAngle(f, 9000, -18000));
                    Assert.AreEqual(frame[15], library.Add8(f, 15));
                    NativeCommand described;
                    Assert.AreEqual(1, library.CommandDescribe(f, out described));
                    Assert.AreEqual(Protocol.ENCODER_SET_ANGLE, described.Encoder);
                }
                CollectionAssert.AreEqual(Commands.SetAngle(9000, -18000), frame, library.GetType().Name);
                Assert.AreEqual(Native.Library.StreamSize(), library.StreamSize());
            }
        }
    }
}
