// The library's C functions, one [DllImport] each, and its two records, as
// zumavo_ws_sdk.h declares them. "zumavo_ws_sdk" is found as
// libzumavo_ws_sdk.so on Linux (Mono, Unity) and zumavo_ws_sdk.dll on Windows.
// Client is the safe way to use them; these are for those who want the C
// interface itself.
using System;
using System.Runtime.InteropServices;

namespace Zumavo
{
    // A point: three consecutive 32-bit floats, as the header's Vec3f.
    [StructLayout(LayoutKind.Sequential)]
    public struct Vec3f
    {
        public float X;
        public float Y;
        public float Z;

        public Vec3f(float x, float y, float z)
        {
            X = x;
            Y = y;
            Z = z;
        }

        public override string ToString()
        {
            return string.Format(System.Globalization.CultureInfo.InvariantCulture, "({0}, {1}, {2})", X, Y, Z);
        }
    }

    public static class Native
    {
        public const string Library = "zumavo_ws_sdk";

        public const int FootVertexCount = 12;
        public const int SkeletonJointCount = 24;
        public const int JointQuaternionCount = 23;
        public const int DefaultPort = 7690;
        public const int EndReasonSize = 128;
        public const int CoordinateSpaceService = 0;

        // One pose frame, 408 bytes, as it travels on the wire.
        [StructLayout(LayoutKind.Sequential)]
        public struct QuatMsg
        {
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)]
            public float[] trans;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)]
            public float[] root_quat_xyzw;
            // 23 joint quaternions (x, y, z, w), then a uint32 sequence number.
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = JointQuaternionCount * 16 + 4)]
            public byte[] pose_data;
            public ulong timestamp_ms;
        }

        // A handle's state. Set size to Marshal.SizeOf(typeof(ZumavoWsSdkState))
        // before get_state; the library fills no more than its own record and sets
        // size to the bytes it filled.
        [StructLayout(LayoutKind.Sequential)]
        public struct ZumavoWsSdkState
        {
            public uint size;
            public int connection;
            public ulong frames;
            public ulong malformed_messages;
            public ulong reconnections;
            public ulong last_frame_steady_ns;
            public ulong now_steady_ns;
            public int end_status;
            public uint end_close_code;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = EndReasonSize)]
            public byte[] end_reason;
            public uint reconnect_attempts;
            public int last_attempt_status;
            public ulong next_attempt_steady_ns;
            public long round_trip_ns;
            public long service_clock_offset_ns;
            public long clock_uncertainty_ns;
            public uint clock_ready;
            public uint reserved;
        }

        // The fewest bytes get_state accepts: every field before end_reason.
        public static readonly int StateMinimumSize = (int)Marshal.OffsetOf(typeof(ZumavoWsSdkState), "end_reason");

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void PoseMsgFn(IntPtr msg, IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void ExceptionCloseFn(IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void StateFn(IntPtr state, IntPtr user);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr zumavo_ws_sdk_status_text(int status);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr zumavo_ws_sdk_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr zumavo_ws_sdk_new(int coordinate_space, [MarshalAs(UnmanagedType.I1)] bool reconnect);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_set_pose_msg_callback(IntPtr handle, IntPtr user, PoseMsgFn callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_set_exception_close_callback(IntPtr handle, IntPtr user, ExceptionCloseFn callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_set_state_callback(IntPtr handle, IntPtr user, StateFn callback);

        // out: a ZumavoWsSdkState whose size is set (or a buffer of that many bytes).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_get_state(IntPtr handle, IntPtr out_state);

        // The same into the record, whose size the caller sets first.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_get_state(IntPtr handle, ref ZumavoWsSdkState out_state);

        // host: UTF-8, NUL-terminated; app_name: app_name_len bytes.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_open_with_host(IntPtr handle, byte[] host, uint port,
                                                              byte[] app_name, ulong app_name_len, long uid);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_open_async(IntPtr handle, byte[] host, uint port,
                                                          byte[] app_name, ulong app_name_len, long uid);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_calculate_foot_vertex(
            IntPtr handle, Vec3f[] left_foot_first, ulong left_foot_first_count,
            Vec3f[] right_foot_first, ulong right_foot_first_count,
            Vec3f[] left_foot_second, ulong left_foot_second_count,
            Vec3f[] right_foot_second, ulong right_foot_second_count,
            Vec3f[] skeleton_joints, byte[] coordinate_text,
            [In, Out] Vec3f[] foot_vertices, int fill_vertices);

        // msg: a QuatMsg (or a buffer of 408 bytes).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_get_last_msg(IntPtr handle, IntPtr msg);

        // The same into the record (written only on success).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_get_last_msg(IntPtr handle, ref QuatMsg msg);

        // frame: a QuatMsg (or a buffer of 408 bytes); age_ns written only on success.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_frame_age_ns(IntPtr handle, IntPtr frame, out long age_ns);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_frame_age_ns(IntPtr handle, ref QuatMsg frame, out long age_ns);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zumavo_ws_sdk_close(IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void zumavo_ws_sdk_release(IntPtr handle);

        // The header's frame helpers are inline there, so they are written out here.
        public static uint FrameSequence(IntPtr msg)
        {
            return (uint)Marshal.ReadInt32(msg, Layout.Sequence);
        }

        // The texts in static storage the library returns.
        public static string StatusText(int status)
        {
            return Marshal.PtrToStringAnsi(zumavo_ws_sdk_status_text(status));
        }

        public static string Version()
        {
            return Marshal.PtrToStringAnsi(zumavo_ws_sdk_version());
        }

        // Byte offsets in the records, taken from the records themselves.
        internal static class Layout
        {
            public static readonly int FrameSize = Marshal.SizeOf(typeof(QuatMsg));
            public static readonly int Trans = (int)Marshal.OffsetOf(typeof(QuatMsg), "trans");
            public static readonly int PoseData = (int)Marshal.OffsetOf(typeof(QuatMsg), "pose_data");
            public static readonly int Sequence = PoseData + JointQuaternionCount * 16;
            public static readonly int Timestamp = (int)Marshal.OffsetOf(typeof(QuatMsg), "timestamp_ms");

            public static readonly int StateSize = Marshal.SizeOf(typeof(ZumavoWsSdkState));
            public static readonly int Connection = Field("connection");
            public static readonly int Frames = Field("frames");
            public static readonly int MalformedMessages = Field("malformed_messages");
            public static readonly int Reconnections = Field("reconnections");
            public static readonly int LastFrameSteadyNs = Field("last_frame_steady_ns");
            public static readonly int NowSteadyNs = Field("now_steady_ns");
            public static readonly int EndStatus = Field("end_status");
            public static readonly int EndCloseCode = Field("end_close_code");
            public static readonly int EndReason = Field("end_reason");
            public static readonly int ReconnectAttempts = Field("reconnect_attempts");
            public static readonly int LastAttemptStatus = Field("last_attempt_status");
            public static readonly int NextAttemptSteadyNs = Field("next_attempt_steady_ns");
            public static readonly int RoundTripNs = Field("round_trip_ns");
            public static readonly int ServiceClockOffsetNs = Field("service_clock_offset_ns");
            public static readonly int ClockUncertaintyNs = Field("clock_uncertainty_ns");
            public static readonly int ClockReady = Field("clock_ready");

            static int Field(string name)
            {
                return (int)Marshal.OffsetOf(typeof(ZumavoWsSdkState), name);
            }
        }
    }
}
