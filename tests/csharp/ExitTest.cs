// A program that ends with a client still open exits within a few seconds:
// the library's threads, once they have run a handler, must not keep the
// runtime waiting, nor a finalizer wait at the end for a frozen callback. The
// test runs this same program as the child, one case at a time.
using System;
using System.Diagnostics;
using System.Threading;

namespace Zumavo.Tests
{
    static class ExitTest
    {
        const int ExitBoundMs = 5000;
        static Client held;

        static int Main(string[] args)
        {
            if (args.Length == 3 && args[0] == "child") return Child(args[1], int.Parse(args[2]));
            return Check.Run("exit",
                Check.Case("held_client_streaming", () => ExitsSoon("held", "--rate 240")),
                Check.Case("forgotten_client_streaming", () => ExitsSoon("forgotten", "--rate 240")),
                Check.Case("handler_running_at_the_end", () => ExitsSoon("slow-handler", "--rate 240")),
                Check.Case("reconnecting_at_the_end", () => ExitsSoon("reconnecting", "--rate 240")),
                Check.Case("opening_at_the_end", () => ExitsSoon("opening", "--stall-handshake")));
        }

        static void ExitsSoon(string mode, string options)
        {
            using (var service = new PoseServiceProcess(0, 30, options.Split(' ')))
            {
                string self = typeof(ExitTest).Assembly.Location;
                var info = new ProcessStartInfo("mono", "\"" + self + "\" child " + mode + " " + service.Port)
                {
                    UseShellExecute = false, RedirectStandardOutput = true,
                };
                var clock = Stopwatch.StartNew();
                using (var child = Process.Start(info))
                {
                    var output = new System.Text.StringBuilder();
                    child.OutputDataReceived += (sender, e) => { lock (output) output.Append(e.Data).Append('\n'); };
                    child.BeginOutputReadLine();
                    bool ended = child.WaitForExit(ExitBoundMs * 2);
                    long took = clock.ElapsedMilliseconds;
                    if (!ended) child.Kill();
                    child.WaitForExit();
                    string said;
                    lock (output) said = output.ToString();
                    Check.That(said.Contains("returning from Main"), mode + " got as far as its end: " + said);
                    Check.That(ended, mode + ": the program had not ended after " + took + " ms");
                    Check.Equal(0, child.ExitCode, mode + "'s exit status (" + said.Trim() + ")");
                    Check.That(took < ExitBoundMs, mode + ": the program took " + took + " ms to end");
                }
            }
        }

        static void Forget(int port)
        {
            var client = new Client();
            client.FrameReceived += f => { };
            client.Open("127.0.0.1", port);
            Thread.Sleep(200);
        }

        static int Child(string mode, int port)
        {
            int frames = 0;
            switch (mode)
            {
                case "held":
                    held = new Client();
                    held.FrameReceived += f => Interlocked.Increment(ref frames);
                    held.StateChanged += s => { };
                    held.Open("127.0.0.1", port);
                    Check.Eventually(() => frames > 10, 3000, "frames");
                    break;
                case "forgotten":
                    Forget(port);
                    break;
                case "slow-handler":
                    held = new Client();
                    held.FrameReceived += f => { Interlocked.Increment(ref frames); Thread.Sleep(50); };
                    held.Open("127.0.0.1", port);
                    Check.Eventually(() => frames > 3, 3000, "frames");
                    break;
                case "reconnecting":
                    // Refused attempts, one after another with backoff.
                    held = new Client(reconnect: true);
                    held.StateChanged += s => { };
                    held.OpenAsync("127.0.0.1", PoseServiceProcess.FreePort());
                    Check.Eventually(() => held.State.ReconnectAttempts >= 1, 3000, "a refused attempt");
                    break;
                case "opening":
                    held = new Client();
                    held.StateChanged += s => { };
                    held.OpenAsync("127.0.0.1", port);
                    break;
            }
            Console.WriteLine("returning from Main, " + mode);
            return 0;
        }
    }
}
