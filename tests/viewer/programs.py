"""This build's pose_service and pose_relay --web on loopback ports (Windows builds under Wine),
each stopping by itself, and a free port to put one on."""
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time

RELAY = os.environ.get("ZUMAVO_POSE_RELAY", "")
SERVICE = os.environ.get("ZUMAVO_POSE_SERVICE", "")
WINE = os.environ.get("ZUMAVO_WINE", "")  # runs .exe programs; empty on Linux builds
# Every program start under Wine costs seconds.
START_TIMEOUT = 60 if WINE else 15


def command(program, *args):
    line = [program, *map(str, args)]
    return [WINE, *line] if program.lower().endswith(".exe") else line


def program_path(path) -> str:
    """A file path as the program sees it: Wine shows this machine's root as Z:."""
    return f"Z:{path}" if RELAY.lower().endswith(".exe") else str(path)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """A program of the build whose first line of standard output says it is ready."""

    def __init__(self, args, ready):
        self._err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command(*args), stdout=subprocess.PIPE, stderr=self._err, text=True)
        self.lines = []
        self._ready = threading.Event()
        self._reader = threading.Thread(target=self._read, args=(ready,), daemon=True)
        self._reader.start()
        if not self._ready.wait(START_TIMEOUT):
            raise RuntimeError(f"{args[0]} did not start: {self.lines} {self.stop()}")

    def _read(self, ready):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\r\n"))
            if re.search(ready, line):
                self._ready.set()

    def line_matching(self, pattern):
        return next(m for m in (re.search(pattern, line) for line in self.lines) if m)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self) -> str:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._err.seek(0)
        return self._err.read().decode("utf-8", "replace").replace("\r\n", "\n")


# What a sanitizer build's program writes when it finds a fault: the test fails with it.
SANITIZER_REPORT = re.compile(r"ERROR: \w+Sanitizer|WARNING: ThreadSanitizer|runtime error:")


def finish(program):
    """Stops the program; a sanitizer report on its standard error fails the test."""
    err = program.stop()
    report = SANITIZER_REPORT.search(err)
    assert not report, f"{' '.join(program.process.args[:2])}: {err[report.start():][:4000]}"


def start_service(port=0, *options):
    """pose_service on 127.0.0.1; it ends by itself after 120 s at most."""
    service = Program((SERVICE, "--host", "127.0.0.1", "--port", port, "--max-seconds", "120", *options),
                      r"^pose_service listening on")
    service.port = int(service.line_matching(r":(\d+)\s*$").group(1))
    return service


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
