// The page's WebSocket to the relay (/ws on the page's own origin), protocol
// version 1: the hello, each performer's skeleton and state texts, the
// 416-byte frames (the performer's uid, then the frame's 408 bytes), and a
// new connection a second after one ends, for as long as the page is open.
import { FRAME_BYTES } from "./frame_pose.js";

export const PROTOCOL = 1;
const UID_BYTES = 8;

const RETRY_MS = 1000;
// How many state messages the clock offset is taken over.
const OFFSET_SAMPLES = 8;

export class RelayLink {
  // handlers: onHello(message), onSkeleton(message), onState(message),
  // onFrame(uid as a decimal string, the frame's 408 bytes as an ArrayBuffer), onLink(state)
  constructor(handlers) {
    this.handlers = handlers;
    this.state = "connecting"; // "connecting" | "open" | "closed"
    this.offsets = [];
    this.connect();
  }

  // The relay's wall clock minus the page's, in ms; null until the relay has said its time.
  // A state message arrives after it was written, so each sample is low by the trip: the largest is nearest.
  clockOffsetMs() {
    return this.offsets.length ? Math.max(...this.offsets) : null;
  }

  connect() {
    this.setState("connecting");
    const socket = new WebSocket(`${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/ws`);
    socket.binaryType = "arraybuffer";
    socket.onopen = () => this.setState("open");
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
        this.offsets.push(message.relay_time_ms - Date.now());
        if (this.offsets.length > OFFSET_SAMPLES) this.offsets.shift();
        this.handlers.onState(message);
      }
    };
    socket.onclose = () => {
      // Another relay (a restart) may have another clock.
      this.offsets = [];
      this.setState("closed");
      setTimeout(() => this.connect(), RETRY_MS);
    };
  }

  setState(state) {
    this.state = state;
    this.handlers.onLink(state);
  }
}
