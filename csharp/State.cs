// A handle's state, as the library's state record has it: for a loop that
// polls (Client.State) and for the StateChanged event.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Zumavo
{
    // Where a handle's connection stands.
    public enum Connection
    {
        CLOSED = 0,
        OPENING = 1,      // the first attempt of an open is under way
        OPEN = 2,
        RECONNECTING = 3, // trying again, after a loss or a failed first attempt of OpenAsync
    }

    public struct State
    {
        public Connection Connection;
        public ulong Frames;                // pose frames received since the last open
        public ulong MalformedMessages;     // binary messages dropped since the last open
        public ulong Reconnections;         // connections made again after a loss, since the last open
        public ulong LastFrameSteadyNs;     // the library's steady clock at the last frame; 0 before any
        public ulong NowSteadyNs;           // the same clock when the state was taken
        public Status EndStatus;            // why the last connection ended; OK for Close or while none has
        public uint EndCloseCode;           // the service's close code; 0 when none came
        public string EndReason;            // one line, e.g. "the connection was lost"
        public uint ReconnectAttempts;      // failed attempts in the outage under way
        public Status LastAttemptStatus;    // the last failed attempt's status; OK when none
        public ulong NextAttemptSteadyNs;   // when the next attempt starts; 0 when none is planned
        // The open connection's estimate of the service's wall clock, all 0 until
        // its first pong and frame and again after a loss; to be used once ClockReady.
        public long RoundTripNs;            // the smallest round trip of the library's pings over the last 30 s
        public long ServiceClockOffsetNs;   // the service's wall clock minus ours
        public long ClockUncertaintyNs;     // how far the offset may be off
        public bool ClockReady;             // three pongs and a second of frames have come on this connection
        public int FilledBytes;             // how much of the record the library filled; later fields are 0

        // The last frame's age in seconds, or NaN before any frame.
        public double LastFrameAgeSeconds
        {
            get { return LastFrameSteadyNs == 0 ? double.NaN : (NowSteadyNs - LastFrameSteadyNs) / 1e9; }
        }

        public TimeSpan RoundTrip
        {
            get { return FromNs(RoundTripNs); }
        }

        public TimeSpan ServiceClockOffset
        {
            get { return FromNs(ServiceClockOffsetNs); }
        }

        public TimeSpan ClockUncertainty
        {
            get { return FromNs(ClockUncertaintyNs); }
        }

        // TimeSpan counts 100 ns ticks.
        internal static TimeSpan FromNs(long ns)
        {
            return TimeSpan.FromTicks(ns / 100);
        }

        public override string ToString()
        {
            return Connection + ", " + Frames + " frames, end " + EndStatus + " '" + EndReason + "'";
        }

        // Reads a record the library filled: the fields within its size, 0 beyond.
        internal static State Read(IntPtr record, EndReasonText reason)
        {
            int filled = Math.Min(Marshal.ReadInt32(record, 0), Native.Layout.StateSize);
            var s = new State();
            s.FilledBytes = filled;
            s.Connection = (Connection)Int32(record, filled, Native.Layout.Connection);
            s.Frames = UInt64(record, filled, Native.Layout.Frames);
            s.MalformedMessages = UInt64(record, filled, Native.Layout.MalformedMessages);
            s.Reconnections = UInt64(record, filled, Native.Layout.Reconnections);
            s.LastFrameSteadyNs = UInt64(record, filled, Native.Layout.LastFrameSteadyNs);
            s.NowSteadyNs = UInt64(record, filled, Native.Layout.NowSteadyNs);
            s.EndStatus = (Status)Int32(record, filled, Native.Layout.EndStatus);
            s.EndCloseCode = (uint)Int32(record, filled, Native.Layout.EndCloseCode);
            s.EndReason = reason.Read(record, Native.Layout.EndReason,
                                      Math.Max(0, Math.Min(filled - Native.Layout.EndReason, Native.EndReasonSize)));
            s.ReconnectAttempts = (uint)Int32(record, filled, Native.Layout.ReconnectAttempts);
            s.LastAttemptStatus = (Status)Int32(record, filled, Native.Layout.LastAttemptStatus);
            s.NextAttemptSteadyNs = UInt64(record, filled, Native.Layout.NextAttemptSteadyNs);
            s.RoundTripNs = (long)UInt64(record, filled, Native.Layout.RoundTripNs);
            s.ServiceClockOffsetNs = (long)UInt64(record, filled, Native.Layout.ServiceClockOffsetNs);
            s.ClockUncertaintyNs = (long)UInt64(record, filled, Native.Layout.ClockUncertaintyNs);
            s.ClockReady = Int32(record, filled, Native.Layout.ClockReady) != 0;
            return s;
        }

        static int Int32(IntPtr record, int filled, int offset)
        {
            return offset + 4 <= filled ? Marshal.ReadInt32(record, offset) : 0;
        }

        static ulong UInt64(IntPtr record, int filled, int offset)
        {
            return offset + 8 <= filled ? (ulong)Marshal.ReadInt64(record, offset) : 0;
        }
    }

    // The end reason's text, decoded again only when its bytes change, so that
    // a loop polling the state every frame allocates nothing.
    internal sealed class EndReasonText
    {
        readonly byte[] bytes = new byte[Native.EndReasonSize];
        int length = -1;
        string text = "";

        public string Read(IntPtr record, int offset, int available)
        {
            int n = 0;
            bool same = true;
            while (n < available)
            {
                byte b = Marshal.ReadByte(record, offset + n);
                if (b == 0) break;
                if (n >= length || bytes[n] != b) same = false;
                bytes[n] = b;
                ++n;
            }
            if (same && n == length) return text;
            length = n;
            text = Encoding.UTF8.GetString(bytes, 0, n);
            return text;
        }
    }
}
