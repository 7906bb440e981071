// A thousand clients opened and closed against one pose_service, every other
// one forgotten open for its finalizer to release, with a forced collection
// between them: no crash, and no growth in file descriptors, threads or memory
// past loose bounds (Linux: /proc/self): the runtime's own thread pool comes
// and goes by a few; a leaked handle costs a descriptor and more each.
using System;
using System.IO;
using System.Text.RegularExpressions;
using System.Threading;

namespace Zumavo.Tests
{
    static class CyclesTest
    {
        const int Cycles = 1000;
        const int Warmup = 100;

        static int Main()
        {
            return Check.Run("cycles", Check.Case("a_thousand_open_close_cycles", AThousandCycles));
        }

        static long FileDescriptors()
        {
            return Directory.GetFileSystemEntries("/proc/self/fd").Length;
        }

        static long StatusField(string name)
        {
            var m = Regex.Match(File.ReadAllText("/proc/self/status"), "^" + name + @":\s+(\d+)", RegexOptions.Multiline);
            Check.That(m.Success, name + " in /proc/self/status");
            return long.Parse(m.Groups[1].Value);
        }

        // The smallest reading over a second: the library's I/O threads (and
        // their descriptors) end a moment after the last handle does.
        static long Settled(Func<long> reading)
        {
            long least = long.MaxValue;
            for (int i = 0; i < 20; ++i)
            {
                least = Math.Min(least, reading());
                Thread.Sleep(50);
            }
            return least;
        }

        static void Collect()
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
        }

        // Opened, a frame or none seen, then closed and disposed or left to the finalizer.
        static void Cycle(int port, int i, ref int frames)
        {
            var client = new Client(reconnect: i % 3 == 0);
            int seen = 0;
            client.FrameReceived += f => Interlocked.Increment(ref seen);
            client.StateChanged += s => { };
            client.Open("127.0.0.1", port);
            frames += seen;
            if (i % 2 == 0)
            {
                client.Close();
                client.Dispose();
            }
            // Odd cycles forget the client open, for the finalizer.
        }

        // The library keeps each I/O thread's polling set once made, up to its
        // cap of threads (one per two cores): as many handles open at once as
        // there are cores make them all before the first reading.
        static void AsManyAsTheLibrarysThreads(int port)
        {
            var clients = new Client[Math.Max(2, Environment.ProcessorCount)];
            for (int i = 0; i < clients.Length; ++i)
            {
                clients[i] = new Client();
                clients[i].Open("127.0.0.1", port);
            }
            foreach (var c in clients) c.Dispose();
        }

        static void AThousandCycles()
        {
            using (var service = new PoseServiceProcess(0, 120, "--rate", "1000"))
            {
                int frames = 0;
                long fds = 0, threads = 0, rssKb = 0;
                for (int i = 0; i < Cycles; ++i)
                {
                    Cycle(service.Port, i, ref frames);
                    Collect();
                    if (i == Warmup)
                    {
                        AsManyAsTheLibrarysThreads(service.Port);
                        Collect();
                        fds = Settled(FileDescriptors);
                        threads = Settled(() => StatusField("Threads"));
                        rssKb = StatusField("VmRSS");
                    }
                }
                Collect();
                long fdsAfter = Settled(FileDescriptors), threadsAfter = Settled(() => StatusField("Threads"));
                long rssAfter = StatusField("VmRSS");
                string figures = "fds " + fds + " -> " + fdsAfter + ", threads " + threads + " -> " + threadsAfter +
                                 ", RSS " + rssKb + " -> " + rssAfter + " kB";
                Console.WriteLine(figures);
                Check.That(fdsAfter <= fds + 8, "file descriptors: " + figures);
                Check.That(threadsAfter <= threads + 8, "threads: " + figures);
                Check.That(rssAfter <= rssKb + 32 * 1024, "memory: " + figures);
                // The service still serves: the clients' ends left it well.
                using (var client = new Client())
                {
                    client.Open("127.0.0.1", service.Port);
                    Check.Eventually(() => client.State.Frames > 0, 3000, "frames after the cycles");
                }
            }
        }
    }
}
