// One performer in the scene: its skeleton (joints in its own colour, bones
// white) or a solid mannequin, the trails of its pelvis and feet, and its uid
// above its head. A lost performer is drawn dimmed where it was last.
import * as THREE from "three";

const TRAIL_POINTS = 400;
const TRAILED = [
  { joint: 0, colour: 0x58a6ff },
  { joint: 10, colour: 0x7ee787 },
  { joint: 11, colour: 0xf778ba },
];
const HEAD = 15;
const LABEL_ABOVE_HEAD = 0.3; // metres, the label's centre
const DIMMED_OPACITY = 0.3;
const BONE_COLOUR = 0xe8e8e8;
const SKIN_COLOUR = 0xb8c4d6;

// The performers' colours in the relay's order, the first as the page has always drawn its joints;
// none near another, the bones' white, the trails' or the floor's.
export const PERFORMER_COLOURS = [0xff8c1a, 0x2ee6d6, 0xc77dff, 0xf5e050, 0xff5c8a, 0x8fe05a, 0x6f8cff, 0xffffff];

export function performerColour(index) {
  return PERFORMER_COLOURS[index % PERFORMER_COLOURS.length];
}

function trailLine(colour) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(new Float32Array(TRAIL_POINTS * 3), 3));
  geometry.setDrawRange(0, 0);
  const line = new THREE.Line(geometry, new THREE.LineBasicMaterial({ color: colour }));
  line.frustumCulled = false;
  return line;
}

// The uid as a sprite that always faces the camera, in the performer's colour on a dark outline.
function labelSprite(text, colour) {
  const canvas = document.createElement("canvas");
  canvas.width = 256;
  canvas.height = 64;
  const context = canvas.getContext("2d");
  context.font = "bold 44px system-ui, sans-serif";
  context.textAlign = "center";
  context.textBaseline = "middle";
  context.lineWidth = 8;
  context.strokeStyle = "#000000";
  context.strokeText(text, 128, 34);
  context.fillStyle = `#${colour.toString(16).padStart(6, "0")}`;
  context.fillText(text, 128, 34);
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  // Only the glyphs are drawn (alphaTest): the label never hides more of the scene than its text.
  // The same size on the page however far the performer is: readable across the floor.
  const material = new THREE.SpriteMaterial({ map: texture, depthTest: false, alphaTest: 0.2, sizeAttenuation: false });
  const sprite = new THREE.Sprite(material);
  sprite.scale.set(0.16, 0.04, 1);
  sprite.renderOrder = 3;
  return sprite;
}

export class PerformerFigure {
  // skeleton: {names, parents, rest}; colour: 0xRRGGBB; skin: the mannequin's.
  constructor(uid, skeleton, colour, skin = SKIN_COLOUR) {
    this.uid = uid;
    this.skeleton = skeleton;
    this.colour = colour;
    this.group = new THREE.Group();
    this.skeletonGroup = new THREE.Group();
    this.mannequinGroup = new THREE.Group();
    this.mannequinGroup.visible = false;
    this.group.add(this.skeletonGroup, this.mannequinGroup);

    // Joints drawn over everything else, labels included, in one flat colour, so that the tests can
    // find them: blended like the labels, so that they are drawn after them.
    const jointGeometry = new THREE.SphereGeometry(0.022, 16, 12);
    const jointMaterial = new THREE.MeshBasicMaterial({ color: colour, depthTest: false, transparent: true });
    this.joints = skeleton.names.map((name, j) => {
      const mesh = new THREE.Mesh(jointGeometry, jointMaterial);
      mesh.name = name;
      mesh.userData.joint = j;
      mesh.userData.uid = uid;
      mesh.renderOrder = 4;
      this.skeletonGroup.add(mesh);
      return mesh;
    });
    const boneMaterial = new THREE.LineBasicMaterial({ color: BONE_COLOUR });
    this.bones = new THREE.LineSegments(
      new THREE.BufferGeometry().setAttribute(
        "position", new THREE.BufferAttribute(new Float32Array((skeleton.names.length - 1) * 6), 3)),
      boneMaterial);
    this.bones.frustumCulled = false;
    this.skeletonGroup.add(this.bones);
    const skinMaterial = new THREE.MeshStandardMaterial({ color: skin, roughness: 0.7 });
    const limb = new THREE.CylinderGeometry(1, 1, 1, 12);
    this.limbs = skeleton.parents.map((parent) => {
      if (parent < 0) return null;
      const mesh = new THREE.Mesh(limb, skinMaterial);
      this.mannequinGroup.add(mesh);
      return mesh;
    });
    this.head = new THREE.Mesh(new THREE.SphereGeometry(0.1, 20, 14), skinMaterial);
    this.mannequinGroup.add(this.head);
    this.label = labelSprite(uid, colour);
    this.group.add(this.label);
    this.trails = TRAILED.map(({ joint, colour: trailColour }) => ({ joint, line: trailLine(trailColour), count: 0 }));
    for (const trail of this.trails) this.group.add(trail.line);

    // What dimming fades: everything but the trails, which are history already. The joints and
    // the label are blended always: only their opacity changes.
    this.fading = [boneMaterial, skinMaterial];
    this.fadingAlways = [jointMaterial, this.label.material];
    this.dimmed = false;
    this.setPose(skeleton.rest, false);
  }

  // points: 24 world positions; trail: whether they go on the trails.
  setPose(points, trail = true) {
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
    this.head.position.set(...points[HEAD]).add(new THREE.Vector3(0, 0.08, 0));
    this.label.position.set(...points[HEAD]).add(new THREE.Vector3(0, LABEL_ABOVE_HEAD, 0));
    if (trail) this.addToTrails(points);
  }

  pelvis() {
    return this.joints[0].position.clone();
  }

  // Returns whether anything changed.
  setDimmed(on) {
    if (on === this.dimmed) return false;
    this.dimmed = on;
    for (const material of this.fading) {
      material.transparent = on;
      material.opacity = on ? DIMMED_OPACITY : 1;
      material.needsUpdate = true;
    }
    for (const material of this.fadingAlways) material.opacity = on ? DIMMED_OPACITY : 1;
    return true;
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

  setMannequin(on) {
    this.mannequinGroup.visible = on;
    this.bones.visible = !on;
  }

  setTrailsVisible(on) {
    for (const trail of this.trails) trail.line.visible = on;
  }

  dispose() {
    this.group.traverse((object) => {
      object.geometry?.dispose();
      object.material?.map?.dispose();
      object.material?.dispose();
    });
  }
}
