"""Fixtures: this build's pose_relay and pose_service (Windows ones under Wine), the
sample avatar's rest skeleton, and the skip line CTest looks for."""
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "python"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "support"))

from pose_service_process import WINE, PoseService, command  # noqa: E402,F401 (command: for the tests)

RELAY = os.environ.get("ZUMAVO_POSE_RELAY", "")
SERVICE = os.environ.get("ZUMAVO_POSE_SERVICE", "")
SKIP_REASON = None
if not RELAY or not SERVICE:
    SKIP_REASON = "set ZUMAVO_POSE_RELAY and ZUMAVO_POSE_SERVICE"
elif not os.path.exists(RELAY):
    SKIP_REASON = f"{RELAY} is not built"
elif RELAY.lower().endswith(".exe") and not WINE:
    SKIP_REASON = "Windows programs and no Wine (ZUMAVO_WINE) to run them"


def pytest_collection_modifyitems(config, items):
    if SKIP_REASON:
        for item in items:
            item.add_marker(pytest.mark.skip(reason=SKIP_REASON))


def pytest_terminal_summary(terminalreporter):
    # CTest reports the file as skipped only when nothing in it ran.
    stats = terminalreporter.stats
    if stats.get("skipped") and not stats.get("passed") and not stats.get("failed") and not stats.get("error"):
        reasons = sorted({str(report.longrepr[2]) for report in stats["skipped"]})
        terminalreporter.write_line(f"relay receiver tests skipped: {'; '.join(reasons)}")


def program_path(path) -> str:
    """A file path as the program sees it: Wine shows this machine's root as Z:."""
    return f"Z:{path}" if RELAY.lower().endswith(".exe") else str(path)


class Service(PoseService):
    """This build's pose_service on a loopback port (by default a free one); it stops by itself
    after 60 s at most."""

    def __init__(self, *options, port=0):
        super().__init__(SERVICE, *options, port=port)


@pytest.fixture
def service_factory():
    started = []

    def start(*options):
        service = Service(*map(str, options))
        started.append(service)
        return service

    yield start
    for service in started:
        service.stop()


def run_relay(*args, timeout=60):
    """pose_relay ARGS to its end; standard error through a file (Wine's helpers may hold a pipe)."""
    with tempfile.TemporaryFile() as err:
        result = subprocess.run(command(RELAY, *args), stdout=subprocess.PIPE, stderr=err,
                                text=True, timeout=timeout)
        err.seek(0)
        # Lines as text: a Windows build ends them with CRLF, as its text-mode streams do.
        result.stderr = err.read().decode("utf-8", "replace").replace("\r\n", "\n")
    return result


@pytest.fixture(scope="session")
def rest():
    """The rest skeleton (24, 3) of the avatar file that the relay reads by default."""
    from zumavo.avatar import load_avatar
    return np.asarray(load_avatar(SOURCE_DIR / "sample_data" / "avatar_parsed_data.json").skeleton,
                      dtype=np.float64)


BVH_FRAME_TIME = 0.025


@pytest.fixture(scope="module")
def relay_bvh(tmp_path_factory):
    """(take, BVH file): pose_relay's conversion of a take heavy with near-gimbal rotations,
    its frames BVH_FRAME_TIME apart on average."""
    from take_maker import make_take, write_take

    folder = tmp_path_factory.mktemp("bvh")
    take = make_take(48, seed=7, gimbal_share=0.5, interval_s=BVH_FRAME_TIME, jitter=0.3)
    take_path = write_take(folder / "take.npy", take)
    bvh = folder / "out.bvh"
    result = run_relay("--take", program_path(take_path), "--bvh", program_path(bvh))
    assert result.returncode == 0, result.stderr
    assert sorted(p.name for p in folder.iterdir()) == ["out.bvh", "take.npy"], "a file left beside"
    return take, bvh
