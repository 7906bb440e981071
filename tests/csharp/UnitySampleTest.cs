// The Unity sample (ZumavoPoseDriver) on the UnityEngine stand-in: a known
// frame sets the local rotations and the pelvis's position that the relay's
// VMC conversion gives for it (vmc_reference: with the sample avatar's rest
// alignment, and with none), its joints found by name; and live, enabled
// against pose_service and updated as Unity's loop would, it poses the
// character and lets go on disable.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using UnityEngine;

namespace Zumavo.Tests
{
    static class UnitySampleTest
    {
        static int Main()
        {
            return Check.Run("unity_sample",
                Check.Case("a_known_frame_poses_as_the_relays_vmc", AKnownFramePosesAsTheRelaysVmc),
                Check.Case("live_against_pose_service", LiveAgainstPoseService),
                Check.Case("a_bad_host_is_logged", ABadHostIsLogged));
        }

        sealed class Reference
        {
            public float[] Frame;
            public uint Sequence;
            public ulong Timestamp;
            public Quaternion[] Alignment = new Quaternion[24];
            // joint -> position (3) and rotation (4), per kind ("aligned", "plain")
            public Dictionary<string, Dictionary<int, float[]>> Bones = new Dictionary<string, Dictionary<int, float[]>>();
        }

        static float F(string s)
        {
            return float.Parse(s, CultureInfo.InvariantCulture);
        }

        static Reference RunReference()
        {
            var info = new ProcessStartInfo(Environment.GetEnvironmentVariable("ZUMAVO_VMC_REFERENCE"),
                                            "\"" + Environment.GetEnvironmentVariable("ZUMAVO_SAMPLE_AVATAR") + "\"")
            {
                UseShellExecute = false, RedirectStandardOutput = true,
            };
            string output;
            using (var p = Process.Start(info))
            {
                output = p.StandardOutput.ReadToEnd();
                Check.That(p.WaitForExit(10000), "vmc_reference ends");
                Check.Equal(0, p.ExitCode, "vmc_reference's exit status");
            }
            var r = new Reference();
            foreach (var line in output.Split('\n'))
            {
                var w = line.Split(' ');
                if (w[0] == "frame")
                {
                    r.Frame = new float[99];
                    for (int i = 0; i < 99; ++i) r.Frame[i] = F(w[1 + i]);
                    r.Sequence = uint.Parse(w[100]);
                    r.Timestamp = ulong.Parse(w[101]);
                }
                else if (w[0] == "alignment")
                {
                    r.Alignment[int.Parse(w[1])] = new Quaternion(F(w[2]), F(w[3]), F(w[4]), F(w[5]));
                }
                else if (w[0] == "aligned" || w[0] == "plain")
                {
                    if (!r.Bones.ContainsKey(w[0])) r.Bones[w[0]] = new Dictionary<int, float[]>();
                    var numbers = new float[7];
                    for (int i = 0; i < 7; ++i) numbers[i] = F(w[2 + i]);
                    r.Bones[w[0]][int.Parse(w[1])] = numbers;
                }
            }
            Check.That(r.Frame != null && r.Bones.Count == 2 && r.Bones["aligned"].Count == 22, "the reference's lines");
            return r;
        }

        // The frame as the service sends it: its 408 bytes read through the binding.
        static Frame FrameOf(Reference r)
        {
            IntPtr msg = Marshal.AllocHGlobal(408);
            try
            {
                Marshal.Copy(r.Frame, 0, msg, 99);
                Marshal.WriteInt32(msg, 396, (int)r.Sequence);
                Marshal.WriteInt64(msg, 400, (long)r.Timestamp);
                var frame = new Frame();
                frame.Read(msg);
                return frame;
            }
            finally
            {
                Marshal.FreeHGlobal(msg);
            }
        }

        // A character whose Transforms are named after the joints, nested as the skeleton is.
        static Transform Character(out Transform[] byJoint)
        {
            var root = new Transform("character", null);
            var armature = new Transform("Armature", root);
            byJoint = new Transform[24];
            for (int j = 0; j < 24; ++j)
            {
                int parent = Skeleton.Parents[j];
                byJoint[j] = new Transform(Skeleton.JointNames[j], parent < 0 ? armature : byJoint[parent]);
            }
            new Transform("left_hand_end", byJoint[22]);
            return root;
        }

        static ZumavoPoseDriver Driver(Transform root)
        {
            var driver = new ZumavoPoseDriver();
            driver.transform = root;
            return driver;
        }

        // As Unity calls the component's messages: by name, private or not.
        static void Send(ZumavoPoseDriver driver, string message)
        {
            typeof(ZumavoPoseDriver).GetMethod(message, BindingFlags.Instance | BindingFlags.NonPublic | BindingFlags.Public)
                .Invoke(driver, null);
        }

        static void AKnownFramePosesAsTheRelaysVmc()
        {
            var r = RunReference();
            var frame = FrameOf(r);
            foreach (var kind in new[] { "aligned", "plain" })
            {
                Transform[] joints;
                var driver = Driver(Character(out joints));
                if (kind == "aligned") driver.restAlignment = r.Alignment;
                typeof(ZumavoPoseDriver).GetMethod("FindJoints", BindingFlags.Instance | BindingFlags.NonPublic)
                    .Invoke(driver, null);
                for (int j = 0; j < 24; ++j) Check.That(driver.joints[j] == joints[j], "joint " + j + " found by its name");
                driver.ApplyFrame(frame);
                foreach (var bone in r.Bones[kind])
                {
                    var expected = bone.Value;
                    var got = joints[bone.Key].localRotation;
                    string what = kind + " " + Skeleton.JointNames[bone.Key] + "'s local rotation " + got;
                    Check.Near(expected[3], got.x, 2e-6, what + " x");
                    Check.Near(expected[4], got.y, 2e-6, what + " y");
                    Check.Near(expected[5], got.z, 2e-6, what + " z");
                    Check.Near(expected[6], got.w, 2e-6, what + " w");
                }
                var hips = r.Bones[kind][0];
                var pelvis = joints[0].localPosition;
                Check.Near(hips[0], pelvis.x, 1e-6, kind + " pelvis x");
                Check.Near(hips[1], pelvis.y, 1e-6, kind + " pelvis y");
                Check.Near(hips[2], pelvis.z, 1e-6, kind + " pelvis z");
                Check.That(hips[0] < 0, "the pelvis's x mirrored: " + hips[0]);
            }
        }

        static void LiveAgainstPoseService()
        {
            using (var service = new PoseServiceProcess(0, 30, "--rate", "240"))
            {
                Transform[] joints;
                var driver = Driver(Character(out joints));
                driver.port = service.Port;
                var clock = Stopwatch.StartNew();
                Send(driver, "OnEnable");
                Check.That(clock.ElapsedMilliseconds < 1000, "OnEnable returned at once");
                var rest = joints[4].localRotation;
                Check.Eventually(() =>
                {
                    Send(driver, "Update");
                    return driver.ConnectionState == Connection.OPEN && joints[0].localPosition.y > 0.5f;
                }, 5000, "the character posed from the stream");
                var knee = joints[4].localRotation;
                Check.That(knee.x != rest.x || knee.w != rest.w, "the left knee turned: " + knee);
                Thread.Sleep(50);
                Send(driver, "Update");
                Check.That(!joints[0].localPosition.Equals(new Vector3()), "the pelvis placed");
                Send(driver, "OnDisable");
                Check.Equal(Connection.CLOSED, driver.ConnectionState, "closed on disable");
                var after = joints[0].localPosition;
                Thread.Sleep(50);
                Send(driver, "Update");
                Check.That(after.Equals(joints[0].localPosition), "nothing moves after disable");
                lock (UnityEngine.Debug.Lines)
                {
                    Check.That(UnityEngine.Debug.Lines.Contains("log: ZumavoPoseDriver: OPEN"),
                               "the connection logged: " + string.Join(" | ", UnityEngine.Debug.Lines));
                }
            }
        }

        static void ABadHostIsLogged()
        {
            Transform[] joints;
            var driver = Driver(Character(out joints));
            driver.host = "bad host";
            Send(driver, "OnEnable");
            Send(driver, "Update");
            Send(driver, "OnDisable");
            lock (UnityEngine.Debug.Lines)
            {
                Check.That(UnityEngine.Debug.Lines.Exists(l => l.StartsWith("error: ZumavoPoseDriver:") && l.Contains("host")),
                           "the bad host logged: " + string.Join(" | ", UnityEngine.Debug.Lines));
            }
        }
    }
}
