// The floor: a 40 m square of 1 m squares, the lines through the origin
// lighter. Drawn as 1 m segments, one LineSegments, rather than as
// GridHelper's 40 m lines: a renderer that clips lines poorly (SwiftShader,
// headless) drops a whole line that passes behind the camera, which leaves
// the floor under the walkers bare; a 1 m piece behind the camera is all
// that is lost of a segmented line.
import * as THREE from "three";

const HALF = 20; // metres each side of the origin
const CENTRE_COLOUR = new THREE.Color(0x8a93a3);
const LINE_COLOUR = new THREE.Color(0x4d5562);

export function makeFloor() {
  const positions = [];
  const colours = [];
  for (let k = -HALF; k <= HALF; k++) {
    const colour = k === 0 ? CENTRE_COLOUR : LINE_COLOUR;
    for (let m = -HALF; m < HALF; m++) {
      // Along z at x = k, and along x at z = k.
      positions.push(k, 0, m, k, 0, m + 1, m, 0, k, m + 1, 0, k);
      for (let v = 0; v < 4; v++) colours.push(colour.r, colour.g, colour.b);
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.Float32BufferAttribute(positions, 3));
  geometry.setAttribute("color", new THREE.Float32BufferAttribute(colours, 3));
  const floor = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ vertexColors: true }));
  floor.name = "floor";
  return floor;
}
