"""Fixtures: the library under test and pose_service on a free loopback port."""
import os
import pathlib
import subprocess
import sys

import pytest

os.environ.setdefault("MPLBACKEND", "Agg")
SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "python"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))

from pose_service_process import PoseService  # noqa: E402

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


class Service(PoseService):
    """This build's pose_service started with the given options; stops by itself after 60 s at most."""

    def __init__(self, *options, port=0):
        super().__init__(SERVICE, *options, port=port)


@pytest.fixture
def service_factory():
    started = []

    def start(*options, port=0):
        service = Service(*options, port=port)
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
