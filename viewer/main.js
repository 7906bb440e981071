// The viewer page: frames from the relay drawn once per display refresh (the
// newest one; any that came between two refreshes are not drawn), the HUD,
// the buttons, and window.viewer for tests.
import { FRAME_BYTES, decodeFrame, forwardKinematics } from "./frame_pose.js";
import { RateMeter, hudText } from "./hud.js";
import { RelayLink } from "./relay_link.js";
import { SceneView } from "./scene_view.js";
import { installTestInterface } from "./test_interface.js";

const hud = document.getElementById("hud");
const tooltip = document.getElementById("tooltip");

const page = {
  view: null,
  first: null, // the relay's first performer, as its hello names it
  skeleton: null,
  serviceState: null,
  newest: null, // the newest frame received: {buffer, frame}
  drawn: null, // the frame drawn last
  paused: false,
  stepOnce: false,
  needsRender: true,
  received: new RateMeter(),
  drawnRate: new RateMeter(),
  lastSequence: null,
  gaps: 0,
  link: null,
  status() {
    const now = performance.now();
    const offset = this.link ? this.link.clockOffsetMs() : null;
    const age = this.newest && offset !== null ? Date.now() + offset - this.newest.frame.timestamp_ms : null;
    return {
      serviceState: this.serviceState,
      relay: this.link ? this.link.state : "connecting",
      received_fps: this.received.rate(now),
      drawn_fps: this.drawnRate.rate(now),
      age_ms: age,
      sequence: this.drawn ? this.drawn.frame.sequence : null,
      gaps: this.gaps,
      skipped: this.serviceState ? this.serviceState.skipped : 0,
      paused: this.paused,
    };
  },
  pause() {
    this.paused = true;
  },
  resume() {
    this.paused = false;
  },
};

try {
  page.view = new SceneView(document.getElementById("scene"));
} catch (error) {
  hud.textContent = `This browser cannot draw WebGL here: ${error.message}`;
  hud.classList.add("trouble");
  throw error;
}
page.view.controls.addEventListener("change", () => (page.needsRender = true));

function onFrame(uid, buffer) {
  if (uid !== page.first || buffer.byteLength !== FRAME_BYTES) return;
  const frame = decodeFrame(buffer);
  page.received.count(performance.now());
  // Counted forwards only: the service numbers each connection from 1 again, and a take loops.
  if (page.lastSequence !== null && frame.sequence > page.lastSequence + 1) {
    page.gaps += frame.sequence - page.lastSequence - 1;
  }
  page.lastSequence = frame.sequence;
  page.newest = { buffer, frame };
}

page.link = new RelayLink({
  onHello(message) {
    page.first = message.performers[0] ?? null;
  },
  onSkeleton(message) {
    if (message.performer !== page.first) return;
    page.skeleton = message;
    page.view.setSkeleton(message);
    page.view.clearTrails();
    page.drawn = null;
    page.needsRender = true;
  },
  onState(message) {
    if (message.performer !== page.first) return;
    page.serviceState = message;
  },
  onFrame,
  onLink() {},
});

function draw(now) {
  if (page.skeleton && page.newest && page.newest !== page.drawn && (!page.paused || page.stepOnce)) {
    page.view.setPose(forwardKinematics(page.newest.frame, page.skeleton));
    page.drawn = page.newest;
    page.drawnRate.count(now);
    page.stepOnce = false;
    page.needsRender = true;
  }
  if (page.needsRender) {
    page.view.render();
    page.needsRender = false;
  }
  const status = page.status();
  hud.textContent = hudText(status);
  hud.classList.toggle("trouble", status.relay !== "open" || (status.serviceState?.service ?? "") !== "open");
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);

// Buttons.
const button = (id, action) => document.getElementById(id).addEventListener("click", action);
for (const view of ["front", "side", "top"]) {
  button(`view-${view}`, () => {
    page.view.setView(view);
    page.needsRender = true;
  });
}
const checkbox = (id, action) => {
  const box = document.getElementById(id);
  box.addEventListener("change", () => {
    action(box.checked);
    page.needsRender = true;
  });
};
checkbox("follow", (on) => (page.view.following = on));
checkbox("mannequin", (on) => page.view.setMannequin(on));
checkbox("trails", (on) => page.view.setTrailsVisible(on));
const pauseButton = document.getElementById("pause");
button("pause", () => {
  page.paused = !page.paused;
  pauseButton.textContent = page.paused ? "Resume" : "Pause";
});
button("step", () => {
  page.paused = true;
  pauseButton.textContent = "Resume";
  page.stepOnce = true;
});
button("screenshot", () => {
  // Drawn again and read at once, while the drawing buffer still holds the picture.
  page.view.render();
  page.view.renderer.domElement.toBlob((blob) => {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = `pose-${page.drawn ? page.drawn.frame.sequence : "rest"}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }, "image/png");
});

// A joint's name and position under the pointer.
page.view.canvas.addEventListener("pointermove", (event) => {
  const joint = page.view.jointAt(event.clientX, event.clientY);
  if (joint === null || !page.skeleton) {
    tooltip.hidden = true;
    return;
  }
  const [x, y, z] = page.view.jointPositions()[joint];
  tooltip.textContent = `${page.skeleton.names[joint]} (${x.toFixed(3)}, ${y.toFixed(3)}, ${z.toFixed(3)}) m`;
  tooltip.style.left = `${event.clientX + 12}px`;
  tooltip.style.top = `${event.clientY + 12}px`;
  tooltip.hidden = false;
});

installTestInterface(page);
