// The tests' few checks: a failed one throws, naming what was expected; Run
// runs a program's cases, prints each and exits 1 when any failed.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;

namespace Zumavo.Tests
{
    sealed class CheckFailed : Exception
    {
        public CheckFailed(string message) : base(message)
        {
        }
    }

    static class Check
    {
        public static void That(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new CheckFailed(what + ": expected " + expected + ", got " + actual);
        }

        public static void Near(double expected, double actual, double tolerance, string what)
        {
            if (!(Math.Abs(expected - actual) <= tolerance))
                throw new CheckFailed(what + ": expected " + expected + " within " + tolerance + ", got " + actual);
        }

        // The exception of type E that action throws.
        public static E Throws<E>(Action action, string what) where E : Exception
        {
            try
            {
                action();
            }
            catch (E e)
            {
                return e;
            }
            catch (Exception e)
            {
                throw new CheckFailed(what + ": expected " + typeof(E).Name + ", got " + e.GetType().Name + ": " + e.Message);
            }
            throw new CheckFailed(what + ": expected " + typeof(E).Name + ", nothing was thrown");
        }

        // Waits up to timeoutMs for condition, polling.
        public static void Eventually(Func<bool> condition, int timeoutMs, string what)
        {
            var clock = Stopwatch.StartNew();
            while (!condition())
            {
                if (clock.ElapsedMilliseconds > timeoutMs) throw new CheckFailed(what + " (not within " + timeoutMs + " ms)");
                Thread.Sleep(10);
            }
        }

        public static int Run(string program, params KeyValuePair<string, Action>[] cases)
        {
            int failed = 0;
            foreach (var c in cases)
            {
                var clock = Stopwatch.StartNew();
                try
                {
                    c.Value();
                    Console.WriteLine("ok   " + program + "." + c.Key + " (" + clock.ElapsedMilliseconds + " ms)");
                }
                catch (Exception e)
                {
                    ++failed;
                    Console.WriteLine("FAIL " + program + "." + c.Key + ": " + e);
                }
            }
            Console.WriteLine(failed == 0 ? "all " + cases.Length + " passed" : failed + " of " + cases.Length + " failed");
            return failed == 0 ? 0 : 1;
        }

        public static KeyValuePair<string, Action> Case(string name, Action body)
        {
            return new KeyValuePair<string, Action>(name, body);
        }
    }
}
