// Loads a VRM Animation file with three.js's GLTFLoader and @pixiv/three-vrm-animation's
// VRMAnimationLoaderPlugin, turns it into a clip for a T-posed VRM humanoid of three-vrm's
// (createVRMAnimationClip on a VRMHumanoid, its normalized rig driven by an AnimationMixer,
// the raw bones following through humanoid.update()) and writes, as JSON, every raw bone's
// world position and rotation at the asked times.
//   node threejs_vrma_pose.mjs THREE_PACKAGE_DIR IN.vrma HUMANOID.json OUT.json
// HUMANOID.json: {"names": [...], "parents": [...], "bones": {vrmBone: name}, "tpose": [[x, y, z]...],
//                 "times": [...]}: the humanoid's joints, parents first, at their T-pose points.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [threeDir, vrmaPath, humanoidPath, outPath] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(path).href);
// The packages' own modules: the ones that import each other as 'three'.
const THREE = await load(join(threeDir, 'build', 'three.module.js'));
const { GLTFLoader } = await load(join(threeDir, 'examples', 'jsm', 'loaders', 'GLTFLoader.js'));
const pixiv = join(dirname(threeDir), '@pixiv');
const { VRMAnimationLoaderPlugin, createVRMAnimationClip } =
  await load(join(pixiv, 'three-vrm-animation', 'lib', 'three-vrm-animation.module.js'));
const { VRMHumanoid } = await load(join(pixiv, 'three-vrm-core', 'lib', 'three-vrm-core.module.js'));

const humanoidFile = JSON.parse(readFileSync(humanoidPath, 'utf8'));

const loader = new GLTFLoader();
loader.register((parser) => new VRMAnimationLoaderPlugin(parser));
const bytes = readFileSync(vrmaPath);
const gltf = await loader.parseAsync(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), '');
const vrmAnimation = gltf.userData.vrmAnimations?.[0];
if (!vrmAnimation) throw new Error('no VRM animation in the file');

// The T-posed humanoid: every rest rotation identity, as VRM 1.0's T-pose has it.
const scene = new THREE.Group();
const nodes = humanoidFile.names.map((name) => Object.assign(new THREE.Object3D(), { name }));
humanoidFile.names.forEach((name, j) => {
  const parent = humanoidFile.parents[j];
  const at = new THREE.Vector3().fromArray(humanoidFile.tpose[j]);
  if (parent < 0) scene.add(nodes[j]);
  else {
    nodes[parent].add(nodes[j]);
    at.sub(new THREE.Vector3().fromArray(humanoidFile.tpose[parent]));
  }
  nodes[j].position.copy(at);
});
scene.updateMatrixWorld(true);
const byName = new Map(nodes.map((node) => [node.name, node]));
const humanBones = Object.fromEntries(
  Object.entries(humanoidFile.bones).map(([bone, name]) => [bone, { node: byName.get(name) }]));
const humanoid = new VRMHumanoid(humanBones);
scene.add(humanoid.normalizedHumanBonesRoot);
const vrm = { humanoid, meta: { metaVersion: '1' }, scene, expressionManager: null, lookAt: null };

const clip = createVRMAnimationClip(vrmAnimation, vrm);
const mixer = new THREE.AnimationMixer(scene);
const action = mixer.clipAction(clip);
action.setLoop(THREE.LoopOnce, 1);
action.clampWhenFinished = true;  // the last key at the clip's end, not the first again
action.play();

const positions = Object.fromEntries(humanoidFile.names.map((name) => [name, []]));
const rotations = Object.fromEntries(humanoidFile.names.map((name) => [name, []]));
const point = new THREE.Vector3();
const turn = new THREE.Quaternion();
for (const t of humanoidFile.times) {
  mixer.setTime(t);
  humanoid.update();
  scene.updateMatrixWorld(true);
  for (const node of nodes) {
    positions[node.name].push(node.getWorldPosition(point).toArray());
    rotations[node.name].push(node.getWorldQuaternion(turn).toArray());
  }
}
writeFileSync(outPath, JSON.stringify({
  tracks: { rotation: [...vrmAnimation.humanoidTracks.rotation.keys()],
            translation: [...vrmAnimation.humanoidTracks.translation.keys()] },
  duration: clip.duration,
  restHipsPosition: vrmAnimation.restHipsPosition.toArray(),
  positions, rotations,
}));
