// The viewer page: every performer the relay names, drawn once per display
// refresh (each performer's newest frame; any that came between two
// refreshes are not drawn), the HUD, the buttons, and window.viewer for tests.
import { FRAME_BYTES, decodeFrame, forwardKinematics } from "./frame_pose.js";
import { RateMeter, performerText, relayText } from "./hud.js";
import { performerColour } from "./performer_figure.js";
import { PROTOCOL, RelayLink, pageNowMs } from "./relay_link.js";
import { SceneView } from "./scene_view.js";
import { installTestInterface } from "./test_interface.js";

const hud = document.getElementById("hud");
const tooltip = document.getElementById("tooltip");
const followWho = document.getElementById("follow-who");

// One performer as the page knows it: its skeleton, its state, its frames.
function newPerformer(uid, index) {
  return {
    uid,
    colour: performerColour(index),
    skeleton: null,
    serviceState: null,
    newest: null, // the newest frame received: {buffer, frame}
    drawn: null, // the frame drawn last
    lastSequence: null,
    gaps: 0,
    received: new RateMeter(),
    drawnRate: new RateMeter(),
  };
}

const page = {
  view: null,
  protocol: null, // the relay's, from its hello
  order: [], // the performers' uids in the relay's order
  performers: new Map(), // uid -> performer
  paused: false,
  stepOnce: false,
  frameAllOnce: false, // several performers: once each has a pose, the camera takes them all in
  needsRender: true,
  received: new RateMeter(),
  drawnRate: new RateMeter(),
  link: null,
  // Whether the page can draw what the relay sends.
  understood() {
    return this.protocol === PROTOCOL;
  },
  first() {
    return this.performers.get(this.order[0]) ?? null;
  },
  // A performer's state not "open" (or the relay's link down): drawn dimmed where it was last.
  lost(performer) {
    const relayOpen = this.link && this.link.state === "open";
    return !relayOpen || (performer.serviceState !== null && performer.serviceState.service !== "open");
  },
  // A frame's age: now on the relay's clock (the page's now plus its offset to the relay) minus its
  // stamp put on the relay's clock (the service's stamp minus the service's offset to the relay, as
  // the relay's library estimates it); uncertain by both links' uncertainties. null while either
  // estimate is not there, or for a take, whose frames keep the stamps of their recording.
  frameAge(performer, link) {
    const state = performer.serviceState;
    const newest = performer.newest;
    if (!newest || !link || !state || state.source === "take" || state.clock_ready !== true) return null;
    return {
      ms: pageNowMs() + link.offsetMs - (newest.frame.timestamp_ms - state.service_clock_offset_ms),
      uncertaintyMs: link.uncertaintyMs + state.clock_uncertainty_ms,
    };
  },
  performerStatus(performer, now) {
    const age = this.frameAge(performer, this.link ? this.link.clockOffset() : null);
    const state = performer.serviceState;
    return {
      uid: performer.uid,
      colour: performer.colour,
      serviceState: performer.serviceState,
      received_fps: performer.received.rate(now),
      drawn_fps: performer.drawnRate.rate(now),
      age_ms: age ? age.ms : null,
      age_uncertainty_ms: age ? age.uncertaintyMs : null,
      round_trip_ms: state && state.clock_ready === true ? state.round_trip_ms : null,
      estimating: !age && this.link?.state === "open" && state !== null && state.source !== "take" &&
        state.service === "open",
      sequence: performer.drawn ? performer.drawn.frame.sequence : null,
      gaps: performer.gaps,
      skipped: performer.serviceState ? performer.serviceState.skipped : 0,
      dimmed: this.view.figures.get(performer.uid)?.dimmed ?? false, // as drawn
    };
  },
  status() {
    const now = performance.now();
    return {
      relay: this.link ? this.link.state : "connecting",
      protocol: this.protocol,
      received_fps: this.received.rate(now),
      drawn_fps: this.drawnRate.rate(now),
      paused: this.paused,
      performers: this.order.map((uid) => this.performerStatus(this.performers.get(uid), now)),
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

function fillFollowList() {
  const picked = followWho.value;
  followWho.replaceChildren(...page.order.map((uid) => new Option(`performer ${uid}`, uid)));
  followWho.value = page.order.includes(picked) ? picked : (page.order[0] ?? "");
  if (page.view.following !== null) page.view.following = followWho.value || null;
}

function onHello(message) {
  // A new connection: the relay (perhaps another one) says who it relays.
  page.protocol = message.protocol;
  page.view.clearFigures();
  page.performers.clear();
  page.order = page.understood() && Array.isArray(message.performers) ? message.performers.map(String) : [];
  page.order.forEach((uid, index) => page.performers.set(uid, newPerformer(uid, index)));
  fillFollowList();
  page.frameAllOnce = page.order.length > 1;
  page.needsRender = true;
}

function onSkeleton(message) {
  const performer = page.performers.get(message.performer);
  if (!performer) return;
  performer.skeleton = message;
  performer.drawn = null;
  const figure = page.view.addFigure(performer.uid, message, performer.colour);
  if (!page.paused) figure.setDimmed(page.lost(performer));
  page.needsRender = true;
}

function onState(message) {
  const performer = page.performers.get(message.performer);
  if (performer) performer.serviceState = message;
}

function onFrame(uid, buffer) {
  const performer = page.performers.get(uid);
  if (!performer || buffer.byteLength !== FRAME_BYTES) return;
  const frame = decodeFrame(buffer);
  const now = performance.now();
  page.received.count(now);
  performer.received.count(now);
  // Counted forwards only: the service numbers each connection from 1 again, and a take loops.
  if (performer.lastSequence !== null && frame.sequence > performer.lastSequence + 1) {
    performer.gaps += frame.sequence - performer.lastSequence - 1;
  }
  performer.lastSequence = frame.sequence;
  performer.newest = { buffer, frame };
}

page.link = new RelayLink({ onHello, onSkeleton, onState, onFrame, onLink: () => (page.needsRender = true) });

// The HUD's lines, kept from refresh to refresh: the relay's, then one per performer.
function showHud(status) {
  const lines = [status, ...status.performers];
  while (hud.children.length > lines.length) hud.lastChild.remove();
  while (hud.children.length < lines.length) {
    const line = document.createElement("div");
    line.append(document.createElement("span"), document.createElement("span"));
    line.firstChild.className = "swatch";
    hud.append(line);
  }
  const relayTrouble = status.relay !== "open" || (status.protocol !== null && status.protocol !== PROTOCOL);
  hud.children[0].lastChild.textContent = relayText(status);
  hud.children[0].classList.toggle("trouble", relayTrouble);
  status.performers.forEach((performer, k) => {
    const line = hud.children[k + 1];
    line.firstChild.textContent = "● ";
    line.firstChild.style.color = `#${performer.colour.toString(16).padStart(6, "0")}`;
    line.lastChild.textContent = performerText(performer);
    line.classList.toggle("trouble", relayTrouble || (performer.serviceState?.service ?? "") !== "open");
  });
}

function draw(now) {
  // Paused, the picture holds still: poses and dimming alike.
  const moving = !page.paused || page.stepOnce;
  let drew = false;
  for (const uid of page.order) {
    const performer = page.performers.get(uid);
    const figure = page.view.figures.get(uid);
    if (!figure || !moving) continue;
    if (performer.newest && performer.newest !== performer.drawn) {
      page.view.setPose(uid, forwardKinematics(performer.newest.frame, performer.skeleton));
      performer.drawn = performer.newest;
      performer.drawnRate.count(now);
      drew = true;
    }
    if (figure.setDimmed(page.lost(performer))) page.needsRender = true;
  }
  if (drew && page.frameAllOnce && page.order.every((uid) => page.performers.get(uid).drawn)) {
    page.view.frameAll();
    page.frameAllOnce = false;
  }
  if (drew) {
    page.drawnRate.count(now);
    page.stepOnce = false;
    page.needsRender = true;
  }
  if (page.needsRender) {
    page.view.render();
    page.needsRender = false;
  }
  showHud(page.status());
  requestAnimationFrame(draw);
}
requestAnimationFrame(draw);

// Buttons.
const button = (id, action) => document.getElementById(id).addEventListener("click", action);
button("view-all", () => {
  page.view.frameAll();
  page.needsRender = true;
});
for (const view of ["front", "side", "top"]) {
  button(`view-${view}`, () => {
    page.view.setView(view, followWho.value || page.order[0]);
    page.needsRender = true;
  });
}
const checkbox = (id, action) => {
  const box = document.getElementById(id);
  box.addEventListener("change", () => {
    action(box.checked);
    page.needsRender = true;
  });
  return box;
};
const follow = checkbox("follow", (on) => (page.view.following = on ? followWho.value || null : null));
followWho.addEventListener("change", () => {
  if (follow.checked) page.view.following = followWho.value || null;
});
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
  const first = page.first();
  page.view.renderer.domElement.toBlob((blob) => {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = `pose-${first && first.drawn ? first.drawn.frame.sequence : "rest"}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }, "image/png");
});

// A joint's performer, name and position under the pointer.
page.view.canvas.addEventListener("pointermove", (event) => {
  const hit = page.view.jointAt(event.clientX, event.clientY);
  const performer = hit && page.performers.get(hit.uid);
  if (!performer || !performer.skeleton) {
    tooltip.hidden = true;
    return;
  }
  const [x, y, z] = page.view.jointPositions(hit.uid)[hit.joint];
  const who = page.order.length > 1 ? `${hit.uid}: ` : "";
  tooltip.textContent = `${who}${performer.skeleton.names[hit.joint]} (${x.toFixed(3)}, ${y.toFixed(3)}, ${z.toFixed(3)}) m`;
  tooltip.style.left = `${event.clientX + 12}px`;
  tooltip.style.top = `${event.clientY + 12}px`;
  tooltip.hidden = false;
});

installTestInterface(page);
