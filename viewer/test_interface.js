// window.viewer: what a test (ours or anyone's) asks the page, documented in docs/viewer.md.

function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}

// page: {drawn (the last frame drawn: {buffer, frame}), view (SceneView), status(), pause(), resume()}
export function installTestInterface(page) {
  window.viewer = {
    snapshot() {
      const drawn = page.drawn;
      if (!drawn) return null;
      return {
        sequence: drawn.frame.sequence,
        timestamp_ms: drawn.frame.timestamp_ms,
        frame: base64(new Uint8Array(drawn.buffer)),
        joints: page.view.jointPositions(),
      };
    },
    project(j) {
      return page.view.project(j);
    },
    state() {
      const s = page.status();
      const service = s.serviceState;
      return {
        service: service ? service.service : "closed",
        relay: s.relay,
        end_status: service ? service.end_status : 0,
        close_code: service ? service.close_code : 0,
        reason: service ? service.reason : "",
        received_fps: s.received_fps,
        drawn_fps: s.drawn_fps,
        age_ms: s.age_ms,
        gaps: s.gaps,
        skipped: s.skipped,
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
