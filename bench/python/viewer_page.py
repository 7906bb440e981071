#!/usr/bin/env python3
"""The viewer page's own rate and drawing cost in headless chromium (WebGL on SwiftShader, on the
CPU), beside this build's pose_service and pose_relay --web. Reported, never asserted.

    bench/python/viewer_page.py --bin build/bin [--seconds 10]

After a warm-up, over a window: the frames/s the page receives and draws (its own counters,
window.viewer.state()), the time of each display-refresh callback (the forward kinematics and
three.js's render call, timed in the page), and the CPU of all of chromium's processes (the
SwiftShader drawing runs in its GPU process) per frame drawn.
"""
import argparse
import os
import pathlib
import statistics
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "viewer"))

# Every display-refresh callback of the page, timed; installed before the page's own scripts run.
TIME_CALLBACKS = """
window.__callbackMs = [];
const request = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) => request((now) => {
  const start = performance.now();
  callback(now);
  window.__callbackMs.push(performance.now() - start);
});
"""


def process_tree_cpu_s(root_pid):
    """User and system CPU seconds of a process and all of its descendants."""
    children, ticks = {}, {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry.name))
        ticks[int(entry.name)] = int(fields[11]) + int(fields[12])
    total, stack = 0, [root_pid]
    while stack:
        pid = stack.pop()
        total += ticks.get(pid, 0)
        stack.extend(children.get(pid, []))
    return total / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder (pose_service, pose_relay)")
    parser.add_argument("--seconds", type=float, default=10)
    args = parser.parse_args()
    os.environ["ZUMAVO_POSE_SERVICE"] = str(pathlib.Path(args.bin) / "pose_service")
    os.environ["ZUMAVO_POSE_RELAY"] = str(pathlib.Path(args.bin) / "pose_relay")
    from chromium import Chromium, webgl_renderer
    from programs import start_relay, start_service

    service = start_service()
    relay = start_relay("--host", "127.0.0.1", "--port", service.port, seconds=int(60 + args.seconds))
    browser = Chromium()
    try:
        page = browser.open("about:blank")
        renderer = webgl_renderer(page)
        page.send("Page.addScriptToEvaluateOnNewDocument", source=TIME_CALLBACKS)
        page.navigate(relay.url)
        page.wait_for("window.viewer && viewer.state().drawn_fps > 0", 30, "the page drawing")
        time.sleep(3)  # warm: shaders compiled, rates settled
        page.evaluate("window.__callbackMs.length = 0")
        first = page.evaluate("viewer.snapshot().sequence")
        cpu_start, wall_start = process_tree_cpu_s(browser.process.pid), time.monotonic()
        states = []
        while time.monotonic() - wall_start < args.seconds:
            time.sleep(1)
            states.append(page.evaluate("viewer.state()"))
        cpu = process_tree_cpu_s(browser.process.pid) - cpu_start
        wall = time.monotonic() - wall_start
        callbacks = page.evaluate("window.__callbackMs")
        last = page.evaluate("viewer.snapshot().sequence")
    finally:
        browser.close()
        relay.stop()
        service.stop()

    drawn = statistics.median(s["drawn_fps"] for s in states)
    received = statistics.median(s["received_fps"] for s in states)
    ordered = sorted(callbacks)
    print(f"WebGL renderer: {renderer}")
    print(f"window of {wall:.1f} s; load average {os.getloadavg()[0]:.2f} at the end")
    print(f"received {received:.1f} frames/s, drawn {drawn:.1f} frames/s (medians of the page's 1 s figures); "
          f"sequence {first} -> {last}")
    print(f"display-refresh callback: p50 {ordered[len(ordered) // 2]:.2f} ms, "
          f"p99 {ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]:.2f} ms over {len(ordered)} calls")
    print(f"chromium's CPU: {cpu / wall * 100:.0f}% of a core, {cpu / (drawn * wall) * 1000:.1f} ms per frame drawn")


if __name__ == "__main__":
    main()
