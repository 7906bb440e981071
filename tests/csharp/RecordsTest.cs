// The C# records against the C header: the layout Marshal gives them equals
// sizeof/offsetof (record_facts), a live frame's bytes read through QuatMsg
// and Frame equal what the header's helpers read, and a live state's every
// field, read by the size rule, equals the C record's.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Zumavo.Tests
{
    static class RecordsTest
    {
        static int Main()
        {
            return Check.Run("records",
                Check.Case("layout_matches_the_header", LayoutMatchesTheHeader),
                Check.Case("frame_reads_as_the_header_reads_it", FrameReadsAsTheHeaderReadsIt),
                Check.Case("state_reads_every_field", StateReadsEveryField),
                Check.Case("state_reads_only_the_bytes_filled", StateReadsOnlyTheBytesFilled));
        }

        static string RecordFacts(string mode, byte[] input)
        {
            string program = Environment.GetEnvironmentVariable("ZUMAVO_RECORD_FACTS");
            Check.That(!string.IsNullOrEmpty(program), "ZUMAVO_RECORD_FACTS names the record_facts program");
            var info = new ProcessStartInfo(program, mode)
            {
                UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true,
            };
            using (var p = Process.Start(info))
            {
                if (input != null) p.StandardInput.BaseStream.Write(input, 0, input.Length);
                p.StandardInput.Close();
                string output = p.StandardOutput.ReadToEnd();
                Check.That(p.WaitForExit(10000), "record_facts ends");
                Check.Equal(0, p.ExitCode, "record_facts " + mode + "'s exit status");
                return output;
            }
        }

        // "name rest" lines as a table.
        static Dictionary<string, string> Lines(string output)
        {
            var table = new Dictionary<string, string>();
            foreach (var line in output.Split('\n'))
            {
                if (line.Length == 0) continue;
                int space = line.LastIndexOf(' ');
                if (line.StartsWith("joint ") || line.StartsWith("trans ") || line.StartsWith("root ") ||
                    line.StartsWith("QuatMsg.") || line.StartsWith("ZumavoWsSdkState."))
                {
                    int first = line.IndexOf(' ');
                    int key = line.StartsWith("joint ") || line.StartsWith("trans ") || line.StartsWith("root ")
                        ? space : first;
                    table[line.Substring(0, key)] = line.Substring(key + 1);
                    continue;
                }
                int at = line.IndexOf(' ');
                table[line.Substring(0, at)] = line.Substring(at + 1);
            }
            return table;
        }

        static void LayoutMatchesTheHeader()
        {
            var c = Lines(RecordFacts("layout", null));
            Check.Equal(c["QuatMsg"], Marshal.SizeOf(typeof(Native.QuatMsg)).ToString(), "sizeof(QuatMsg)");
            Check.Equal(c["Vec3f"], Marshal.SizeOf(typeof(Vec3f)).ToString(), "sizeof(Vec3f)");
            Check.Equal(c["ZumavoWsSdkState"], Marshal.SizeOf(typeof(Native.ZumavoWsSdkState)).ToString(),
                        "sizeof(ZumavoWsSdkState)");
            int fields = 0;
            foreach (var type in new[] { typeof(Native.QuatMsg), typeof(Native.ZumavoWsSdkState) })
            {
                foreach (var field in type.GetFields())
                {
                    string key = type.Name + "." + field.Name;
                    Check.That(c.ContainsKey(key), key + " is a field of the C record");
                    string offset = c[key].Split(' ')[0];
                    Check.Equal(offset, Marshal.OffsetOf(type, field.Name).ToString(), "offsetof(" + key + ")");
                    ++fields;
                }
            }
            int cFields = 0;
            foreach (var key in c.Keys) if (key.Contains(".")) ++cFields;
            Check.Equal(cFields, fields, "fields in C and in C#");
            Check.Equal(56, Native.StateMinimumSize, "the state's minimum size, as docs/api.md gives it");
        }

        static byte[] Bytes(IntPtr p, int n)
        {
            var bytes = new byte[n];
            Marshal.Copy(p, bytes, 0, n);
            return bytes;
        }

        static string Bits(float f)
        {
            return BitConverter.ToUInt32(BitConverter.GetBytes(f), 0).ToString("x8");
        }

        // A handle opened on the service, used through the C functions alone.
        static IntPtr OpenHandle(PoseServiceProcess service, bool reconnect)
        {
            IntPtr h = Native.zumavo_ws_sdk_new(0, reconnect);
            Check.That(h != IntPtr.Zero, "a handle");
            var host = Encoding.ASCII.GetBytes("127.0.0.1\0");
            Check.Equal(0, Native.zumavo_ws_sdk_open_with_host(h, host, (uint)service.Port, null, 0, 7), "open");
            return h;
        }

        static void FrameReadsAsTheHeaderReadsIt()
        {
            using (var service = new PoseServiceProcess(0, 30, "--rate", "240"))
            {
                IntPtr h = OpenHandle(service, false);
                IntPtr buffer = Marshal.AllocHGlobal(408);
                try
                {
                    Check.Eventually(() => Native.zumavo_ws_sdk_get_last_msg(h, buffer) == 0, 3000, "a frame");
                    // A frame well into the walk, so that no field is still zero.
                    Thread.Sleep(300);
                    Check.Equal(0, Native.zumavo_ws_sdk_get_last_msg(h, buffer), "get_last_msg");
                    var c = Lines(RecordFacts("decode", Bytes(buffer, 408)));
                    var record = (Native.QuatMsg)Marshal.PtrToStructure(buffer, typeof(Native.QuatMsg));
                    var frame = new Frame();
                    frame.Read(buffer);
                    var trans = frame.Translation;
                    var t = new[] { trans.X, trans.Y, trans.Z };
                    for (int i = 0; i < 3; ++i)
                    {
                        Check.Equal(c["trans " + i], Bits(record.trans[i]), "record's trans " + i);
                        Check.Equal(c["trans " + i], Bits(t[i]), "Frame's translation " + i);
                    }
                    var root = frame.RootRotation;
                    var r = new[] { root.X, root.Y, root.Z, root.W };
                    for (int i = 0; i < 4; ++i)
                    {
                        Check.Equal(c["root " + i], Bits(record.root_quat_xyzw[i]), "record's root " + i);
                        Check.Equal(c["root " + i], Bits(r[i]), "Frame's root " + i);
                    }
                    int nonzero = 0;
                    for (int j = 0; j < Native.JointQuaternionCount; ++j)
                    {
                        var q = frame.JointRotation(j);
                        var named = frame.Rotation(Skeleton.JointNames[j + 1]);
                        var byJoint = frame.Rotation((Joint)(j + 1));
                        var xyzw = new[] { q.X, q.Y, q.Z, q.W };
                        var n = new[] { named.X, named.Y, named.Z, named.W };
                        var b = new[] { byJoint.X, byJoint.Y, byJoint.Z, byJoint.W };
                        for (int i = 0; i < 4; ++i)
                        {
                            string key = "joint " + j + " " + i;
                            string what = "joint rotation " + j + "[" + i + "]";
                            Check.Equal(c[key], Bits(BitConverter.ToSingle(record.pose_data, 16 * j + 4 * i)), "record's " + what);
                            Check.Equal(c[key], Bits(xyzw[i]), "Frame's " + what);
                            Check.Equal(c[key], Bits(n[i]), "Frame's " + what + " by name");
                            Check.Equal(c[key], Bits(b[i]), "Frame's " + what + " by joint");
                            if (xyzw[i] != 0 && i < 3) ++nonzero;
                        }
                    }
                    Check.That(nonzero > 10, "the walk turns joints (" + nonzero + " components are not 0)");
                    Check.Equal(c["root 0"], Bits(frame.Rotation("pelvis").X), "the pelvis turns by the root rotation");
                    Check.Equal(c["sequence"], frame.Sequence.ToString(), "Frame's sequence");
                    Check.Equal(c["sequence"], BitConverter.ToUInt32(record.pose_data, 23 * 16).ToString(), "record's sequence");
                    Check.That(frame.Sequence > 10, "a later frame's sequence");
                    Check.Equal(c["timestamp_ms"], frame.TimestampMs.ToString(), "Frame's timestamp");
                    Check.Equal(c["timestamp_ms"], record.timestamp_ms.ToString(), "record's timestamp");
                    // The record overload of get_last_msg: the same frame, as the service has moved on by one at most.
                    var direct = new Native.QuatMsg();
                    Check.Equal(0, Native.zumavo_ws_sdk_get_last_msg(h, ref direct), "get_last_msg into the record");
                    Check.That(direct.pose_data != null && direct.pose_data.Length == 372 && direct.timestamp_ms >= record.timestamp_ms,
                               "the record filled by get_last_msg");
                    Check.Throws<ArgumentException>(() => frame.Rotation("left_thumb"), "an unknown joint's name");
                    Check.Throws<ArgumentException>(() => frame.JointRotation(23), "joint rotation 23");
                    Check.Throws<ArgumentException>(() => frame.Rotation((Joint)24), "joint 24");
                }
                finally
                {
                    Native.zumavo_ws_sdk_release(h);
                    Marshal.FreeHGlobal(buffer);
                }
            }
        }

        // Every field of a state, read by the size rule, against the C record's view of the same bytes.
        static void CheckEveryField(State s, byte[] bytes)
        {
            var c = Lines(RecordFacts("state", bytes));
            var fields = new[]
            {
                new[] { "size", s.FilledBytes.ToString() },
                new[] { "connection", ((int)s.Connection).ToString() },
                new[] { "frames", s.Frames.ToString() },
                new[] { "malformed_messages", s.MalformedMessages.ToString() },
                new[] { "reconnections", s.Reconnections.ToString() },
                new[] { "last_frame_steady_ns", s.LastFrameSteadyNs.ToString() },
                new[] { "now_steady_ns", s.NowSteadyNs.ToString() },
                new[] { "end_status", ((int)s.EndStatus).ToString() },
                new[] { "end_close_code", s.EndCloseCode.ToString() },
                new[] { "end_reason", s.EndReason },
                new[] { "reconnect_attempts", s.ReconnectAttempts.ToString() },
                new[] { "last_attempt_status", ((int)s.LastAttemptStatus).ToString() },
                new[] { "next_attempt_steady_ns", s.NextAttemptSteadyNs.ToString() },
                new[] { "round_trip_ns", s.RoundTripNs.ToString() },
                new[] { "service_clock_offset_ns", s.ServiceClockOffsetNs.ToString() },
                new[] { "clock_uncertainty_ns", s.ClockUncertaintyNs.ToString() },
                new[] { "clock_ready", s.ClockReady ? "1" : "0" },
            };
            foreach (var f in fields) Check.Equal(c[f[0]], f[1], f[0]);
        }

        // A state with every field set: frames, malformed messages and the
        // estimate of a service whose clock is 3.7 s ahead while open; then a
        // loss and failed attempts of reconnection.
        static void StateReadsEveryField()
        {
            int size = Native.Layout.StateSize;
            var service = new PoseServiceProcess(0, 30, "--rate", "240", "--inject", "short", "--inject-every", "5",
                                                 "--clock-offset-ms", "3700");
            IntPtr h = OpenHandle(service, true);
            IntPtr buffer = Marshal.AllocHGlobal(size);
            try
            {
                Func<State> read = () =>
                {
                    Marshal.WriteInt32(buffer, 0, size);
                    Check.Equal(0, Native.zumavo_ws_sdk_get_state(h, buffer), "get_state");
                    return State.Read(buffer, new EndReasonText());
                };
                Check.Eventually(() => read().MalformedMessages >= 2 && read().ClockReady, 5000,
                                 "malformed messages and the clock's estimate");
                var open = read();
                CheckEveryField(open, Bytes(buffer, size));
                Check.Near(3.7, open.ServiceClockOffset.TotalSeconds, 0.05, "the service's clock ahead by 3.7 s");
                Check.That(open.RoundTripNs > 0 && open.ClockUncertaintyNs > open.RoundTripNs / 2 &&
                           open.ClockUncertainty < TimeSpan.FromMilliseconds(50), "the estimate: " + open.RoundTrip +
                           " round trip, " + open.ClockUncertainty + " uncertain");
                service.Dispose();
                Check.Eventually(() => read().ReconnectAttempts >= 1, 5000, "a failed attempt after the loss");
                var s = read();
                CheckEveryField(s, Bytes(buffer, size));
                // The record overload of get_state, by the same size rule.
                var record = new Native.ZumavoWsSdkState { size = (uint)Marshal.SizeOf(typeof(Native.ZumavoWsSdkState)) };
                Check.Equal(0, Native.zumavo_ws_sdk_get_state(h, ref record), "get_state into the record");
                Check.Equal(232u, record.size, "the record's size filled");
                Check.Equal(s.EndReason, Encoding.UTF8.GetString(record.end_reason, 0, Array.IndexOf(record.end_reason, (byte)0)),
                            "the record's end reason");
                Check.Equal((int)s.EndStatus, record.end_status, "the record's end status");
                Check.Equal((int)s.LastAttemptStatus, record.last_attempt_status, "the record's last attempt status");
                Check.Equal(Connection.RECONNECTING, s.Connection, "connection");
                Check.Equal(Status.E_CONNECT, s.LastAttemptStatus, "the last attempt was refused");
                Check.That(s.EndStatus == Status.E_CONNECTION_LOST || s.EndStatus == Status.E_SERVICE_CLOSED,
                           "the end was a loss: " + s.EndStatus);
                Check.That(s.Frames > 0 && s.LastFrameSteadyNs > 0 && s.NowSteadyNs > s.LastFrameSteadyNs &&
                           s.NextAttemptSteadyNs > 0 && s.EndReason.Length > 0, "every outage field is set: " + s);
                Check.That(!s.ClockReady && s.RoundTripNs == 0 && s.ServiceClockOffsetNs == 0 && record.clock_ready == 0,
                           "no estimate after the loss");
            }
            finally
            {
                Native.zumavo_ws_sdk_release(h);
                Marshal.FreeHGlobal(buffer);
                service.Dispose();
            }
        }

        // A record cut short, as an older library fills it: the fields beyond
        // read as 0, the end reason stops where the bytes do. One handle ended
        // by a refused open (its end reason), one reconnecting after refused
        // attempts (its outage fields), one open with its clock's estimate ready.
        static void StateReadsOnlyTheBytesFilled()
        {
            int full = Native.Layout.StateSize;
            var host = Encoding.ASCII.GetBytes("127.0.0.1\0");
            uint port = (uint)PoseServiceProcess.FreePort();
            var service = new PoseServiceProcess(0, 30, "--rate", "100");
            IntPtr ended = Native.zumavo_ws_sdk_new(0, false);
            IntPtr retrying = Native.zumavo_ws_sdk_new(0, true);
            IntPtr open = OpenHandle(service, false);
            IntPtr buffer = Marshal.AllocHGlobal(full);
            try
            {
                Check.Equal((int)Status.E_CONNECT, Native.zumavo_ws_sdk_open_with_host(ended, host, port, null, 0, 0),
                            "a refused open");
                Check.Equal(0, Native.zumavo_ws_sdk_open_async(retrying, host, port, null, 0, 0), "open_async");
                Func<IntPtr, int, State> read = (h, size) =>
                {
                    for (int i = 0; i < full; ++i) Marshal.WriteByte(buffer, i, 0xAB);
                    Marshal.WriteInt32(buffer, 0, size);
                    Check.Equal(0, Native.zumavo_ws_sdk_get_state(h, buffer), "get_state with size " + size);
                    return State.Read(buffer, new EndReasonText());
                };
                Check.Eventually(() => read(retrying, full).ReconnectAttempts >= 1, 5000, "a failed attempt");
                Check.Eventually(() => read(open, full).ClockReady, 5000, "the clock's estimate");
                string reason = read(ended, full).EndReason;
                Check.That(reason.Length > 12, "a full end reason: '" + reason + "'");
                foreach (int size in new[] { 56, 57, 64, 183, 184, 188, 192, 200, 207, 208, 216, 224, 228, 232 })
                {
                    var s = read(ended, size);
                    Check.Equal(size, s.FilledBytes, "bytes filled");
                    Check.Equal(Status.E_CONNECT, s.EndStatus, "end status with size " + size);
                    int room = Math.Max(0, Math.Min(size - 56, 128) - 1);
                    Check.Equal(reason.Substring(0, Math.Min(room, reason.Length)), s.EndReason,
                                "end reason with size " + size);
                    var r = read(retrying, size);
                    Check.Equal(Connection.RECONNECTING, r.Connection, "connection with size " + size);
                    Check.Equal(size >= 188, r.ReconnectAttempts >= 1, "reconnect attempts with size " + size);
                    Check.Equal(size >= 192 ? Status.E_CONNECT : Status.OK, r.LastAttemptStatus,
                                "last attempt status with size " + size);
                    Check.Equal(size >= 200, r.NextAttemptSteadyNs > 0, "next attempt with size " + size);
                    var o = read(open, size);
                    Check.Equal(Connection.OPEN, o.Connection, "the open handle's connection with size " + size);
                    Check.Equal(size >= 208, o.RoundTripNs > 0, "round trip with size " + size);
                    Check.Equal(size >= 224, o.ClockUncertaintyNs > 0, "clock uncertainty with size " + size);
                    Check.Equal(size >= 228, o.ClockReady, "clock ready with size " + size);
                }
                Marshal.WriteInt32(buffer, 0, 55);
                Check.Equal((int)Status.E_ARGUMENT, Native.zumavo_ws_sdk_get_state(ended, buffer), "a size below 56");
            }
            finally
            {
                Native.zumavo_ws_sdk_release(ended);
                Native.zumavo_ws_sdk_release(retrying);
                Native.zumavo_ws_sdk_release(open);
                Marshal.FreeHGlobal(buffer);
                service.Dispose();
            }
        }
    }
}
