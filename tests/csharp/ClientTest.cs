// Zumavo.Client against the real pose_service: open, frames and close; an
// open that returns at once against a stalled handshake; failed opens and bad
// arguments; a loss and reconnection; handlers that throw, and one that
// disposes its client; the foot vertices.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Runtime.CompilerServices;
using System.Text.RegularExpressions;
using System.Threading;

namespace Zumavo.Tests
{
    static class ClientTest
    {
        static int Main()
        {
            return Check.Run("client",
                Check.Case("open_frames_close", OpenFramesClose),
                Check.Case("frame_age_on_a_service_whose_clock_is_ahead", FrameAgeOnAServiceAhead),
                Check.Case("open_async_returns_at_once_while_the_handshake_stalls", OpenAsyncReturnsAtOnce),
                Check.Case("failed_opens_carry_the_headers_statuses", FailedOpens),
                Check.Case("bad_arguments_are_argument_exceptions", BadArguments),
                Check.Case("kill_and_restart_reconnects", KillAndRestartReconnects),
                Check.Case("a_throwing_handler_is_reported_and_the_stream_goes_on", ThrowingHandler),
                Check.Case("a_throw_nobody_listens_for_is_written_once", ThrowWrittenOnce),
                Check.Case("dispose_inside_frame_received", DisposeInsideFrameReceived),
                Check.Case("a_forgotten_client_is_released_running_no_handler", AForgottenClientIsReleased),
                Check.Case("foot_vertices", FootVertices));
        }

        static void OpenFramesClose()
        {
            using (var service = new PoseServiceProcess(0, 30, "--rate", "240"))
            using (var client = new Client())
            {
                int frames = 0;
                uint lastSequence = 0;
                bool inOrder = true;
                int eventThread = -1;
                var states = new List<Connection>();
                client.FrameReceived += f =>
                {
                    if (f.Sequence != lastSequence + 1) inOrder = false;
                    lastSequence = f.Sequence;
                    eventThread = Thread.CurrentThread.ManagedThreadId;
                    Interlocked.Increment(ref frames);
                };
                client.StateChanged += s => { lock (states) states.Add(s.Connection); };
                Frame none;
                Check.That(!client.TryGetLatestFrame(out none) && none == null, "no frame before open");
                client.Open("127.0.0.1", service.Port, "csharp test", 42);
                Check.Equal(Connection.OPEN, client.State.Connection, "connection after Open");
                Check.Eventually(() => frames >= 10, 3000, "10 frames");
                // The callbacks the library holds survive a collection.
                GC.Collect();
                GC.WaitForPendingFinalizers();
                Check.Eventually(() => frames >= 20, 3000, "20 frames, after a collection");
                Frame latest;
                Check.That(client.TryGetLatestFrame(out latest), "a latest frame");
                Check.That(latest.Sequence >= 20 && latest.TimestampMs > 1600000000000UL, "the latest frame: " + latest);
                var reused = new Frame();
                Check.That(client.TryGetLatestFrame(reused) && reused.Sequence >= latest.Sequence, "into a Frame of ours");
                var state = client.State;
                Check.That(state.Frames >= 20 && state.LastFrameAgeSeconds < 1.0, "the state: " + state);
                Check.That(inOrder, "frames in order, one event each");
                Check.That(eventThread != Thread.CurrentThread.ManagedThreadId, "events on the library's thread");
                Check.That(client.Close(), "Close of an open client");
                int atClose = frames;
                Thread.Sleep(100);
                Check.Equal(atClose, frames, "frames after Close");
                Check.That(!client.Close(), "Close of a closed client");
                state = client.State;
                Check.Equal(Connection.CLOSED, state.Connection, "connection after Close");
                Check.Equal(Status.OK, state.EndStatus, "end status after Close");
                lock (states) Check.That(states.Contains(Connection.OPEN), "StateChanged saw OPEN: " + string.Join(",", states));
                Check.Equal(0L, client.HandlerExceptionCount, "handler exceptions");
            }
        }

        // The service's clock 3.7 s ahead of ours: a frame just received is
        // young on our clock once the estimate is ready (its stamp minus our
        // clock would say -3.7 s), and no age is given before, nor once closed.
        static void FrameAgeOnAServiceAhead()
        {
            using (var service = new PoseServiceProcess(0, 30, "--rate", "100", "--clock-offset-ms", "3700"))
            using (var client = new Client())
            {
                Frame received = null;
                client.FrameReceived += f => Volatile.Write(ref received, f);
                client.Open("127.0.0.1", service.Port);
                Check.Eventually(() => Volatile.Read(ref received) != null, 3000, "a frame");
                TimeSpan age;
                Check.That(!client.TryGetFrameAge(Volatile.Read(ref received), out age) && age == TimeSpan.Zero,
                           "no age before the estimate is ready");
                Check.Eventually(() => client.State.ClockReady, 5000, "the estimate");
                var state = client.State;
                Check.Near(3.7, state.ServiceClockOffset.TotalSeconds, 0.05, "the service's clock ahead");
                Frame latest;
                Check.That(client.TryGetLatestFrame(out latest), "the latest frame");
                Check.That(client.TryGetFrameAge(latest, out age), "an age once ready");
                // Read just after the frame came, on loopback: a few ms at most,
                // within the estimate's uncertainty, plus this loop's own delay.
                double slack = state.ClockUncertainty.TotalSeconds + 0.05;
                Check.That(age.TotalSeconds > -state.ClockUncertainty.TotalSeconds && age.TotalSeconds < slack,
                           "the age " + age.TotalMilliseconds + " ms within " + slack * 1000 + " ms");
                Check.Throws<ArgumentNullException>(() => client.TryGetFrameAge(null, out age), "a null frame");
                Check.That(client.Close(), "Close");
                Check.That(!client.TryGetFrameAge(latest, out age), "no age once closed");
            }
        }

        static void OpenAsyncReturnsAtOnce()
        {
            using (var service = new PoseServiceProcess(0, 30, "--stall-handshake"))
            using (var client = new Client())
            {
                var clock = Stopwatch.StartNew();
                client.OpenAsync("127.0.0.1", service.Port);
                long returnedAfter = clock.ElapsedMilliseconds;
                // The handshake never completes, and the open waits up to 3 s for it.
                Check.That(returnedAfter < 1000, "OpenAsync returned after " + returnedAfter + " ms");
                Check.Equal(Connection.OPENING, client.State.Connection, "connection while the handshake stalls");
                Check.Throws<ZumavoException>(() => client.OpenAsync("127.0.0.1", service.Port), "a second open");
                Check.That(client.Close(), "Close ends the opening");
                Check.Equal(Connection.CLOSED, client.State.Connection, "connection after Close");
            }
        }

        static void FailedOpens()
        {
            int refused = PoseServiceProcess.FreePort();
            using (var rejecting = new PoseServiceProcess(0, 30, "--reject-handshake"))
            using (var streaming = new PoseServiceProcess(0, 30))
            {
                var cases = new[]
                {
                    new { Host = "127.0.0.1", Port = refused, Expected = Status.E_CONNECT, Value = -3 },
                    new { Host = "no-such-host.invalid", Port = 7690, Expected = Status.E_RESOLVE, Value = -2 },
                    new { Host = "127.0.0.1", Port = rejecting.Port, Expected = Status.E_HANDSHAKE, Value = -4 },
                };
                foreach (var c in cases)
                {
                    using (var client = new Client())
                    {
                        var e = Check.Throws<ZumavoException>(() => client.Open(c.Host, c.Port), c.Host + ":" + c.Port);
                        Check.Equal(c.Expected, e.Status, "status for " + c.Host);
                        Check.Equal(c.Value, (int)e.Status, "the header's number for " + c.Expected);
                        Check.Equal(Native.StatusText(c.Value), e.StatusText, "text for " + c.Expected);
                        Check.That(e.Message.Contains(e.StatusText), "the message holds the text: " + e.Message);
                        Check.Equal(c.Expected, client.State.EndStatus, "end status for " + c.Host);

                        // The same attempt started by OpenAsync ends in the state, not in an exception.
                        var ended = new ManualResetEvent(false);
                        State last = new State();
                        client.StateChanged += s => { last = s; ended.Set(); };
                        client.OpenAsync(c.Host, c.Port);
                        Check.That(ended.WaitOne(5000), "StateChanged after a failed OpenAsync to " + c.Host);
                        Check.Equal(Connection.CLOSED, last.Connection, "connection after a failed OpenAsync");
                        Check.Equal(c.Expected, last.EndStatus, "end status after a failed OpenAsync");
                    }
                }
                using (var client = new Client())
                using (var other = new Client())
                {
                    client.Open("127.0.0.1", streaming.Port);
                    Check.Equal(Status.E_ALREADY_OPEN,
                                Check.Throws<ZumavoException>(() => client.Open("127.0.0.1", streaming.Port), "a second Open").Status,
                                "a second Open");
                    // A blocking open from a handler would wait for the handler's own thread.
                    Status fromHandler = Status.OK;
                    var tried = new ManualResetEvent(false);
                    client.FrameReceived += f =>
                    {
                        if (tried.WaitOne(0)) return;
                        try
                        {
                            other.Open("127.0.0.1", streaming.Port);
                        }
                        catch (ZumavoException e)
                        {
                            fromHandler = e.Status;
                        }
                        tried.Set();
                    };
                    Check.That(tried.WaitOne(3000), "a frame's handler tried to open");
                    Check.Equal(Status.E_NOT_SUPPORTED, fromHandler, "Open from a handler");
                }
            }
        }

        static void BadArguments()
        {
            using (var client = new Client())
            {
                var hosts = new[] { null, "", "local host", "host\t", "\nhost", "ho\x01st", "host\x7f", "ho\0st", " " };
                foreach (var host in hosts)
                {
                    string name = host == null ? "null" : "'" + Regex.Escape(host) + "'";
                    Check.Throws<ArgumentException>(() => client.Open(host, 7690), "Open with host " + name);
                    Check.Throws<ArgumentException>(() => client.OpenAsync(host, 7690), "OpenAsync with host " + name);
                }
                foreach (var port in new[] { 0, -1, 65536, int.MaxValue })
                {
                    Check.Throws<ArgumentException>(() => client.Open("127.0.0.1", port), "Open with port " + port);
                    Check.Throws<ArgumentException>(() => client.OpenAsync("127.0.0.1", port), "OpenAsync with port " + port);
                }
                Check.Throws<ArgumentException>(() => client.TryGetLatestFrame((Frame)null), "TryGetLatestFrame into null");
                var s = client.State;
                Check.Equal(Connection.CLOSED, s.Connection, "nothing was opened");
                Check.Equal(Status.OK, s.EndStatus, "no attempt was made");
            }
        }

        static void KillAndRestartReconnects()
        {
            var service = new PoseServiceProcess(0, 30, "--rate", "240");
            int port = service.Port;
            using (var client = new Client(reconnect: true))
            {
                int lost = 0;
                uint lastSequence = 0;
                var states = new List<Connection>();
                client.ConnectionLost += () => Interlocked.Increment(ref lost);
                client.StateChanged += s => { lock (states) states.Add(s.Connection); };
                client.FrameReceived += f => lastSequence = f.Sequence;
                try
                {
                    client.Open("127.0.0.1", port);
                    Check.Eventually(() => lastSequence >= 10, 3000, "frames before the kill");
                    service.Kill();
                    Check.Eventually(() => client.State.Connection == Connection.RECONNECTING, 5000, "RECONNECTING");
                    Check.Eventually(() => lost == 1, 2000, "ConnectionLost once");
                    Check.Eventually(() => client.State.ReconnectAttempts >= 1, 5000, "a refused attempt");
                    Check.Equal(Status.E_CONNECT, client.State.LastAttemptStatus, "the attempt was refused");
                    service.Dispose();
                    service = new PoseServiceProcess(port, 30, "--rate", "240");
                    Check.Eventually(() => client.State.Connection == Connection.OPEN, 10000, "OPEN again");
                    Check.Equal(1UL, client.State.Reconnections, "reconnections");
                    uint atReconnect = lastSequence;
                    // The new connection's frames start again at 1.
                    Check.Eventually(() => lastSequence >= 5 && lastSequence < atReconnect + 1000, 3000, "frames resume");
                    Frame f;
                    Check.That(client.TryGetLatestFrame(out f) && f.Sequence < 1000, "the latest frame is the new connection's");
                    lock (states)
                    {
                        string seen = string.Join(",", states);
                        Check.That(seen.Contains("OPEN,RECONNECTING") && seen.EndsWith("RECONNECTING,OPEN"),
                                   "StateChanged went OPEN, RECONNECTING and back: " + seen);
                    }
                }
                finally
                {
                    service.Dispose();
                }
            }
        }

        static void ThrowingHandler()
        {
            using (var service = new PoseServiceProcess(0, 30, "--rate", "240"))
            using (var client = new Client())
            {
                int frames = 0;
                var reported = new List<Exception>();
                client.FrameReceived += f =>
                {
                    Interlocked.Increment(ref frames);
                    throw new InvalidOperationException("handler fault " + f.Sequence);
                };
                client.StateChanged += s => { throw new FormatException("state handler fault"); };
                client.UnhandledHandlerException += (sender, e) =>
                {
                    Check.That(sender == client, "the sender is the client");
                    lock (reported) reported.Add((Exception)e.ExceptionObject);
                };
                client.Open("127.0.0.1", service.Port);
                Check.Eventually(() => frames >= 30, 3000, "frames go on while the handler throws");
                Check.Equal(Connection.OPEN, client.State.Connection, "the connection");
                client.Close();
                lock (reported)
                {
                    Check.Equal((long)reported.Count, client.HandlerExceptionCount, "every throw counted and reported");
                    Check.That(reported.Count >= frames, "every frame's throw: " + reported.Count + " of " + frames);
                    Check.That(reported.Exists(e => e is FormatException), "the state handler's throw");
                    Check.That(reported.Exists(e => e is InvalidOperationException && e.Message.StartsWith("handler fault")),
                               "the frame handler's throw");
                }
            }
        }

        static void ThrowWrittenOnce()
        {
            var written = new StringWriter();
            var error = Console.Error;
            Console.SetError(written);
            try
            {
                using (var service = new PoseServiceProcess(0, 30, "--rate", "240"))
                using (var client = new Client())
                {
                    client.FrameReceived += f => { throw new InvalidOperationException("nobody listens"); };
                    client.Open("127.0.0.1", service.Port);
                    Check.Eventually(() => client.HandlerExceptionCount >= 20, 3000, "throws counted");
                    client.Close();
                }
            }
            finally
            {
                Console.SetError(error);
            }
            string text = written.ToString();
            Check.Equal(1, Regex.Matches(text, "an event handler threw").Count, "reports on standard error: " + text);
            Check.That(text.Contains("nobody listens"), "the report holds the exception");
        }

        static void DisposeInsideFrameReceived()
        {
            using (var service = new PoseServiceProcess(0, 30, "--rate", "240"))
            {
                var client = new Client(reconnect: true);
                int events = 0;
                bool returned = false;
                var done = new ManualResetEvent(false);
                client.FrameReceived += f =>
                {
                    Interlocked.Increment(ref events);
                    client.Dispose();
                    client.Dispose();
                    returned = true;
                    done.Set();
                };
                client.StateChanged += s => Interlocked.Increment(ref events);
                client.ConnectionLost += () => Interlocked.Increment(ref events);
                client.Open("127.0.0.1", service.Port);
                Check.That(done.WaitOne(3000), "the handler ran");
                Check.That(returned, "Dispose returned inside the handler");
                int atDispose = events;
                Thread.Sleep(300);
                GC.Collect();
                GC.WaitForPendingFinalizers();
                Check.Equal(atDispose, events, "events after Dispose");
                Check.Throws<ObjectDisposedException>(() => { var s = client.State; }, "State after Dispose");
                Check.Throws<ObjectDisposedException>(() => client.Open("127.0.0.1", service.Port), "Open after Dispose");
                client.Dispose();
            }
        }

        // Clients opened and then forgotten, each counting its frames in counts[i].
        [MethodImpl(MethodImplOptions.NoInlining)]
        static WeakReference[] Forget(int port, long[] counts)
        {
            var weak = new WeakReference[counts.Length];
            for (int i = 0; i < counts.Length; ++i)
            {
                int at = i;
                var client = new Client();
                client.FrameReceived += f => Interlocked.Increment(ref counts[at]);
                client.Open("127.0.0.1", port);
                weak[i] = new WeakReference(client);
            }
            return weak;
        }

        static void AForgottenClientIsReleased()
        {
            using (var service = new PoseServiceProcess(0, 30, "--rate", "240"))
            {
                var counts = new long[8];
                var weak = Forget(service.Port, counts);
                Check.Eventually(() => Array.TrueForAll(counts, c => Interlocked.Read(ref c) > 5), 3000, "every client's frames");
                for (int i = 0; i < 3; ++i)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
                var atCollection = (long[])counts.Clone();
                Thread.Sleep(300);
                int collected = 0;
                for (int i = 0; i < counts.Length; ++i)
                {
                    if (weak[i].IsAlive) continue;
                    ++collected;
                    Check.Equal(atCollection[i], Interlocked.Read(ref counts[i]), "frames of collected client " + i);
                }
                // The runtime scans stacks conservatively, so one may survive; most do not.
                Check.That(collected >= counts.Length / 2, collected + " of " + counts.Length + " forgotten clients collected");
            }
        }

        // The sample avatar's foot points and skeleton, read as the avatar file lays them out.
        static Vec3f[] Points(string json, string key)
        {
            int start = json.IndexOf("\"" + key + "\"", StringComparison.Ordinal);
            int end = json.IndexOf("\"", json.IndexOf(']', start), StringComparison.Ordinal);
            if (end < 0) end = json.Length;
            var numbers = Regex.Matches(json.Substring(start + key.Length + 2, end - start - key.Length - 2),
                                        @"-?\d+(\.\d+)?([eE][-+]?\d+)?");
            var points = new Vec3f[numbers.Count / 3];
            for (int i = 0; i < points.Length; ++i)
            {
                Func<int, float> n = k => float.Parse(numbers[3 * i + k].Value, CultureInfo.InvariantCulture);
                points[i] = new Vec3f(n(0), n(1), n(2));
            }
            return points;
        }

        static Vec3f[] Every(Vec3f[] points, int first)
        {
            var picked = new Vec3f[points.Length / 2];
            for (int i = 0; i < picked.Length; ++i) picked[i] = points[2 * i + first];
            return picked;
        }

        static void FootVertices()
        {
            string json = File.ReadAllText(Environment.GetEnvironmentVariable("ZUMAVO_SAMPLE_AVATAR"));
            var left = Points(json, "left_foot_vertex");
            var right = Points(json, "right_foot_vertex");
            var skeleton = Points(json, "skeleton");
            Check.Equal(44, left.Length, "the sample's left foot points");
            Check.Equal(24, skeleton.Length, "the sample's skeleton");
            Vec3f[] lf = Every(left, 0), ls = Every(left, 1), rf = Every(right, 0), rs = Every(right, 1);
            using (var service = new PoseServiceProcess(0, 30))
            using (var client = new Client())
            {
                var vertices = new Vec3f[12];
                // Not open: computed and written all the same, then E_NOT_OPEN.
                Check.Equal(Status.E_NOT_OPEN, Check.Throws<ZumavoException>(
                    () => client.CalculateFootVertex(lf, rf, ls, rs, skeleton, "-xy-z", vertices, true), "not open").Status,
                    "registration while not open");
                Check.That(vertices[0].X < 0 && vertices[6].X > 0, "vertices written, left foot at -x: " + vertices[0]);
                client.Open("127.0.0.1", service.Port);
                var again = new Vec3f[12];
                client.CalculateFootVertex(lf, rf, ls, rs, skeleton, "-xy-z", again, true);
                for (int i = 0; i < 12; ++i)
                {
                    Check.That(!float.IsNaN(again[i].X) && again[i].Equals(vertices[i]), "vertex " + i + ": " + again[i]);
                }
                client.CalculateFootVertex(null, null, null, null, null, "xyz", again, false);

                var bad = new[]
                {
                    new { What = "a coordinate text", Status = Status.E_COORDINATE_TEXT,
                          Call = (Action)(() => client.CalculateFootVertex(lf, rf, ls, rs, skeleton, "xxy", new Vec3f[12], true)) },
                    new { What = "no foot points", Status = Status.E_FOOT_POINTS,
                          Call = (Action)(() => client.CalculateFootVertex(null, null, null, null, skeleton, "xyz", new Vec3f[12], true)) },
                };
                foreach (var c in bad)
                {
                    Check.Equal(c.Status, Check.Throws<ZumavoException>(c.Call, c.What).Status, c.What);
                }
                var nan = new Vec3f[12];
                nan[3].Y = float.NaN;
                var arguments = new[]
                {
                    new { What = "null vertices", Call = (Action)(() => client.CalculateFootVertex(lf, rf, ls, rs, skeleton, "xyz", null, true)) },
                    new { What = "11 vertices", Call = (Action)(() => client.CalculateFootVertex(lf, rf, ls, rs, skeleton, "xyz", new Vec3f[11], true)) },
                    new { What = "23 joints", Call = (Action)(() => client.CalculateFootVertex(lf, rf, ls, rs, new Vec3f[23], "xyz", new Vec3f[12], true)) },
                    new { What = "no joints", Call = (Action)(() => client.CalculateFootVertex(lf, rf, ls, rs, null, "xyz", new Vec3f[12], true)) },
                    new { What = "null text", Call = (Action)(() => client.CalculateFootVertex(lf, rf, ls, rs, skeleton, null, new Vec3f[12], true)) },
                    new { What = "a vertex not finite", Call = (Action)(() => client.CalculateFootVertex(null, null, null, null, null, "xyz", nan, false)) },
                };
                foreach (var c in arguments) Check.Throws<ArgumentException>(c.Call, c.What);
            }
        }
    }
}
