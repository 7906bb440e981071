// One pose frame: the pelvis's translation and rotation in the service's axes
// (right-handed, metres, y up, facing +z), each other joint's local rotation,
// the sequence number and the time it was made.
using System;
using System.Globalization;
using System.Runtime.InteropServices;

namespace Zumavo
{
    // A rotation quaternion stored x, y, z, w, as a frame carries it.
    [StructLayout(LayoutKind.Sequential)]
    public struct Quatf
    {
        public float X;
        public float Y;
        public float Z;
        public float W;

        public Quatf(float x, float y, float z, float w)
        {
            X = x;
            Y = y;
            Z = z;
            W = w;
        }

        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture, "({0}, {1}, {2}, {3})", X, Y, Z, W);
        }
    }

    public sealed class Frame
    {
        // trans (3), root (4) and the 23 joint rotations (4 each), as the frame's first 396 bytes.
        const int RootAt = 3;
        const int JointsAt = 7;
        const int FloatCount = JointsAt + Native.JointQuaternionCount * 4;
        readonly float[] floats = new float[FloatCount];

        public Vec3f Translation
        {
            get { return new Vec3f(floats[0], floats[1], floats[2]); }
        }

        // The pelvis's rotation in world axes.
        public Quatf RootRotation
        {
            get { return At(RootAt); }
        }

        // Sequence number: 1 for the first frame of every connection the service accepts.
        public uint Sequence { get; private set; }

        // Wall-clock milliseconds (Unix time) at which the service made the frame.
        public ulong TimestampMs { get; private set; }

        // Joint rotation 0 to 22 as the frame orders them (joint j + 1's local rotation).
        public Quatf JointRotation(int index)
        {
            if (index < 0 || index >= Native.JointQuaternionCount)
                throw new ArgumentOutOfRangeException("index", "joint rotations are 0 to 22, got " + index);
            return At(JointsAt + 4 * index);
        }

        // A joint's rotation: the pelvis's is the root rotation, every other
        // joint's is its local rotation, relative to its parent.
        public Quatf Rotation(Joint joint)
        {
            int j = Skeleton.CheckedIndex(joint);
            return j == 0 ? RootRotation : At(JointsAt + 4 * (j - 1));
        }

        public Quatf Rotation(string jointName)
        {
            return Rotation(Skeleton.JointNamed(jointName));
        }

        public void CopyTo(Frame other)
        {
            if (other == null) throw new ArgumentNullException("other");
            Array.Copy(floats, other.floats, FloatCount);
            other.Sequence = Sequence;
            other.TimestampMs = TimestampMs;
        }

        public override string ToString()
        {
            return "frame " + Sequence + " at " + TimestampMs + " ms, pelvis at " + Translation;
        }

        // Fills this frame from a QuatMsg in native memory; allocates nothing.
        internal void Read(IntPtr msg)
        {
            Marshal.Copy(new IntPtr(msg.ToInt64() + Native.Layout.Trans), floats, 0, FloatCount);
            Sequence = Native.FrameSequence(msg);
            TimestampMs = (ulong)Marshal.ReadInt64(msg, Native.Layout.Timestamp);
        }

        // Writes this frame into a QuatMsg in native memory, as it came; allocates nothing.
        internal void Write(IntPtr msg)
        {
            Marshal.Copy(floats, 0, new IntPtr(msg.ToInt64() + Native.Layout.Trans), FloatCount);
            Marshal.WriteInt32(msg, Native.Layout.Sequence, (int)Sequence);
            Marshal.WriteInt64(msg, Native.Layout.Timestamp, (long)TimestampMs);
        }

        Quatf At(int i)
        {
            return new Quatf(floats[i], floats[i + 1], floats[i + 2], floats[i + 3]);
        }
    }
}
