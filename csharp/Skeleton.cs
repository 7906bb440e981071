// The avatar's 24 joints, their names and parents, in the order of a frame
// and of an avatar's skeleton points. Joint 0, the pelvis, is the root and
// turns by a frame's root rotation; joint j > 0 by its joint rotation j - 1.
using System;
using System.Collections.Generic;

namespace Zumavo
{
    public enum Joint
    {
        pelvis, left_hip, right_hip, spine1, left_knee, right_knee,
        spine2, left_ankle, right_ankle, spine3, left_foot, right_foot,
        neck, left_collar, right_collar, head, left_shoulder, right_shoulder,
        left_elbow, right_elbow, left_wrist, right_wrist, left_hand, right_hand,
    }

    public static class Skeleton
    {
        public const int JointCount = Native.SkeletonJointCount;

        static readonly string[] names = {
            "pelvis", "left_hip", "right_hip", "spine1", "left_knee", "right_knee",
            "spine2", "left_ankle", "right_ankle", "spine3", "left_foot", "right_foot",
            "neck", "left_collar", "right_collar", "head", "left_shoulder", "right_shoulder",
            "left_elbow", "right_elbow", "left_wrist", "right_wrist", "left_hand", "right_hand",
        };

        // -1 for the root; every parent comes before its children.
        static readonly int[] parents = {
            -1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 16, 17, 18, 19, 20, 21,
        };

        static readonly Dictionary<string, int> indexByName = MakeIndex();

        public static IList<string> JointNames { get { return Array.AsReadOnly(names); } }

        public static IList<int> Parents { get { return Array.AsReadOnly(parents); } }

        public static string NameOf(Joint joint)
        {
            return names[CheckedIndex(joint)];
        }

        public static int ParentOf(Joint joint)
        {
            return parents[CheckedIndex(joint)];
        }

        // The joint of that name; an ArgumentException for any other name.
        public static Joint JointNamed(string name)
        {
            int index;
            if (name == null || !indexByName.TryGetValue(name, out index))
                throw new ArgumentException("no joint is named '" + name + "'", "name");
            return (Joint)index;
        }

        internal static int CheckedIndex(Joint joint)
        {
            int index = (int)joint;
            if (index < 0 || index >= JointCount)
                throw new ArgumentOutOfRangeException("joint", "joints are 0 to " + (JointCount - 1) + ", got " + index);
            return index;
        }

        static Dictionary<string, int> MakeIndex()
        {
            var index = new Dictionary<string, int>(StringComparer.Ordinal);
            for (int j = 0; j < names.Length; ++j) index.Add(names[j], j);
            return index;
        }
    }
}
