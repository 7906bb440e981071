"""This build's pose_service and pose_relay --web on loopback ports (Windows builds under Wine),
each stopping by itself, and a free port to put one on."""
import os
import pathlib
import re
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))

from pose_service_process import START_TIMEOUT, WINE, PoseService, Program, command, free_port  # noqa: E402,F401

RELAY = os.environ.get("ZUMAVO_POSE_RELAY", "")
SERVICE = os.environ.get("ZUMAVO_POSE_SERVICE", "")


def program_path(path) -> str:
    """A file path as the program sees it: Wine shows this machine's root as Z:."""
    return f"Z:{path}" if RELAY.lower().endswith(".exe") else str(path)


# What a sanitizer build's program writes when it finds a fault: the test fails with it.
SANITIZER_REPORT = re.compile(r"ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|runtime error:")


def finish(program):
    """Stops the program; a sanitizer report on its standard error fails the test."""
    err = program.stop()
    report = SANITIZER_REPORT.search(err)
    assert not report, f"{' '.join(program.process.args[:2])}: {err[report.start():][:4000]}"


def start_service(port=0, *options):
    """pose_service on 127.0.0.1; it ends by itself after 120 s at most."""
    return PoseService(SERVICE, *options, port=port, max_seconds=120)


def start_relay(*options, web="127.0.0.1:0", seconds=120):
    """pose_relay --web on a port of its choosing; it ends by itself after `seconds`."""
    relay = Program((RELAY, "--web", web, "--seconds", seconds, *options), r"^Viewer at ")
    relay.url = relay.line_matching(r"Viewer at (\S+)").group(1)
    relay.web_port = int(relay.url.rstrip("/").rsplit(":", 1)[1])
    return relay


def wait_for(condition, timeout, what):
    """condition()'s first true value within timeout seconds, or a failure naming what was awaited."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(0.05)
