// SPDX-License-Identifier: MIT
// A complete host loop over a real link, in C#: sends a set-angle and a zoom
// command to the unit, then reads its telemetry and prints every frame that
// arrives, in stream order, as `kind HEX`. Last, on standard error, it says
// how many frames of each kind it printed, and what its stream dropped from
// all it read:
//
//     host_loop: 289 frames received: 273 state, 14 target, 2 reply
//     host_loop: bad checksums: 14 state, 0 target, 0 reply; long replies: 0; bytes in no frame: 520
//
//     HostLoop.exe [--frames N] [--idle SECONDS] --device DEV [--baud N]
//     HostLoop.exe [--frames N] [--idle SECONDS] --udp [HOST:]PORT
//
// It takes the command line of host_loop.c, word for word, with the same
// checks and the same messages; `HostLoop.exe --help` describes each option.
// DEV is a serial port, raw 8N1 (/dev/ttyUSB0 under mono on Linux, COM3 on
// Windows); over UDP telemetry comes back to the port the commands left from,
// and an empty datagram is skipped. Exit status: 0 when done, 1 when the link
// failed or fewer than N frames came, 2 for a bad command line.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.IO.Ports;
using System.Linq;
using System.Net.Sockets;
using Norvak.Qel;

internal interface ILink : IDisposable
{
    void Send(byte[] data);

    /// <summary>The bytes that arrived, or none once the link was idle too long.</summary>
    byte[] Receive();
}

internal sealed class SerialLink : ILink
{
    private readonly SerialPort port;

    public SerialLink(string device, int baud, int idleMs)
    {
        port = new SerialPort(device, baud, Parity.None, 8, StopBits.One);
        port.Handshake = Handshake.None;
        port.ReadTimeout = idleMs;
        port.Open();
    }

    public void Send(byte[] data)
    {
        port.Write(data, 0, data.Length);
    }

    public byte[] Receive()
    {
        var buffer = new byte[4096];
        int got;
        try
        {
            got = port.Read(buffer, 0, buffer.Length);
        }
        catch (TimeoutException)
        {
            return new byte[0];
        }
        return buffer.Take(got).ToArray();
    }

    public void Dispose()
    {
        port.Dispose();
    }
}

internal sealed class UdpLink : ILink
{
    private readonly UdpClient client;

    public UdpLink(string host, int port, int idleMs)
    {
        client = new UdpClient(host, port);  // connected: only the unit is heard
        client.Client.ReceiveTimeout = idleMs;
    }

    public void Send(byte[] data)
    {
        client.Send(data, data.Length);  // one command, one datagram
    }

    public byte[] Receive()
    {
        try
        {
            for (;;)
            {
                System.Net.IPEndPoint from = null;
                var data = client.Receive(ref from);
                // An empty datagram carries nothing; the next one may.
                if (data.Length > 0) return data;
            }
        }
        catch (SocketException error)
        {
            if (error.SocketErrorCode == SocketError.TimedOut) return new byte[0];
            throw;
        }
    }

    public void Dispose()
    {
        client.Close();
    }
}

/// <summary>What is wrong with the command line, in host_loop.c's words.</summary>
internal sealed class BadCommandLine : Exception
{
    public BadCommandLine(string problem) : base(problem) { }
}

/// <summary>The help was asked for, and nothing else is to be done.</summary>
internal sealed class HelpAsked : Exception
{
}

internal sealed class Options
{
    public int Frames = -1;  // negative: until the link is idle
    public int IdleMs = 2000;
    public string Device;    // serial
    public int Baud = 115200;
    public string Host;      // udp
    public int Port;

    // host_loop.c's help, the same text with this program's name.
    public const string Usage =
        "usage: HostLoop.exe [--frames N] [--idle SECONDS] --device DEV [--baud N]\n" +
        "       HostLoop.exe [--frames N] [--idle SECONDS] --udp [HOST:]PORT\n";
    public const string Help =
        "Sends a set-angle and a zoom command to the unit, then prints every frame of\n" +
        "its telemetry, one line each; last, on standard error, how many frames of\n" +
        "each kind came.\n" +
        "  --device DEV      a serial port, raw 8N1: /dev/ttyUSB0 on Linux, COM3 on Windows\n" +
        "  --baud N          its speed: 9600, 19200, 38400, 57600, 115200 (default),\n" +
        "                    230400, 460800, 921600\n" +
        "  --udp [HOST:]PORT a UDP peer (HOST 127.0.0.1 unless given, [::1] for IPv6);\n" +
        "                    telemetry comes back to the port the commands left from\n" +
        "  --frames N        stop after exactly N frames, 1 to 1000000000 (default: run\n" +
        "                    until the link is idle)\n" +
        "  --idle SECONDS    stop after that long without bytes, above 0 and up to 86400\n" +
        "                    (default 2)\n" +
        "  -h, --help        print this help\n" +
        "Options take their value as --name VALUE or --name=VALUE; -- ends them. The\n" +
        "older forms `serial DEV [BAUD]` and `udp HOST PORT` are still taken.\n" +
        "Exit status: 0 done, 1 the link failed or fewer than N frames came, 2 a bad\n" +
        "command line.\n";

    // The qel tool's rates.
    private static readonly int[] Rates = { 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600 };
    private static readonly string RateText = string.Join(", ", Rates);
    private static readonly string[] Named = { "--frames", "--idle", "--baud", "--device", "--udp" };

    /// <summary>host_loop.c's command line, checked as it checks it, in the same order.</summary>
    public static Options Parse(string[] args)
    {
        var options = new Options();
        var positional = new List<string>();
        string udp = null;
        bool gaveBaud = false;
        bool ended = false;
        for (int at = 0; at < args.Length;)
        {
            string arg = args[at++];
            if (ended || !arg.StartsWith("-", StringComparison.Ordinal) || arg == "-")
            {
                if (positional.Count == 4) throw new BadCommandLine("too many arguments, from " + arg);
                positional.Add(arg);
                continue;
            }
            if (arg == "--")
            {
                ended = true;
                continue;
            }
            if (arg == "--help" || arg == "-h") throw new HelpAsked();
            int equals = arg.IndexOf('=');
            string name = equals < 0 ? arg : arg.Substring(0, equals);
            if (!Named.Contains(name)) throw new BadCommandLine("unknown option " + arg);
            string value;
            if (equals >= 0)
            {
                value = arg.Substring(equals + 1);
            }
            else
            {
                if (at == args.Length) throw new BadCommandLine(arg + " needs a value");
                value = args[at++];
            }
            switch (name)
            {
            case "--frames":
                long frames;
                if (!WholeNumber(value, 1, 1000000000, out frames))
                    throw new BadCommandLine("--frames takes a whole number from 1 to 1000000000, not " + value);
                options.Frames = (int)frames;
                break;
            case "--idle":
                if (!Milliseconds(value, out options.IdleMs))
                    throw new BadCommandLine("--idle takes a number of seconds above 0 and up to 86400, not " +
                                             value);
                break;
            case "--baud":
                options.Baud = Rate(value, "--baud");
                gaveBaud = true;
                break;
            case "--device":
                if (value.Length == 0)
                    throw new BadCommandLine("--device needs the path of a serial device, not an empty string");
                options.Device = value;
                break;
            default:
                udp = value;
                break;
            }
        }
        if (gaveBaud && options.Device == null)
            throw new BadCommandLine("--baud sets the speed of a serial device; give --device too");
        if ((options.Device != null ? 1 : 0) + (udp != null ? 1 : 0) + (positional.Count > 0 ? 1 : 0) != 1)
            throw new BadCommandLine("give one link: --device DEV or --udp [HOST:]PORT");
        if (udp != null)
        {
            options.SplitUdp(udp);
        }
        else if (positional.Count > 0)
        {
            if (positional[0] == "serial" && positional.Count >= 2 && positional.Count <= 3)
            {
                options.Device = positional[1];
                if (positional.Count == 3) options.Baud = Rate(positional[2], "BAUD");
            }
            else if (positional[0] == "udp" && positional.Count == 3)
            {
                options.Host = positional[1];
                options.Port = PortNumber(positional[2]);
            }
            else
            {
                throw new BadCommandLine("a link is --device DEV or --udp [HOST:]PORT, not " + positional[0]);
            }
        }
        return options;
    }

    /// <summary>A decimal number from low to high, nothing before or after it.</summary>
    private static bool WholeNumber(string text, long low, long high, out long value)
    {
        // NumberStyles.None: ASCII digits only, no sign, no spaces.
        return long.TryParse(text, NumberStyles.None, CultureInfo.InvariantCulture, out value) && value >= low &&
               value <= high;
    }

    /// <summary>Seconds above 0 up to a day, in digits and a decimal point only, as milliseconds (at least 1).</summary>
    private static bool Milliseconds(string text, out int ms)
    {
        ms = 0;
        double seconds;
        // The style refuses signs, spaces and exponents but not "NaN" or
        // "Infinity", which the range then refuses: NaN is not above 0.
        if (!double.TryParse(text, NumberStyles.AllowDecimalPoint, CultureInfo.InvariantCulture, out seconds) ||
            !(seconds > 0) || seconds > 86400)
            return false;
        ms = (int)(seconds * 1000 + 0.999);
        return true;
    }

    private static int Rate(string text, string name)
    {
        long rate;
        if (!WholeNumber(text, 1, 921600, out rate) || !Rates.Contains((int)rate))
            throw new BadCommandLine(name + " '" + text + "' is not one of " + RateText);
        return (int)rate;
    }

    // Checked here, as host_loop.c checks it, so that both refuse the same ports.
    private static int PortNumber(string text)
    {
        long port;
        if (text.Length == 0) throw new BadCommandLine("the UDP port is missing: --udp [HOST:]PORT");
        if (!WholeNumber(text, 1, 65535, out port))
            throw new BadCommandLine("port " + text + " is out of range 1..65535");
        return (int)port;
    }

    /// <summary>"5000", "192.0.2.10:5000", "[::1]:5000" into host and port.</summary>
    private void SplitUdp(string text)
    {
        if (text.Length == 0) throw new BadCommandLine("--udp needs [HOST:]PORT, not an empty string");
        int colon = text.LastIndexOf(':');
        if (colon < 0)
        {
            Host = "127.0.0.1";
            Port = PortNumber(text);
            return;
        }
        Host = text.Substring(0, colon);
        if (Host.Length >= 2 && Host[0] == '[' && Host[Host.Length - 1] == ']')
            Host = Host.Substring(1, Host.Length - 2);
        if (Host.Length == 0) throw new BadCommandLine("--udp HOST:PORT has no HOST before the colon");
        Port = PortNumber(text.Substring(colon + 1));
    }
}

internal static class HostLoop
{
    private static int Main(string[] args)
    {
        Options options;
        try
        {
            options = Options.Parse(args);
        }
        catch (HelpAsked)
        {
            Console.Out.Write(Options.Usage + Options.Help);
            return 0;
        }
        catch (BadCommandLine problem)
        {
            Console.Error.Write("host_loop: " + problem.Message + "\n" + Options.Usage +
                                "HostLoop.exe --help tells more.\n");
            return 2;
        }

        ILink link;
        try
        {
            link = options.Device != null ? (ILink)new SerialLink(options.Device, options.Baud, options.IdleMs)
                                          : new UdpLink(options.Host, options.Port, options.IdleMs);
        }
        catch (Exception error)
        {
            if (!(error is IOException || error is SocketException || error is UnauthorizedAccessException ||
                  error is ArgumentException))
                throw;
            // Named as host_loop.c names it: the device, or HOST:PORT.
            var name = options.Device ?? options.Host + ":" + options.Port;
            Console.Error.WriteLine("host_loop: " + name + ": " + error.Message);
            return 1;
        }

        int received = 0;
        int wanted = options.Frames;
        var printed = new Dictionary<FrameKind, int> { { FrameKind.State, 0 }, { FrameKind.Target, 0 },
                                                       { FrameKind.Reply, 0 } };
        Counts counts;
        try
        {
            // Point the turret at 45.00 degrees of pitch and -90.00 of yaw,
            // then zoom in at half speed. An argument out of range would throw
            // here, before anything is sent.
            link.Send(Commands.SetAngle(4500, -9000));
            link.Send(Commands.ZoomUp(50));
            using (var telemetry = new TelemetryStream(true))
            {
                while (wanted < 0 || received < wanted)
                {
                    var data = link.Receive();
                    if (data.Length == 0) break;
                    // A reply inside a state or target frame completes first
                    // but began later: print by where each frame began.
                    IEnumerable<Frame> found = telemetry.Feed(data).OrderBy(f => f.Offset);
                    if (wanted >= 0) found = found.Take(wanted - received);
                    foreach (var frame in found)
                    {
                        Console.WriteLine(frame);
                        ++printed[frame.Kind];
                        ++received;
                    }
                }
                counts = telemetry.Counts;
            }
        }
        catch (Exception error)
        {
            if (!(error is IOException || error is SocketException)) throw;
            Console.Error.WriteLine("host_loop: " + error.Message);
            return 1;
        }
        finally
        {
            link.Dispose();
        }
        Console.Error.WriteLine("host_loop: {0} {1} received: {2} state, {3} target, {4} reply", received,
                                received == 1 ? "frame" : "frames", printed[FrameKind.State],
                                printed[FrameKind.Target], printed[FrameKind.Reply]);
        Console.Error.WriteLine("host_loop: bad checksums: {0} state, {1} target, {2} reply; long replies: {3}; " +
                                    "bytes in no frame: {4}",
                                counts.BadState, counts.BadTarget, counts.BadReply, counts.LongReplies,
                                counts.Unframed);
        return wanted < 0 || received >= wanted ? 0 : 1;
    }
}
