// window.viewer: what a test (ours or anyone's) asks the page, documented in docs/viewer.md.
// Performers are named by their uid as a decimal string; the top-level fields are the first
// performer's (the first the relay's hello names).

function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}

function hex(colour) {
  return `#${colour.toString(16).padStart(6, "0")}`;
}

// page: {order, performers (uid -> {drawn: {buffer, frame}, ...}), view (SceneView), status(), pause(), resume()}
export function installTestInterface(page) {
  const drawnOf = (performer) => {
    const drawn = performer.drawn;
    return {
      uid: performer.uid,
      sequence: drawn ? drawn.frame.sequence : null,
      timestamp_ms: drawn ? drawn.frame.timestamp_ms : null,
      frame: drawn ? base64(new Uint8Array(drawn.buffer)) : null,
      joints: drawn ? page.view.jointPositions(performer.uid) : null,
    };
  };
  const stateOf = (s) => {
    const service = s.serviceState;
    return {
      uid: s.uid,
      colour: hex(s.colour),
      source: service ? service.source : null,
      service: service ? service.service : "closed",
      end_status: service ? service.end_status : 0,
      close_code: service ? service.close_code : 0,
      reason: service ? service.reason : "",
      received_fps: s.received_fps,
      drawn_fps: s.drawn_fps,
      age_ms: s.age_ms,
      age_uncertainty_ms: s.age_uncertainty_ms,
      round_trip_ms: s.round_trip_ms,
      sequence: s.sequence,
      gaps: s.gaps,
      skipped: s.skipped,
      dimmed: s.dimmed,
    };
  };
  window.viewer = {
    snapshot() {
      const performers = page.order.map((uid) => drawnOf(page.performers.get(uid)));
      if (!performers.some((p) => p.frame !== null)) return null;
      const { sequence, timestamp_ms, frame, joints } = performers[0];
      return { sequence, timestamp_ms, frame, joints, performers };
    },
    project(j, uid) {
      return page.view.project(j, uid === undefined ? page.order[0] : String(uid));
    },
    projectPoint(x, y, z) {
      return page.view.projectPoint({ x, y, z });
    },
    state() {
      const s = page.status();
      const performers = s.performers.map(stateOf);
      const first = performers[0] ?? stateOf({ uid: null, colour: 0, serviceState: null, received_fps: 0,
        drawn_fps: 0, age_ms: null, age_uncertainty_ms: null, round_trip_ms: null, sequence: null, gaps: 0,
        skipped: 0, dimmed: false });
      return {
        service: first.service,
        relay: s.relay,
        protocol: s.protocol,
        end_status: first.end_status,
        close_code: first.close_code,
        reason: first.reason,
        received_fps: first.received_fps,
        drawn_fps: first.drawn_fps,
        age_ms: first.age_ms,
        gaps: first.gaps,
        skipped: first.skipped,
        performers,
      };
    },
    pause() {
      page.pause();
    },
    resume() {
      page.resume();
    },
  };
}
