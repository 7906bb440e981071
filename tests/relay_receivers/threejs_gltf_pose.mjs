// Loads a binary glTF file with three.js's GLTFLoader, plays its first animation on the whole
// scene with one AnimationMixer clip action, and writes, as JSON, every named node's world
// position at the asked times.
//   node threejs_gltf_pose.mjs THREE_PACKAGE_DIR IN.glb TIMES.json OUT.json
// TIMES.json: [seconds, ...]. OUT.json: {"positions": {name: [[x, y, z] per time]}}.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [threeDir, glbPath, timesPath, outPath] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(path).href);
const THREE = await load(join(threeDir, 'build', 'three.module.js'));
const { GLTFLoader } = await load(join(threeDir, 'examples', 'jsm', 'loaders', 'GLTFLoader.js'));

const bytes = readFileSync(glbPath);
const gltf = await new GLTFLoader().parseAsync(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), '');
const mixer = new THREE.AnimationMixer(gltf.scene);
mixer.clipAction(gltf.animations[0]).play();
const nodes = [];
gltf.scene.traverse((node) => { if (node.name) nodes.push(node); });
const positions = Object.fromEntries(nodes.map((node) => [node.name, []]));
for (const time of JSON.parse(readFileSync(timesPath, 'utf8'))) {
  mixer.setTime(time);
  gltf.scene.updateMatrixWorld(true);
  for (const node of nodes) positions[node.name].push(node.getWorldPosition(new THREE.Vector3()).toArray());
}
writeFileSync(outPath, JSON.stringify({ positions }));
