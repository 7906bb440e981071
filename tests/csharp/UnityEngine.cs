// A stand-in for the few UnityEngine types the Unity sample uses, so that the
// tests compile and run it under Mono: the same names and members, written
// here from Unity's documented behaviour (Quaternion's * is the Hamilton
// product lhs·rhs, Inverse its conjugate for a unit quaternion). Not Unity's
// code; the tests drive the sample's methods as Unity's player loop does.
using System.Collections.Generic;

namespace UnityEngine
{
    public struct Vector3
    {
        public float x, y, z;

        public Vector3(float x, float y, float z)
        {
            this.x = x;
            this.y = y;
            this.z = z;
        }

        public override string ToString()
        {
            return "(" + x + ", " + y + ", " + z + ")";
        }
    }

    public struct Quaternion
    {
        public float x, y, z, w;

        public Quaternion(float x, float y, float z, float w)
        {
            this.x = x;
            this.y = y;
            this.z = z;
            this.w = w;
        }

        public static Quaternion identity
        {
            get { return new Quaternion(0f, 0f, 0f, 1f); }
        }

        public static Quaternion operator *(Quaternion a, Quaternion b)
        {
            return new Quaternion(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                                  a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                                  a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
                                  a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
        }

        public static Quaternion Inverse(Quaternion q)
        {
            float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
            return new Quaternion(-q.x / n, -q.y / n, -q.z / n, q.w / n);
        }

        public override string ToString()
        {
            return "(" + x + ", " + y + ", " + z + ", " + w + ")";
        }
    }

    public class Object
    {
        public string name { get; set; }
    }

    public class Component : Object
    {
        // Unity sets it; the tests give the component its object here.
        public Transform transform { get; internal set; }
    }

    public class Behaviour : Component
    {
    }

    public class MonoBehaviour : Behaviour
    {
    }

    // Unity's physics joint: here for its name, which a script using both
    // UnityEngine and Zumavo must not leave ambiguous.
    public class Joint : Component
    {
    }

    public class Transform : Component
    {
        readonly List<Transform> children = new List<Transform>();

        public Transform(string name, Transform parent)
        {
            this.name = name;
            transform = this;
            localRotation = Quaternion.identity;
            if (parent != null) parent.children.Add(this);
        }

        public Vector3 localPosition { get; set; }
        public Quaternion localRotation { get; set; }
        public int childCount
        {
            get { return children.Count; }
        }

        public Transform GetChild(int index)
        {
            return children[index];
        }
    }

    public static class Debug
    {
        public static readonly List<string> Lines = new List<string>();

        public static void Log(object message)
        {
            lock (Lines) Lines.Add("log: " + message);
        }

        public static void LogWarning(object message)
        {
            lock (Lines) Lines.Add("warning: " + message);
        }

        public static void LogError(object message)
        {
            lock (Lines) Lines.Add("error: " + message);
        }
    }
}
