// SPDX-License-Identifier: MIT
// A complete host loop over a real link, in C#: sends a set-angle and a zoom
// command to the unit, then reads its telemetry and prints every frame that
// arrives, in stream order, as `kind HEX`.
//
//     HostLoop.exe [--frames N] [--idle SECONDS] serial DEVICE [BAUD]
//     HostLoop.exe [--frames N] [--idle SECONDS] udp HOST PORT
//
// --frames N stops after exactly N frames (default: run until the link is
// idle); --idle SECONDS stops after that long without bytes (default 2). A
// serial port is raw 8N1 at BAUD (default 115200); over UDP the telemetry
// comes back to the port the commands left from. Exit status: 0 when done, 1
// when the link failed or fewer than N frames came, 2 for a bad command line.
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
            System.Net.IPEndPoint from = null;
            return client.Receive(ref from);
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

internal static class HostLoop
{
    private const string Usage =
        "usage: HostLoop.exe [--frames N] [--idle SECONDS] serial DEVICE [BAUD]\n" +
        "       HostLoop.exe [--frames N] [--idle SECONDS] udp HOST PORT";

    private static int Main(string[] args)
    {
        int frames = 0;  // 0: until the link is idle
        double idle = 2.0;
        int at = 0;
        for (; at + 1 < args.Length && args[at].StartsWith("--"); at += 2)
        {
            bool ok = args[at] == "--frames" ? int.TryParse(args[at + 1], out frames) && frames >= 1
                      : args[at] == "--idle" ? double.TryParse(args[at + 1], NumberStyles.Float,
                                                               CultureInfo.InvariantCulture, out idle) && idle > 0
                                             : false;
            if (!ok) return BadCommandLine(args[at] + " " + args[at + 1] + " is not accepted");
        }
        var rest = args.Skip(at).ToArray();
        int baud = 115200, port = 0;
        bool serial = rest.Length >= 2 && rest.Length <= 3 && rest[0] == "serial" &&
                      (rest.Length == 2 || int.TryParse(rest[2], out baud));
        bool udp = rest.Length == 3 && rest[0] == "udp" && int.TryParse(rest[2], out port);
        if (!serial && !udp) return BadCommandLine("a link is serial DEVICE [BAUD] or udp HOST PORT");

        var idleMs = (int)Math.Ceiling(idle * 1000);
        ILink link;
        try
        {
            link = serial ? (ILink)new SerialLink(rest[1], baud, idleMs) : new UdpLink(rest[1], port, idleMs);
        }
        catch (Exception error)
        {
            if (!(error is IOException || error is SocketException || error is UnauthorizedAccessException ||
                  error is ArgumentException))
                throw;
            Console.Error.WriteLine("host_loop: " + error.Message);
            return 1;
        }

        int received = 0;
        try
        {
            // Point the turret at 45.00 degrees of pitch and -90.00 of yaw,
            // then zoom in at half speed. An argument out of range would throw
            // here, before anything is sent.
            link.Send(Commands.SetAngle(4500, -9000));
            link.Send(Commands.ZoomUp(50));
            using (var telemetry = new TelemetryStream(true))
            {
                while (frames == 0 || received < frames)
                {
                    var data = link.Receive();
                    if (data.Length == 0) break;
                    // A reply inside a state or target frame completes first
                    // but began later: print by where each frame began.
                    IEnumerable<Frame> found = telemetry.Feed(data).OrderBy(f => f.Offset);
                    if (frames != 0) found = found.Take(frames - received);
                    foreach (var frame in found)
                    {
                        Console.WriteLine(frame);
                        ++received;
                    }
                }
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
        Console.Error.WriteLine("host_loop: {0} frames received", received);
        return frames == 0 || received >= frames ? 0 : 1;
    }

    private static int BadCommandLine(string why)
    {
        Console.Error.WriteLine("host_loop: " + why);
        Console.Error.WriteLine(Usage);
        return 2;
    }
}
