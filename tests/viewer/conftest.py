"""Fixtures: one headless chromium per test module, this build's programs, the sample avatar's
rest skeleton, and the skip line CTest looks for."""
import os
import pathlib
import sys

import numpy as np
import pytest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = HERE.parents[1]
sys.path.insert(0, str(SOURCE_DIR / "python"))
sys.path.insert(0, str(HERE))

from programs import RELAY, SERVICE, WINE  # noqa: E402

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
    stats = terminalreporter.stats
    if stats.get("skipped") and not stats.get("passed") and not stats.get("failed") and not stats.get("error"):
        reasons = sorted({str(report.longrepr[2]) for report in stats["skipped"]})
        terminalreporter.write_line(f"viewer tests skipped: {'; '.join(reasons)}")


@pytest.fixture(scope="module")
def browser():
    from chromium import Chromium
    chromium = Chromium()
    yield chromium
    chromium.close()


@pytest.fixture
def programs():
    """Starts programs for one test and stops whatever is still running at its end."""
    started = []

    class Starter:
        def service(self, *args, **kwargs):
            from programs import start_service
            started.append(start_service(*args, **kwargs))
            return started[-1]

        def relay(self, *args, **kwargs):
            from programs import start_relay
            started.append(start_relay(*args, **kwargs))
            return started[-1]

    yield Starter()
    from programs import finish
    for program in reversed(started):
        finish(program)


@pytest.fixture(scope="session")
def rest():
    """The rest skeleton (24, 3) of the avatar file that the relay reads by default."""
    from zumavo.avatar import load_avatar
    return np.asarray(load_avatar(SOURCE_DIR / "sample_data" / "avatar_parsed_data.json").skeleton,
                      dtype=np.float64)
