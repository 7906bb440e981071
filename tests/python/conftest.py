"""Fixtures: the library under test and pose_service on a free loopback port."""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading

import pytest

os.environ.setdefault("MPLBACKEND", "Agg")
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "python"))

LIBRARY = os.environ.get("ZUMAVO_WS_SDK_LIBRARY", "")
SERVICE = os.environ.get("ZUMAVO_POSE_SERVICE", "")
SKIP_REASON = None
if not LIBRARY or not SERVICE:
    SKIP_REASON = "set ZUMAVO_WS_SDK_LIBRARY and ZUMAVO_POSE_SERVICE"
elif LIBRARY.lower().endswith(".dll") and os.name != "nt":
    # A cross-built Windows library: this Python cannot load it.
    SKIP_REASON = "a Windows DLL cannot be loaded by this Python"


def pytest_collection_modifyitems(config, items):
    if SKIP_REASON:
        for item in items:
            item.add_marker(pytest.mark.skip(reason=SKIP_REASON))


def pytest_terminal_summary(terminalreporter):
    if SKIP_REASON:
        terminalreporter.write_line(f"zumavo python tests skipped: {SKIP_REASON}")


class Service:
    """pose_service started with the given options; stops by itself after 60 s at most."""

    def __init__(self, *options):
        self._err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [SERVICE, "--port", "0", "--max-seconds", "60", *map(str, options)],
            stdout=subprocess.PIPE, stderr=self._err, text=True)
        line = [""]
        reader = threading.Thread(target=lambda: line.__setitem__(0, self.process.stdout.readline()))
        reader.start()
        reader.join(10)
        if not line[0].startswith("pose_service listening on"):
            self.process.kill()
            raise RuntimeError(f"pose_service did not start: {line[0]!r} {self.stop()}")
        self.port = int(line[0].rsplit(":", 1)[1])

    def stop(self) -> str:
        """Stops the service and returns its standard error."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM if os.name != "nt" else signal.CTRL_BREAK_EVENT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self._err.seek(0)
        return self._err.read().decode("utf-8", "replace")


@pytest.fixture
def service_factory():
    started = []

    def start(*options):
        service = Service(*options)
        started.append(service)
        return service

    yield start
    for service in started:
        service.stop()


@pytest.fixture
def service(service_factory):
    return service_factory()


def run_zumavo(*args, timeout=60, env=None):
    """python -m zumavo ARGS with this interpreter; returns the CompletedProcess."""
    environment = dict(os.environ, PYTHONPATH=str(SOURCE_DIR / "python"))
    environment.update(env or {})
    return subprocess.run([sys.executable, "-m", "zumavo", *map(str, args)], capture_output=True,
                          text=True, timeout=timeout, env=environment)
