// The 3D view: every performer (a PerformerFigure each) on a floor of 1 m
// squares with axes, orbit/pan/zoom, a camera that can follow one performer,
// front, side and top views, and the joint under the pointer.
import * as THREE from "three";
import { OrbitControls } from "three/addons/OrbitControls.js";
import { makeFloor } from "./floor.js";
import { PerformerFigure } from "./performer_figure.js";

const BACKGROUND = 0x1d2127;
// Where the camera starts, looking at the first walker's place.
const START_TARGET = new THREE.Vector3(0, 0.9, 0);
const START_OFFSET = new THREE.Vector3(2.6, 0.8, 3.6);
// "All" looks from the start's side, from higher: the performers apart on the floor.
const ALL_DIRECTION = new THREE.Vector3(2.6, 2.4, 3.6).normalize();
// "All" leaves this much floor around the performers' pelvises: a walk's own circle.
const FRAME_MARGIN = 1.5; // metres

export class SceneView {
  constructor(canvas) {
    this.canvas = canvas;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true });
    this.renderer.setPixelRatio(window.devicePixelRatio);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(BACKGROUND);
    this.camera = new THREE.PerspectiveCamera(50, 1, 0.05, 500);
    this.camera.position.copy(START_TARGET).add(START_OFFSET);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.target.copy(START_TARGET);
    this.controls.update();

    this.scene.add(makeFloor());
    const axes = new THREE.AxesHelper(1); // x red, y green, z blue
    axes.position.y = 0.001;
    this.scene.add(axes);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x404040, 2.2));
    const sun = new THREE.DirectionalLight(0xffffff, 1.6);
    sun.position.set(3, 6, 4);
    this.scene.add(sun);

    this.figures = new Map(); // uid -> PerformerFigure
    this.mannequin = false;
    this.trailsVisible = true;
    this.following = null; // the uid the camera follows, or null
    this.raycaster = new THREE.Raycaster();
    this.resize();
    window.addEventListener("resize", () => this.resize());
  }

  // A performer's figure at its rest pose, in place of any it had.
  addFigure(uid, skeleton, colour, skin) {
    this.removeFigure(uid);
    const figure = new PerformerFigure(uid, skeleton, colour, skin);
    figure.setMannequin(this.mannequin);
    figure.setTrailsVisible(this.trailsVisible);
    this.figures.set(uid, figure);
    this.scene.add(figure.group);
    return figure;
  }

  removeFigure(uid) {
    const figure = this.figures.get(uid);
    if (!figure) return;
    this.scene.remove(figure.group);
    figure.dispose();
    this.figures.delete(uid);
  }

  clearFigures() {
    for (const uid of [...this.figures.keys()]) this.removeFigure(uid);
  }

  // points: the performer's 24 world positions; trail: whether they go on its trails.
  setPose(uid, points, trail = true) {
    const figure = this.figures.get(uid);
    if (!figure) return;
    const previousPelvis = figure.pelvis();
    figure.setPose(points, trail);
    if (this.following === uid) {
      // The camera keeps its place relative to the performer; only across the floor.
      const moved = figure.pelvis().sub(previousPelvis).setY(0);
      this.camera.position.add(moved);
      this.controls.target.add(moved);
      this.controls.update();
    }
  }

  setMannequin(on) {
    this.mannequin = on;
    for (const figure of this.figures.values()) figure.setMannequin(on);
  }

  setTrailsVisible(on) {
    this.trailsVisible = on;
    for (const figure of this.figures.values()) figure.setTrailsVisible(on);
  }

  // "front" (the walker faces +z), "side" (from its left, +x) or "top", of the performer uid (its pelvis).
  setView(name, uid) {
    const target = this.controls.target;
    const figure = this.figures.get(uid);
    if (figure) target.copy(figure.pelvis());
    const offsets = { front: [0, 0.2, 4], side: [4, 0.2, 0], top: [0, 5, 0.01] };
    const [x, y, z] = offsets[name];
    this.camera.position.set(target.x + x, target.y + y, target.z + z);
    this.controls.update();
  }

  // Every performer in sight, looked at from ALL_DIRECTION: the camera as near as it can be
  // with each performer's place (its pelvis, the floor around it to FRAME_MARGIN, up to a head's height)
  // within the picture, and no nearer than at the start.
  frameAll() {
    const pelvises = [...this.figures.values()].map((figure) => figure.pelvis());
    if (!pelvises.length) return;
    const centre = new THREE.Vector3();
    for (const p of pelvises) centre.add(p);
    centre.divideScalar(pelvises.length).setY(START_TARGET.y);
    const corners = pelvises.flatMap((p) =>
      [-1, 1].flatMap((dx) => [-1, 1].flatMap((dz) => [0, 2].map((y) =>
        new THREE.Vector3(p.x + dx * FRAME_MARGIN, y, p.z + dz * FRAME_MARGIN)))));
    const direction = ALL_DIRECTION;
    const fits = (distance) => {
      this.camera.position.copy(centre).addScaledVector(direction, distance);
      this.camera.lookAt(centre);
      this.camera.updateMatrixWorld();
      return corners.every((corner) => {
        const p = corner.clone().project(this.camera);
        return p.z < 1 && Math.abs(p.x) <= 0.95 && Math.abs(p.y) <= 0.9;
      });
    };
    // Bisection between the start's distance and one far enough for any floor.
    let near = START_OFFSET.length();
    let far = 200;
    if (!fits(near)) {
      for (let k = 0; k < 30; k++) {
        const middle = (near + far) / 2;
        if (fits(middle)) far = middle;
        else near = middle;
      }
      near = far;
    }
    this.controls.target.copy(centre);
    this.camera.position.copy(centre).addScaledVector(direction, near);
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

  // A performer's joints' positions as drawn: read back from the scene's world matrices.
  jointPositions(uid) {
    const figure = this.figures.get(uid);
    if (!figure) return null;
    this.scene.updateMatrixWorld();
    return figure.joints.map((mesh) => {
      const p = new THREE.Vector3().setFromMatrixPosition(mesh.matrixWorld);
      return [p.x, p.y, p.z];
    });
  }

  // A point {x, y, z} in world coordinates in CSS pixels from the page's top left; null behind the camera.
  projectPoint(point) {
    this.camera.updateMatrixWorld();
    const p = new THREE.Vector3(point.x, point.y, point.z).project(this.camera);
    if (p.z > 1) return null;
    const rect = this.canvas.getBoundingClientRect();
    return { x: rect.left + ((p.x + 1) / 2) * rect.width, y: rect.top + ((1 - p.y) / 2) * rect.height };
  }

  // A performer's joint j in CSS pixels, or null without that performer or behind the camera.
  project(j, uid) {
    const figure = this.figures.get(uid);
    if (!figure) return null;
    this.scene.updateMatrixWorld();
    return this.projectPoint(new THREE.Vector3().setFromMatrixPosition(figure.joints[j].matrixWorld));
  }

  // The joint under a point in CSS pixels, {uid, joint}, or null.
  jointAt(x, y) {
    const rect = this.canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((x - rect.left) / rect.width) * 2 - 1, -((y - rect.top) / rect.height) * 2 + 1);
    this.raycaster.setFromCamera(ndc, this.camera);
    const joints = [...this.figures.values()].flatMap((figure) => figure.joints);
    const hit = this.raycaster.intersectObjects(joints, false)[0];
    return hit ? { uid: hit.object.userData.uid, joint: hit.object.userData.joint } : null;
  }
}
