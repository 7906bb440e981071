// Frames per second and CPU per frame from C#, against the C callback in the
// same run: pose_service floods (or paces, --rate) one connection per case,
// and each case counts for the same seconds after its first frame.
//   c         count_frames: the library's C callback counts
//   event     Client.FrameReceived counts (a new Frame per event)
//   polling   a loop of State and TryGetLatestFrame(into) as fast as it goes
// CPU is the process's (user + system) over the window; the managed heap's
// allocations come from GC.GetAllocatedBytesForCurrentThread on the thread
// that does the work (the I/O thread for events), and GC.CollectionCount(0).
// Rounds interleave the cases. The machine is shared: the figures are noisy.
//   mono FramesPerSecond.exe POSE_SERVICE COUNT_FRAMES [--seconds S] [--rounds N] [--rate HZ]
using System;
using System.Diagnostics;
using System.Globalization;
using System.Threading;
using Zumavo;

static class FramesPerSecond
{
    sealed class Figures
    {
        public double Frames, CpuSeconds, Seconds, AllocatedBytes, Collections, Polls;
    }

    static int Main(string[] args)
    {
        if (args.Length < 2)
        {
            Console.Error.WriteLine("usage: FramesPerSecond.exe POSE_SERVICE COUNT_FRAMES [--seconds S] [--rounds N] [--rate HZ]");
            return 2;
        }
        Environment.SetEnvironmentVariable("ZUMAVO_POSE_SERVICE", args[0]);
        string counter = args[1];
        double seconds = 3;
        int rounds = 3;
        string rate = null;
        for (int i = 2; i + 1 < args.Length; i += 2)
        {
            if (args[i] == "--seconds") seconds = double.Parse(args[i + 1], CultureInfo.InvariantCulture);
            else if (args[i] == "--rounds") rounds = int.Parse(args[i + 1]);
            else if (args[i] == "--rate") rate = args[i + 1];
            else
            {
                Console.Error.WriteLine("FramesPerSecond: unknown option " + args[i]);
                return 2;
            }
        }
        string[] service = rate == null ? new[] { "--flood" } : new[] { "--rate", rate };
        Console.WriteLine("pose_service " + string.Join(" ", service) + ", " + seconds + " s per case, " + rounds +
                          " rounds, " + Environment.ProcessorCount + " processors");
        var names = new[] { "c", "event", "polling" };
        var sums = new Figures[names.Length];
        for (int c = 0; c < names.Length; ++c) sums[c] = new Figures();
        for (int round = 0; round < rounds; ++round)
        {
            for (int c = 0; c < names.Length; ++c)
            {
                using (var s = new Zumavo.Tests.PoseServiceProcess(0, (int)(seconds * 3 + 30), service))
                {
                    Figures f = names[c] == "c" ? RunC(counter, s.Port, seconds)
                              : names[c] == "event" ? RunEvents(s.Port, seconds) : RunPolling(s.Port, seconds);
                    Add(sums[c], f);
                    Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                        "round {0} {1,-8} {2,10:F0} frames/s {3,8:F2} us CPU/frame", round + 1, names[c],
                        f.Frames / f.Seconds, 1e6 * f.CpuSeconds / Math.Max(1, f.Frames)));
                }
            }
        }
        Console.WriteLine();
        // The polling loop spins: its CPU per frame is a core's worth; its cost is per poll.
        Console.WriteLine("case     frames/s    us CPU/frame  managed bytes/frame  gen0 GCs/1e6 frames  polls/s  ns CPU/poll");
        for (int c = 0; c < names.Length; ++c)
        {
            var f = sums[c];
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture, "{0,-8} {1,10:F0} {2,12:F2} {3,18} {4,20} {5,10} {6,10}",
                names[c], f.Frames / f.Seconds, 1e6 * f.CpuSeconds / Math.Max(1, f.Frames),
                names[c] == "c" ? "-" : (f.AllocatedBytes / Math.Max(1, names[c] == "polling" ? f.Polls : f.Frames)).ToString("F1", CultureInfo.InvariantCulture) + (names[c] == "polling" ? " /poll" : ""),
                names[c] == "c" ? "-" : (1e6 * f.Collections / Math.Max(1, f.Frames)).ToString("F1", CultureInfo.InvariantCulture),
                names[c] == "polling" ? (f.Polls / f.Seconds).ToString("F0", CultureInfo.InvariantCulture) : "-",
                names[c] == "polling" ? (1e9 * f.CpuSeconds / Math.Max(1, f.Polls)).ToString("F0", CultureInfo.InvariantCulture) : "-"));
        }
        return 0;
    }

    static void Add(Figures sum, Figures f)
    {
        sum.Frames += f.Frames;
        sum.CpuSeconds += f.CpuSeconds;
        sum.Seconds += f.Seconds;
        sum.AllocatedBytes += f.AllocatedBytes;
        sum.Collections += f.Collections;
        sum.Polls += f.Polls;
    }

    static Figures RunC(string counter, int port, double seconds)
    {
        var info = new ProcessStartInfo(counter, port + " " + seconds.ToString(CultureInfo.InvariantCulture))
        {
            UseShellExecute = false, RedirectStandardOutput = true,
        };
        using (var p = Process.Start(info))
        {
            string[] w = p.StandardOutput.ReadToEnd().Trim().Split(' ');
            p.WaitForExit();
            if (p.ExitCode != 0 || w.Length != 4) throw new Exception("count_frames failed");
            return new Figures
            {
                Frames = double.Parse(w[1], CultureInfo.InvariantCulture),
                CpuSeconds = double.Parse(w[3], CultureInfo.InvariantCulture),
                Seconds = seconds,
            };
        }
    }

    static double Cpu()
    {
        return Process.GetCurrentProcess().TotalProcessorTime.TotalSeconds;
    }

    static Figures RunEvents(int port, double seconds)
    {
        long frames = 0;
        long startAllocated = -1, endAllocated = -1;
        bool measuring = false, stop = false;
        using (var client = new Client())
        {
            client.FrameReceived += f =>
            {
                if (stop)
                {
                    if (endAllocated < 0) endAllocated = GC.GetAllocatedBytesForCurrentThread();
                    return;
                }
                if (!measuring) return;
                if (startAllocated < 0) startAllocated = GC.GetAllocatedBytesForCurrentThread();
                ++frames;
            };
            client.Open("127.0.0.1", port);
            Thread.Sleep(300);
            int gcs = GC.CollectionCount(0);
            double cpu = Cpu();
            var clock = Stopwatch.StartNew();
            measuring = true;
            Thread.Sleep(TimeSpan.FromSeconds(seconds));
            stop = true;
            double took = clock.Elapsed.TotalSeconds;
            long counted = Interlocked.Read(ref frames);
            cpu = Cpu() - cpu;
            gcs = GC.CollectionCount(0) - gcs;
            SpinWait.SpinUntil(() => endAllocated >= 0, 2000);
            return new Figures
            {
                Frames = counted, CpuSeconds = cpu, Seconds = took, Collections = gcs,
                AllocatedBytes = endAllocated - startAllocated,
            };
        }
    }

    static Figures RunPolling(int port, double seconds)
    {
        using (var client = new Client())
        {
            var frame = new Frame();
            client.Open("127.0.0.1", port);
            Thread.Sleep(300);
            uint last = 0;
            long distinct = 0, polls = 0;
            ulong startFrames = client.State.Frames;
            int gcs = GC.CollectionCount(0);
            long allocated = GC.GetAllocatedBytesForCurrentThread();
            double cpu = Cpu();
            var clock = Stopwatch.StartNew();
            long end = (long)(seconds * Stopwatch.Frequency);
            while (clock.ElapsedTicks < end)
            {
                var state = client.State;
                if (state.Connection != Connection.OPEN) throw new Exception("the connection ended: " + state);
                if (client.TryGetLatestFrame(frame) && frame.Sequence != last)
                {
                    last = frame.Sequence;
                    ++distinct;
                }
                ++polls;
            }
            double took = clock.Elapsed.TotalSeconds;
            cpu = Cpu() - cpu;
            allocated = GC.GetAllocatedBytesForCurrentThread() - allocated;
            gcs = GC.CollectionCount(0) - gcs;
            double received = client.State.Frames - startFrames;
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                "         polling saw {0} distinct frames of {1} received", distinct, received));
            return new Figures
            {
                Frames = received, CpuSeconds = cpu, Seconds = took, Collections = gcs,
                AllocatedBytes = allocated, Polls = polls,
            };
        }
    }
}
