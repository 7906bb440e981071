// A Unity component that poses a character from the pose service: it opens
// without blocking (OpenAsync), polls the newest frame in Update() (on Unity's
// main thread, where Transforms may be touched; the client's events run on the
// library's thread, where they may not), and sets each joint's local rotation,
// and the pelvis's local position, in Unity's axes.
//
// Put it on the character's root object. Its joints are the Transforms named
// after the service's joints (pelvis, left_hip, right_hip, spine1, ...) found
// under that object, or the ones given in Joints by joint index. Unity's axes
// mirror the service's in x (left-handed, y up, +z forward): a point (x, y, z)
// becomes (-x, y, z) and a rotation (x, y, z, w) becomes (x, -y, -z, w), as
// the relay's VMC output sends them. A model whose rest pose is the avatar's
// own (arms down) needs nothing more; one rigged in another rest pose (a VRM
// T-pose) takes each joint's rest alignment A[j] in Rest Alignment, in Unity's
// axes, and then gets A[parent]^-1 * q[j] * A[j] (the pelvis: root * A[pelvis]),
// which is what the relay sends over VMC for the T-posed humanoid.
using UnityEngine;
using Zumavo;

public class ZumavoPoseDriver : MonoBehaviour
{
    public string host = "127.0.0.1";
    public int port = Native.DefaultPort;
    public string appName = "unity";
    public long uid = 0;
    public bool reconnect = true;
    // By joint index; an empty slot is found under this object by the joint's name.
    public Transform[] joints = new Transform[Skeleton.JointCount];
    // By joint index, in Unity's axes; empty (or a zero quaternion) is identity.
    public Quaternion[] restAlignment = new Quaternion[0];

    Client client;
    readonly Frame frame = new Frame();
    uint appliedSequence;
    ulong appliedTimestamp;
    Connection lastConnection = Connection.CLOSED;

    // The connection as the last Update saw it.
    public Connection ConnectionState
    {
        get { return lastConnection; }
    }

    void OnEnable()
    {
        FindJoints();
        client = new Client(reconnect);
        try
        {
            client.OpenAsync(host, port, appName, uid);
        }
        catch (System.ArgumentException e)
        {
            Debug.LogError("ZumavoPoseDriver: " + e.Message);
            client.Dispose();
            client = null;
        }
    }

    void Update()
    {
        if (client == null) return;
        var state = client.State;
        if (state.Connection != lastConnection)
        {
            Debug.Log("ZumavoPoseDriver: " + state.Connection +
                      (state.EndReason.Length > 0 ? " (" + state.EndReason + ")" : ""));
            lastConnection = state.Connection;
        }
        // One Frame for every tick: polling allocates nothing.
        if (!client.TryGetLatestFrame(frame)) return;
        if (frame.Sequence == appliedSequence && frame.TimestampMs == appliedTimestamp) return;
        appliedSequence = frame.Sequence;
        appliedTimestamp = frame.TimestampMs;
        ApplyFrame(frame);
    }

    void OnDisable()
    {
        if (client != null) client.Dispose();
        client = null;
        lastConnection = Connection.CLOSED;
    }

    // Poses the joints found with frame f.
    public void ApplyFrame(Frame f)
    {
        for (int j = 0; j < Skeleton.JointCount; ++j)
        {
            var t = joints[j];
            if (t == null) continue;
            int parent = Skeleton.Parents[j];
            var q = ToUnity(f.Rotation((Zumavo.Joint)j)); // UnityEngine has a Joint too
            var local = parent < 0 ? q * Alignment(j) : Quaternion.Inverse(Alignment(parent)) * q * Alignment(j);
            t.localRotation = local;
            if (parent < 0) t.localPosition = ToUnity(f.Translation);
        }
    }

    public static Vector3 ToUnity(Vec3f p)
    {
        return new Vector3(0f - p.X, p.Y, p.Z);
    }

    public static Quaternion ToUnity(Quatf q)
    {
        return new Quaternion(q.X, 0f - q.Y, 0f - q.Z, q.W);
    }

    Quaternion Alignment(int joint)
    {
        if (restAlignment == null || joint >= restAlignment.Length) return Quaternion.identity;
        var a = restAlignment[joint];
        return a.x == 0f && a.y == 0f && a.z == 0f && a.w == 0f ? Quaternion.identity : a;
    }

    void FindJoints()
    {
        if (joints == null || joints.Length != Skeleton.JointCount)
        {
            var given = joints;
            joints = new Transform[Skeleton.JointCount];
            if (given != null) System.Array.Copy(given, joints, System.Math.Min(given.Length, joints.Length));
        }
        for (int j = 0; j < Skeleton.JointCount; ++j)
        {
            if (joints[j] == null) joints[j] = FindUnder(transform, Skeleton.JointNames[j]);
            if (joints[j] == null) Debug.LogWarning("ZumavoPoseDriver: no Transform named " + Skeleton.JointNames[j]);
        }
    }

    static Transform FindUnder(Transform t, string name)
    {
        if (t.name == name) return t;
        for (int i = 0; i < t.childCount; ++i)
        {
            var found = FindUnder(t.GetChild(i), name);
            if (found != null) return found;
        }
        return null;
    }
}
