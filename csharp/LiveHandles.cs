// Every handle not yet released, so that the process's end (or the unload of
// the domain, as Unity's editor does when it reloads scripts) releases them
// before the runtime stops its threads. A finalizer that ran then instead
// could wait in release for a callback the runtime has already frozen.
using System;
using System.Collections.Generic;
using System.Threading;

namespace Zumavo
{
    // One handle and what the library hands back to its callbacks.
    internal sealed class NativeHandle
    {
        IntPtr handle;
        public readonly IntPtr User; // a weak GCHandle to the Client

        public NativeHandle(IntPtr handle, IntPtr user)
        {
            this.handle = handle;
            User = user;
        }

        public IntPtr Peek()
        {
            return handle;
        }

        // The handle, once: whoever takes it releases it.
        public IntPtr Take()
        {
            return Interlocked.Exchange(ref handle, IntPtr.Zero);
        }
    }

    internal static class LiveHandles
    {
        static readonly object guard = new object();
        static readonly HashSet<NativeHandle> live = new HashSet<NativeHandle>();
        static volatile bool ending;

        static LiveHandles()
        {
            AppDomain.CurrentDomain.ProcessExit += OnEnd;
            AppDomain.CurrentDomain.DomainUnload += OnEnd;
        }

        // True once the process or domain is ending: callbacks then run no handler.
        public static bool Ending
        {
            get { return ending; }
        }

        public static void Add(NativeHandle handle)
        {
            lock (guard) live.Add(handle);
        }

        public static void Remove(NativeHandle handle)
        {
            lock (guard) live.Remove(handle);
        }

        // Releases the handle without running a callback: the callbacks are
        // removed first, and a running one has returned when release returns.
        public static void Release(IntPtr handle)
        {
            Native.zumavo_ws_sdk_set_pose_msg_callback(handle, IntPtr.Zero, null);
            Native.zumavo_ws_sdk_set_exception_close_callback(handle, IntPtr.Zero, null);
            Native.zumavo_ws_sdk_set_state_callback(handle, IntPtr.Zero, null);
            Native.zumavo_ws_sdk_release(handle);
        }

        static void OnEnd(object sender, EventArgs e)
        {
            ending = true;
            NativeHandle[] all;
            lock (guard)
            {
                all = new NativeHandle[live.Count];
                live.CopyTo(all);
                live.Clear();
            }
            foreach (var h in all)
            {
                IntPtr handle = h.Take();
                if (handle != IntPtr.Zero) Release(handle);
            }
        }
    }
}
