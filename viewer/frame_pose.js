// A pose frame's 408 bytes (little-endian, as the service sends them) and the
// forward kinematics of docs/skeleton.md, in double precision:
//   G[0] = root, p[0] = trans, G[j] = G[parent]·q[j], p[j] = p[parent] + G[parent]·(r[j] − r[parent]).

export const FRAME_BYTES = 408;
const JOINT_QUATERNIONS = 23;
const SEQUENCE_OFFSET = 28 + JOINT_QUATERNIONS * 16;
const TIMESTAMP_OFFSET = 400;

function normalized(q) {
  const n = Math.hypot(q[0], q[1], q[2], q[3]);
  return n > 0 ? q.map((v) => v / n) : [0, 0, 0, 1];
}

export function decodeFrame(buffer) {
  const view = new DataView(buffer);
  const f = (offset) => view.getFloat32(offset, true);
  const rotations = [normalized([f(12), f(16), f(20), f(24)])];
  for (let k = 0; k < JOINT_QUATERNIONS; k++) {
    const o = 28 + k * 16;
    rotations.push(normalized([f(o), f(o + 4), f(o + 8), f(o + 12)]));
  }
  return {
    trans: [f(0), f(4), f(8)],
    rotations, // joint j's rotation: the root's for 0, else the frame's quaternion j − 1
    sequence: view.getUint32(SEQUENCE_OFFSET, true),
    timestamp_ms: Number(view.getBigUint64(TIMESTAMP_OFFSET, true)),
  };
}

function multiply(a, b) {
  return [
    a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
    a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
    a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
    a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2],
  ];
}

function rotate(q, v) {
  // v + 2w(u × v) + 2u × (u × v), u the vector part.
  const [x, y, z, w] = q;
  const tx = 2 * (y * v[2] - z * v[1]);
  const ty = 2 * (z * v[0] - x * v[2]);
  const tz = 2 * (x * v[1] - y * v[0]);
  return [v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz), v[2] + w * tz + (x * ty - y * tx)];
}

// skeleton: {parents, rest}; returns the 24 joints' world positions in metres.
export function forwardKinematics(frame, skeleton) {
  const { parents, rest } = skeleton;
  const world = [frame.rotations[0]];
  const points = [frame.trans.slice()];
  for (let j = 1; j < parents.length; j++) {
    const p = parents[j];
    const bone = [rest[j][0] - rest[p][0], rest[j][1] - rest[p][1], rest[j][2] - rest[p][2]];
    const turned = rotate(world[p], bone);
    points.push([points[p][0] + turned[0], points[p][1] + turned[1], points[p][2] + turned[2]]);
    world.push(multiply(world[p], frame.rotations[j]));
  }
  return points;
}
