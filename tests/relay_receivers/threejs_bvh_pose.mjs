// Reads a BVH file with three.js's BVHLoader and writes, as JSON, the world position
// of every joint (in the file's units and axes) at every frame, and the frame times.
//   node threejs_bvh_pose.mjs THREE_PACKAGE_DIR IN.bvh OUT.json
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [threeDir, bvhPath, outPath] = process.argv.slice(2);
// The package's own module, the one BVHLoader imports as 'three'.
const THREE = await import(pathToFileURL(join(threeDir, 'build', 'three.module.js')).href);
const { BVHLoader } = await import(
  pathToFileURL(join(threeDir, 'examples', 'jsm', 'loaders', 'BVHLoader.js')).href);

const { skeleton, clip } = new BVHLoader().parse(readFileSync(bvhPath, 'utf8'));
const byName = new Map(skeleton.bones.filter((b) => b.name !== 'ENDSITE').map((b) => [b.name, b]));

// Each frame's keyframe values set straight on the bones: what an AnimationMixer
// shows at the keyframe's time, without its looping and interpolation.
const tracks = clip.tracks.map((track) => {
  const [bone, property] = track.name.split('.');
  return { bone: byName.get(bone), property, values: track.values, times: track.times };
});
const frameCount = tracks[0].times.length;
const heads = Object.fromEntries([...byName.keys()].map((name) => [name, []]));
const point = new THREE.Vector3();
for (let k = 0; k < frameCount; k++) {
  for (const { bone, property, values } of tracks) {
    if (property === 'position') bone.position.fromArray(values, 3 * k);
    else bone.quaternion.fromArray(values, 4 * k);
  }
  skeleton.bones[0].updateMatrixWorld(true);
  for (const [name, bone] of byName) heads[name].push(bone.getWorldPosition(point).toArray());
}
const parents = Object.fromEntries([...byName].map(([name, bone]) => [name, bone.parent ? bone.parent.name : null]));
writeFileSync(outPath, JSON.stringify({ times: Array.from(tracks[0].times), parents, heads }));
