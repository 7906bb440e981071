// The 3D view: the skeleton (or a solid mannequin) on a floor of 1 m squares
// with axes, orbit/pan/zoom, a camera that can follow the walker, front, side
// and top views, trails of the pelvis and feet, and the joint under the pointer.
import * as THREE from "three";
import { OrbitControls } from "three/addons/OrbitControls.js";

const BACKGROUND = 0x1d2127;
export const JOINT_COLOUR = 0xff8c1a;
const TRAIL_POINTS = 400;
const TRAILED = [
  { joint: 0, colour: 0x58a6ff },
  { joint: 10, colour: 0x7ee787 },
  { joint: 11, colour: 0xf778ba },
];

function trailLine(colour) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(TRAIL_POINTS * 3), 3));
  geometry.setDrawRange(0, 0);
  const line = new THREE.Line(geometry, new THREE.LineBasicMaterial({ color: colour }));
  line.frustumCulled = false;
  return line;
}

export class SceneView {
  constructor(canvas) {
    this.canvas = canvas;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(BACKGROUND);
    this.camera = new THREE.PerspectiveCamera(50, 1, 0.05, 500);
    this.camera.position.set(2.6, 1.7, 3.6);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.target.set(0, 0.9, 0);
    this.controls.update();

    const grid = new THREE.GridHelper(40, 40, 0x8a93a3, 0x4d5562); // 1 m squares
    this.scene.add(grid);
    const axes = new THREE.AxesHelper(1); // x red, y green, z blue
    axes.position.y = 0.001;
    this.scene.add(axes);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x404040, 2.2));
    const sun = new THREE.DirectionalLight(0xffffff, 1.6);
    sun.position.set(3, 6, 4);
    this.scene.add(sun);

    this.skeletonGroup = new THREE.Group();
    this.mannequinGroup = new THREE.Group();
    this.mannequinGroup.visible = false;
    this.scene.add(this.skeletonGroup, this.mannequinGroup);
    this.trails = TRAILED.map(({ joint, colour }) => ({ joint, line: trailLine(colour), count: 0 }));
    for (const trail of this.trails) this.scene.add(trail.line);

    this.joints = [];
    this.following = false;
    this.raycaster = new THREE.Raycaster();
    this.resize();
    window.addEventListener("resize", () => this.resize());
  }

  // The skeleton's shape: one sphere per joint, a line per bone, a limb per bone for the mannequin.
  setSkeleton(skeleton) {
    this.skeleton = skeleton;
    this.skeletonGroup.clear();
    this.mannequinGroup.clear();
    // Joints drawn over everything else, in one flat colour, so that the tests can find them.
    const jointGeometry = new THREE.SphereGeometry(0.022, 16, 12);
    const jointMaterial = new THREE.MeshBasicMaterial({ color: JOINT_COLOUR, depthTest: false });
    this.joints = skeleton.names.map((name, j) => {
      const mesh = new THREE.Mesh(jointGeometry, jointMaterial);
      mesh.name = name;
      mesh.userData.joint = j;
      mesh.renderOrder = 2;
      this.skeletonGroup.add(mesh);
      return mesh;
    });
    this.bones = new THREE.LineSegments(
      new THREE.BufferGeometry().setAttribute(
        "position", new THREE.BufferAttribute(new Float32Array((skeleton.names.length - 1) * 6), 3)),
      new THREE.LineBasicMaterial({ color: 0xe8e8e8 }));
    this.bones.frustumCulled = false;
    this.skeletonGroup.add(this.bones);
    const skin = new THREE.MeshStandardMaterial({ color: 0xb8c4d6, roughness: 0.7 });
    const limb = new THREE.CylinderGeometry(1, 1, 1, 12);
    this.limbs = skeleton.parents.map((parent) => {
      if (parent < 0) return null;
      const mesh = new THREE.Mesh(limb, skin);
      this.mannequinGroup.add(mesh);
      return mesh;
    });
    this.head = new THREE.Mesh(new THREE.SphereGeometry(0.1, 20, 14), skin);
    this.mannequinGroup.add(this.head);
    this.setPose(skeleton.rest, false);
  }

  // points: 24 world positions; trail: whether they go on the trails.
  setPose(points, trail = true) {
    const previousPelvis = this.joints.length ? this.joints[0].position.clone() : null;
    this.joints.forEach((mesh, j) => mesh.position.set(points[j][0], points[j][1], points[j][2]));
    const bones = this.bones.geometry.attributes.position;
    let k = 0;
    const up = new THREE.Vector3(0, 1, 0);
    this.skeleton.parents.forEach((parent, j) => {
      if (parent < 0) return;
      bones.setXYZ(k++, ...points[parent]);
      bones.setXYZ(k++, ...points[j]);
      const from = new THREE.Vector3(...points[parent]);
      const to = new THREE.Vector3(...points[j]);
      const along = to.clone().sub(from);
      const limb = this.limbs[j];
      const thickness = parent === 0 || parent === 3 || parent === 6 ? 0.07 : 0.04;
      limb.scale.set(thickness, Math.max(along.length(), 1e-6), thickness);
      limb.position.copy(from).addScaledVector(along, 0.5);
      limb.quaternion.setFromUnitVectors(up, along.normalize());
    });
    bones.needsUpdate = true;
    this.head.position.set(...points[15]).add(new THREE.Vector3(0, 0.08, 0));
    if (trail) this.addToTrails(points);
    if (this.following && previousPelvis) {
      // The camera keeps its place relative to the walker; only across the floor.
      const moved = this.joints[0].position.clone().sub(previousPelvis).setY(0);
      this.camera.position.add(moved);
      this.controls.target.add(moved);
      this.controls.update();
    }
  }

  addToTrails(points) {
    for (const trail of this.trails) {
      const array = trail.line.geometry.attributes.position.array;
      if (trail.count === TRAIL_POINTS) {
        array.copyWithin(0, 3);
        trail.count--;
      }
      array.set(points[trail.joint], trail.count * 3);
      trail.count++;
      trail.line.geometry.setDrawRange(0, trail.count);
      trail.line.geometry.attributes.position.needsUpdate = true;
    }
  }

  clearTrails() {
    for (const trail of this.trails) {
      trail.count = 0;
      trail.line.geometry.setDrawRange(0, 0);
    }
  }

  setMannequin(on) {
    this.mannequinGroup.visible = on;
    this.bones.visible = !on;
  }

  setTrailsVisible(on) {
    for (const trail of this.trails) trail.line.visible = on;
  }

  // "front" (the walker faces +z), "side" (from its left, +x) or "top".
  setView(name) {
    const target = this.controls.target;
    const offsets = { front: [0, 0.2, 4], side: [4, 0.2, 0], top: [0, 5, 0.01] };
    const [x, y, z] = offsets[name];
    this.camera.position.set(target.x + x, target.y + y, target.z + z);
    this.controls.update();
  }

  resize() {
    const width = this.canvas.clientWidth || window.innerWidth;
    const height = this.canvas.clientHeight || window.innerHeight;
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
  }

  render() {
    this.renderer.render(this.scene, this.camera);
  }

  // The joints' positions as drawn: read back from the scene's world matrices.
  jointPositions() {
    this.scene.updateMatrixWorld();
    return this.joints.map((mesh) => {
      const p = new THREE.Vector3().setFromMatrixPosition(mesh.matrixWorld);
      return [p.x, p.y, p.z];
    });
  }

  // Joint j in CSS pixels from the canvas's top left.
  project(j) {
    this.scene.updateMatrixWorld();
    const p = new THREE.Vector3().setFromMatrixPosition(this.joints[j].matrixWorld).project(this.camera);
    const rect = this.canvas.getBoundingClientRect();
    return { x: rect.left + ((p.x + 1) / 2) * rect.width, y: rect.top + ((1 - p.y) / 2) * rect.height };
  }

  // The joint under a point in CSS pixels, or null.
  jointAt(x, y) {
    const rect = this.canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((x - rect.left) / rect.width) * 2 - 1, -((y - rect.top) / rect.height) * 2 + 1);
    this.raycaster.setFromCamera(ndc, this.camera);
    const hit = this.raycaster.intersectObjects(this.joints, false)[0];
    return hit ? hit.object.userData.joint : null;
  }
}
