// pose_service for one C# test, as tests/support/pose_service_process.py is
// for the Python ones: on 127.0.0.1, on a port the system picks (or the one
// given), ending by itself (--max-seconds) even if a crashed test never stops it.
using System;
using System.Diagnostics;
using System.Net;
using System.Net.Sockets;
using System.Text.RegularExpressions;
using System.Threading;

namespace Zumavo.Tests
{
    sealed class PoseServiceProcess : IDisposable
    {
        const int StartTimeoutMs = 15000;
        static readonly Regex Listening = new Regex(@"^pose_service listening on .*:(\d+)\s*$");

        readonly Process process;
        public readonly int Port;

        // options: after the loopback, port and time-limit ones.
        public PoseServiceProcess(int port = 0, int maxSeconds = 60, params string[] options)
        {
            var info = new ProcessStartInfo(Program())
            {
                Arguments = "--host 127.0.0.1 --port " + port + " --max-seconds " + maxSeconds + " " +
                            string.Join(" ", options),
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            process = Process.Start(info);
            process.ErrorDataReceived += (s, e) => { };
            process.BeginErrorReadLine();
            var ready = new ManualResetEvent(false);
            int found = 0;
            var reader = new Thread(() =>
            {
                string line;
                while ((line = process.StandardOutput.ReadLine()) != null)
                {
                    var m = Listening.Match(line);
                    if (found == 0 && m.Success)
                    {
                        found = int.Parse(m.Groups[1].Value);
                        ready.Set();
                    }
                }
                ready.Set();
            });
            reader.IsBackground = true;
            reader.Start();
            if (!ready.WaitOne(StartTimeoutMs) || found == 0)
            {
                Kill();
                throw new Exception("pose_service did not start: " + info.Arguments);
            }
            Port = found;
        }

        public static string Program()
        {
            string program = Environment.GetEnvironmentVariable("ZUMAVO_POSE_SERVICE");
            if (string.IsNullOrEmpty(program)) throw new Exception("set ZUMAVO_POSE_SERVICE to the pose_service program");
            return program;
        }

        // A loopback port on which nothing listens: bound, then closed.
        public static int FreePort()
        {
            var listener = new TcpListener(IPAddress.Loopback, 0);
            listener.Start();
            int port = ((IPEndPoint)listener.LocalEndpoint).Port;
            listener.Stop();
            return port;
        }

        public void Kill()
        {
            try
            {
                if (!process.HasExited) process.Kill();
                process.WaitForExit(10000);
            }
            catch (InvalidOperationException)
            {
            }
        }

        public void Dispose()
        {
            Kill();
            process.Dispose();
        }
    }
}
