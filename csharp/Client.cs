// One connection to the pose service over one library handle.
//
// Threads: the events run on the library's I/O thread, one at a time and in
// order, never on the thread that opened; while a handler runs no frame is
// read for any handle served by that thread, so handlers should return
// quickly. A game loop (Unity's Update) polls instead: OpenAsync, then State
// and TryGetLatestFrame each tick, which neither block nor allocate.
// An exception thrown by a handler is caught here (it must never reach the
// library's thread), counted in HandlerExceptionCount and handed to
// UnhandledHandlerException, or written once to Console.Error when nobody
// listens; the stream goes on.
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

namespace Zumavo
{
    // Marks the methods the library calls back, for ahead-of-time compilers
    // (Unity's IL2CPP finds it by name): they are static, the client comes
    // through the user pointer.
    [AttributeUsage(AttributeTargets.Method)]
    internal sealed class MonoPInvokeCallbackAttribute : Attribute
    {
        public MonoPInvokeCallbackAttribute(Type type)
        {
            Type = type;
        }

        public Type Type { get; private set; }
    }

    public sealed class Client : IDisposable
    {
        // The callbacks, alive as long as the program: the library keeps only their addresses.
        static readonly Native.PoseMsgFn poseCallback = OnPose;
        static readonly Native.ExceptionCloseFn closeCallback = OnConnectionLost;
        static readonly Native.StateFn stateCallback = OnState;

        [ThreadStatic] static bool threadMarked;

        readonly NativeHandle native;
        GCHandle self;
        // Guards the buffers of State and TryGetLatestFrame, and the handle's release.
        readonly object pollGuard = new object();
        IntPtr frameBuffer;
        IntPtr stateBuffer;
        readonly EndReasonText pollReason = new EndReasonText();
        readonly EndReasonText eventReason = new EndReasonText();
        volatile bool disposed;
        long handlerExceptions;
        int handlerExceptionWritten;

        // A frame, on the I/O thread, once per frame in order; the Frame is the handler's to keep.
        public event Action<Frame> FrameReceived;

        // The connection was lost (neither Close nor Dispose asked for it), after StateChanged.
        public event Action ConnectionLost;

        // The state when the connection opens, is lost, is made again, when an
        // attempt fails, and when OpenAsync ends without a connection. Not for Close.
        public event Action<State> StateChanged;

        // An exception a handler of this client threw, caught (sender: the client).
        public event EventHandler<UnhandledExceptionEventArgs> UnhandledHandlerException;

        // reconnect: after a loss (and after a failed OpenAsync attempt) connect
        // again with backoff until Close or Dispose.
        public Client(bool reconnect = false)
        {
            IntPtr handle = Native.zumavo_ws_sdk_new(Native.CoordinateSpaceService, reconnect);
            if (handle == IntPtr.Zero) throw new OutOfMemoryException("zumavo_ws_sdk_new: no memory for a handle");
            frameBuffer = Marshal.AllocHGlobal(Native.Layout.FrameSize);
            stateBuffer = Marshal.AllocHGlobal(Native.Layout.StateSize);
            // Weak: a client nobody holds can be collected, and its finalizer releases the handle.
            self = GCHandle.Alloc(this, GCHandleType.Weak);
            native = new NativeHandle(handle, GCHandle.ToIntPtr(self));
            LiveHandles.Add(native);
            Native.zumavo_ws_sdk_set_state_callback(handle, native.User, stateCallback);
            Native.zumavo_ws_sdk_set_exception_close_callback(handle, native.User, closeCallback);
            Native.zumavo_ws_sdk_set_pose_msg_callback(handle, native.User, poseCallback);
        }

        ~Client()
        {
            // While the process ends, the runtime may have frozen a thread inside
            // a callback, which release would wait for: the end's own hook
            // (LiveHandles) has released the handle already, or the process is going.
            if (Environment.HasShutdownStarted || AppDomain.CurrentDomain.IsFinalizingForUnload()) return;
            ReleaseHandle();
        }

        // The exceptions handlers have thrown so far.
        public long HandlerExceptionCount
        {
            get { return Interlocked.Read(ref handlerExceptions); }
        }

        // Connects to ws://host:port and completes the handshake, waiting up to
        // the library's open timeout (3 s). A ZumavoException for a failed attempt
        // (E_RESOLVE, E_CONNECT, E_HANDSHAKE, E_TIMEOUT), for E_ALREADY_OPEN, and
        // E_NOT_SUPPORTED from inside a handler; an ArgumentException for a bad host or port.
        public void Open(string host, int port = Native.DefaultPort, string appName = "", long uid = 0)
        {
            Opening(host, port, appName, uid, false);
        }

        // Starts the same open and returns at once: the state goes OPENING, then
        // OPEN, or CLOSED (RECONNECTING with reconnect) when the attempt fails.
        // Allowed from handlers.
        public void OpenAsync(string host, int port = Native.DefaultPort, string appName = "", long uid = 0)
        {
            Opening(host, port, appName, uid, true);
        }

        // Closes the connection with the closing handshake (up to 1 s), or ends an
        // opening or reconnection under way: true when there was one to close.
        // Once it has returned no handler runs, unless called from inside one.
        public bool Close()
        {
            int status = Native.zumavo_ws_sdk_close(Handle());
            if (status == (int)Status.E_NOT_OPEN) return false;
            Check(status, "close");
            return true;
        }

        // The state now; never waits for the network, allocates nothing while
        // the end reason stays the same.
        public State State
        {
            get
            {
                lock (pollGuard)
                {
                    IntPtr handle = Handle();
                    Marshal.WriteInt32(stateBuffer, 0, Native.Layout.StateSize);
                    Check(Native.zumavo_ws_sdk_get_state(handle, stateBuffer), "get_state");
                    return State.Read(stateBuffer, pollReason);
                }
            }
        }

        // The newest frame since the last open, as a new Frame; false before any.
        public bool TryGetLatestFrame(out Frame frame)
        {
            var latest = new Frame();
            bool got = TryGetLatestFrame(latest);
            frame = got ? latest : null;
            return got;
        }

        // The newest frame since the last open, into a Frame of the caller's
        // (a game loop's one Frame: nothing allocated); false before any, and
        // then into is unchanged.
        public bool TryGetLatestFrame(Frame into)
        {
            if (into == null) throw new ArgumentNullException("into");
            lock (pollGuard)
            {
                int status = Native.zumavo_ws_sdk_get_last_msg(Handle(), frameBuffer);
                if (status == (int)Status.E_NO_FRAME) return false;
                Check(status, "get_last_msg");
                into.Read(frameBuffer);
                return true;
            }
        }

        // The frame's age on our wall clock now: our clock plus the open
        // connection's estimate of the service's clock offset, minus the frame's
        // TimestampMs; right within State.ClockUncertainty. false while the
        // estimate is not ready (the first two seconds or so of each connection,
        // and while none is open), and then age is zero. Any frame will do, one a
        // handler received included; allocates nothing, waits for no I/O thread.
        public bool TryGetFrameAge(Frame frame, out TimeSpan age)
        {
            if (frame == null) throw new ArgumentNullException("frame");
            age = TimeSpan.Zero;
            lock (pollGuard)
            {
                IntPtr handle = Handle();
                frame.Write(frameBuffer);
                long ns;
                int status = Native.zumavo_ws_sdk_frame_age_ns(handle, frameBuffer, out ns);
                if (status == (int)Status.E_NOT_READY) return false;
                Check(status, "frame_age_ns");
                age = State.FromNs(ns);
                return true;
            }
        }

        // Computes (fillVertices) or takes as given the avatar's 12 foot
        // vertices, left foot then right, and registers them with the service.
        // The lists may be null (empty); skeletonJoints holds 24 points (read only
        // with fillVertices), footVertices 12, which are written once computed,
        // also when the send then fails. ZumavoException: E_COORDINATE_TEXT,
        // E_FOOT_POINTS, E_NOT_OPEN, E_SEND; ArgumentException for bad lists and
        // for a vertex that is not finite.
        public void CalculateFootVertex(Vec3f[] leftFootFirst, Vec3f[] rightFootFirst,
                                        Vec3f[] leftFootSecond, Vec3f[] rightFootSecond,
                                        Vec3f[] skeletonJoints, string coordinateText,
                                        Vec3f[] footVertices, bool fillVertices)
        {
            if (footVertices == null) throw new ArgumentNullException("footVertices");
            if (footVertices.Length != Native.FootVertexCount)
                throw new ArgumentException("footVertices holds 12 points, not " + footVertices.Length, "footVertices");
            if (fillVertices && (skeletonJoints == null || skeletonJoints.Length != Native.SkeletonJointCount))
                throw new ArgumentException("skeletonJoints holds 24 points, not " +
                                            (skeletonJoints == null ? "none" : skeletonJoints.Length.ToString()),
                                            "skeletonJoints");
            byte[] text = NulTerminated(coordinateText, "coordinateText");
            Check(Native.zumavo_ws_sdk_calculate_foot_vertex(
                      Handle(), leftFootFirst, Count(leftFootFirst), rightFootFirst, Count(rightFootFirst),
                      leftFootSecond, Count(leftFootSecond), rightFootSecond, Count(rightFootSecond),
                      skeletonJoints, text, footVertices, fillVertices ? 1 : 0),
                  "calculate_foot_vertex");
        }

        // Releases the handle (no closing handshake). Safe twice, and from
        // inside a handler: then it returns at once and no handler runs after
        // the one it is called from. From elsewhere it waits for a running handler.
        public void Dispose()
        {
            disposed = true;
            ReleaseHandle();
            GC.SuppressFinalize(this);
        }

        void ReleaseHandle()
        {
            IntPtr handle;
            lock (pollGuard) handle = native.Take();
            if (handle == IntPtr.Zero) return;
            LiveHandles.Remove(native);
            LiveHandles.Release(handle);
            // No callback runs now but perhaps the one Dispose was called from,
            // which has its client already.
            lock (pollGuard)
            {
                Marshal.FreeHGlobal(frameBuffer);
                Marshal.FreeHGlobal(stateBuffer);
                frameBuffer = IntPtr.Zero;
                stateBuffer = IntPtr.Zero;
            }
            if (self.IsAllocated) self.Free();
        }

        void Opening(string host, int port, string appName, long uid, bool async)
        {
            byte[] hostBytes = HostBytes(host);
            if (port < 1 || port > 65535)
                throw new ArgumentOutOfRangeException("port", "the port is 1 to 65535, got " + port);
            byte[] app = Encoding.UTF8.GetBytes(appName ?? "");
            IntPtr handle = Handle();
            int status = async
                ? Native.zumavo_ws_sdk_open_async(handle, hostBytes, (uint)port, app, (ulong)app.Length, uid)
                : Native.zumavo_ws_sdk_open_with_host(handle, hostBytes, (uint)port, app, (ulong)app.Length, uid);
            Check(status, (async ? "open_async" : "open") + " ws://" + host + ":" + port);
        }

        IntPtr Handle()
        {
            IntPtr handle = native.Peek();
            if (handle == IntPtr.Zero || disposed) throw new ObjectDisposedException("Zumavo.Client");
            return handle;
        }

        static void Check(int status, string doing)
        {
            if (status == 0) return;
            if (status == (int)Status.E_ARGUMENT)
                throw new ArgumentException(doing + ": " + Native.StatusText(status));
            throw new ZumavoException((Status)status, doing);
        }

        // The host as the library takes it: not empty, no space or control character.
        static byte[] HostBytes(string host)
        {
            if (host == null) throw new ArgumentNullException("host");
            if (host.Length == 0) throw new ArgumentException("the host is empty", "host");
            foreach (char c in host)
            {
                if (c <= ' ' || c == '\x7f' || char.IsWhiteSpace(c) || char.IsControl(c))
                    throw new ArgumentException("the host holds a space or control character: '" + host + "'", "host");
            }
            return NulTerminated(host, "host");
        }

        static byte[] NulTerminated(string text, string name)
        {
            if (text == null) throw new ArgumentNullException(name);
            if (text.IndexOf('\0') >= 0) throw new ArgumentException(name + " holds a NUL character", name);
            int n = Encoding.UTF8.GetByteCount(text);
            var bytes = new byte[n + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        static ulong Count(Vec3f[] points)
        {
            return points == null ? 0UL : (ulong)points.Length;
        }

        // The client a callback is for, or null when it runs no handler: the
        // process is ending, the client was disposed or collected.
        static Client ClientOf(IntPtr user)
        {
            if (!threadMarked)
            {
                // The library's thread, now known to the runtime: the runtime must
                // not wait for it when the program ends.
                threadMarked = true;
                Thread.CurrentThread.IsBackground = true;
            }
            if (LiveHandles.Ending || user == IntPtr.Zero) return null;
            var client = GCHandle.FromIntPtr(user).Target as Client;
            return client == null || client.disposed ? null : client;
        }

        [MonoPInvokeCallback(typeof(Native.PoseMsgFn))]
        static void OnPose(IntPtr msg, IntPtr user)
        {
            Client client = null;
            try
            {
                client = ClientOf(user);
                if (client == null) return;
                var handler = client.FrameReceived;
                if (handler == null) return;
                var frame = new Frame();
                frame.Read(msg);
                handler(frame);
            }
            catch (Exception e)
            {
                Report(client, e);
            }
        }

        [MonoPInvokeCallback(typeof(Native.ExceptionCloseFn))]
        static void OnConnectionLost(IntPtr user)
        {
            Client client = null;
            try
            {
                client = ClientOf(user);
                if (client == null) return;
                var handler = client.ConnectionLost;
                if (handler != null) handler();
            }
            catch (Exception e)
            {
                Report(client, e);
            }
        }

        [MonoPInvokeCallback(typeof(Native.StateFn))]
        static void OnState(IntPtr state, IntPtr user)
        {
            Client client = null;
            try
            {
                client = ClientOf(user);
                if (client == null) return;
                var handler = client.StateChanged;
                if (handler != null) handler(State.Read(state, client.eventReason));
            }
            catch (Exception e)
            {
                Report(client, e);
            }
        }

        // Never throws: it runs on the library's thread.
        static void Report(Client client, Exception e)
        {
            try
            {
                if (client == null) return;
                Interlocked.Increment(ref client.handlerExceptions);
                var listener = client.UnhandledHandlerException;
                if (listener != null)
                {
                    listener(client, new UnhandledExceptionEventArgs(e, false));
                }
                else if (Interlocked.Exchange(ref client.handlerExceptionWritten, 1) == 0)
                {
                    Console.Error.WriteLine("Zumavo.Client: an event handler threw (written once; " +
                                            "HandlerExceptionCount counts them all): " + e);
                }
            }
            catch (Exception)
            {
                // A listener that throws too is not told again.
            }
        }
    }
}
