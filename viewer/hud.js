// The heads-up lines: first the page's own link to the relay and how the
// frames come and go, then a line per performer: its connection to the
// service as the relay sees it, how late and how complete its frames are.
import { PROTOCOL } from "./relay_link.js";

// Events per second over the last second or so.
export class RateMeter {
  constructor() {
    this.times = [];
  }
  count(now) {
    this.times.push(now);
    this.trim(now);
  }
  rate(now) {
    this.trim(now);
    return this.times.length;
  }
  trim(now) {
    while (this.times.length && now - this.times[0] > 1000) this.times.shift();
  }
}

export function serviceText(state) {
  if (!state) return "service: unknown";
  if (state.source === "take") return "take: playing";
  let text = `service: ${state.retrying ? "connecting" : state.service}`;
  if (state.service !== "open" && (state.end_status !== 0 || state.close_code !== 0 || state.reason)) {
    const why = [state.end_status_name, state.reason, state.close_code ? `close code ${state.close_code}` : ""];
    text += ` (${why.filter(Boolean).join(", ")})`;
  }
  return text;
}

// status: {relay, protocol (the relay's, null before its hello), received_fps, drawn_fps, paused}
export function relayText(status) {
  if (status.protocol !== null && status.protocol !== PROTOCOL) {
    return `relay: ${status.relay} · the relay speaks protocol ${status.protocol}; this page speaks ${PROTOCOL}: reload`;
  }
  return [
    `relay: ${status.relay}`,
    `${status.received_fps} fps received, ${status.drawn_fps} drawn`,
    status.paused ? "paused" : "",
  ].filter(Boolean).join(" · ");
}

function ms(value) {
  return value < 10 ? value.toFixed(1) : Math.round(value).toString();
}

// performer: {uid, serviceState, age_ms, age_uncertainty_ms, round_trip_ms, estimating, sequence, gaps, skipped}
export function performerText(performer) {
  let age = "unknown";
  if (performer.age_ms !== null) {
    age = `${Math.round(performer.age_ms)} ± ${ms(performer.age_uncertainty_ms)} ms`;
  } else if (performer.serviceState?.source === "take") {
    age = "-";
  } else if (performer.estimating) {
    age = "estimating";
  }
  return [
    `performer ${performer.uid} · ${serviceText(performer.serviceState)}`,
    performer.round_trip_ms === null ? "" : `round trip ${ms(performer.round_trip_ms)} ms`,
    `age ${age}`,
    `seq ${performer.sequence ?? "-"}`,
    `gaps ${performer.gaps}`,
    `skipped ${performer.skipped}`,
  ].filter(Boolean).join(" · ");
}
