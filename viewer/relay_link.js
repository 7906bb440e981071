// The page's WebSocket to the relay (/ws on the page's own origin), protocol
// version 1: the hello, each performer's skeleton and state texts, the
// 416-byte frames (the performer's uid, then the frame's 408 bytes), the
// answers to the page's time requests, and a new connection a second after
// one ends, for as long as the page is open.
import { FRAME_BYTES } from "./frame_pose.js";

export const PROTOCOL = 1;
const UID_BYTES = 8;

const RETRY_MS = 1000;
// Time requests: a few as the link opens, then one every few seconds; the
// answer of the smallest round trip of the last 30 s gives the offset.
const FIRST_REQUESTS = 5;
const FIRST_REQUEST_GAP_MS = 100;
const REQUEST_PERIOD_MS = 2000;
const OFFSET_WINDOW_MS = 30000;
// Requests not answered within this are forgotten.
const ANSWER_WITHIN_MS = 5000;

// The page's clock in ms since 1970 with its fraction; it never steps back.
export function pageNowMs() {
  return performance.timeOrigin + performance.now();
}

export class RelayLink {
  // handlers: onHello(message), onSkeleton(message), onState(message),
  // onFrame(uid as a decimal string, the frame's 408 bytes as an ArrayBuffer), onLink(state)
  constructor(handlers) {
    this.handlers = handlers;
    this.state = "connecting"; // "connecting" | "open" | "closed"
    this.samples = []; // {at, roundTrip, offset}: the answers of the last 30 s
    this.asked = new Set(); // page_ms of the requests not answered yet
    this.timer = null;
    this.connect();
  }

  // The relay's wall clock minus the page's, in ms, and how far it may be off
  // (half the round trip): from the answer of the smallest round trip of the
  // last 30 s. null until the relay has answered.
  clockOffset() {
    const now = pageNowMs();
    this.samples = this.samples.filter((s) => now - s.at <= OFFSET_WINDOW_MS);
    if (!this.samples.length) return null;
    const best = this.samples.reduce((a, b) => (b.roundTrip < a.roundTrip ? b : a));
    return { offsetMs: best.offset, uncertaintyMs: best.roundTrip / 2, roundTripMs: best.roundTrip };
  }

  connect() {
    this.setState("connecting");
    const socket = new WebSocket(`${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ws`);
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      this.setState("open");
      this.askTime(socket, FIRST_REQUESTS);
    };
    socket.onmessage = (event) => {
      if (typeof event.data !== "string") {
        if (event.data.byteLength !== UID_BYTES + FRAME_BYTES) return;
        const uid = new DataView(event.data).getBigInt64(0, true).toString();
        this.handlers.onFrame(uid, event.data.slice(UID_BYTES));
        return;
      }
      const message = JSON.parse(event.data);
      if (message.type === "hello") {
        this.handlers.onHello(message);
      } else if (message.type === "skeleton") {
        this.handlers.onSkeleton(message);
      } else if (message.type === "state") {
        this.handlers.onState(message);
      } else if (message.type === "time") {
        this.onTime(message);
      }
    };
    socket.onclose = () => {
      // Another relay (a restart) may have another clock.
      clearTimeout(this.timer);
      this.samples = [];
      this.asked.clear();
      this.setState("closed");
      setTimeout(() => this.connect(), RETRY_MS);
    };
  }

  // Sends a time request, then the next: `first` more at short gaps, then one per period.
  askTime(socket, first) {
    if (socket.readyState !== WebSocket.OPEN) return;
    const now = pageNowMs();
    for (const t of this.asked) if (now - t > ANSWER_WITHIN_MS) this.asked.delete(t);
    this.asked.add(now);
    socket.send(JSON.stringify({ type: "time", page_ms: now }));
    const more = first - 1;
    this.timer = setTimeout(() => this.askTime(socket, more), more > 0 ? FIRST_REQUEST_GAP_MS : REQUEST_PERIOD_MS);
  }

  // An answer to a request of ours, once: offset = R − (T + rtt/2).
  onTime(message) {
    const now = pageNowMs();
    const sent = message.page_ms;
    if (!this.asked.delete(sent) || typeof message.relay_ms !== "number") return;
    const roundTrip = Math.max(0, now - sent);
    this.samples.push({ at: now, roundTrip, offset: message.relay_ms - (sent + roundTrip / 2) });
  }

  setState(state) {
    this.state = state;
    this.handlers.onLink(state);
  }
}
