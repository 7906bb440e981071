// The heads-up line: the service's connection as the relay sees it, the
// page's own link to the relay, and how the frames come and go.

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

function serviceText(state) {
  if (!state) return "service: unknown";
  if (state.source === "take") return "take: playing";
  let text = `service: ${state.retrying ? "connecting" : state.service}`;
  if (state.service !== "open" && (state.end_status !== 0 || state.close_code !== 0 || state.reason)) {
    const why = [state.end_status_name, state.reason, state.close_code ? `close code ${state.close_code}` : ""];
    text += ` (${why.filter(Boolean).join(", ")})`;
  }
  return text;
}

export function hudText(status) {
  const age = status.age_ms === null ? "unknown" : `${Math.round(status.age_ms)} ms`;
  return [
    serviceText(status.serviceState),
    `relay: ${status.relay}`,
    `${status.received_fps} fps received, ${status.drawn_fps} drawn`,
    `age ${age}`,
    `seq ${status.sequence ?? "-"}`,
    `gaps ${status.gaps}`,
    `skipped ${status.skipped}`,
    status.paused ? "paused" : "",
  ].filter(Boolean).join(" · ");
}
