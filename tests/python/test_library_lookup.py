"""Where the package looks for the library, and what it says when nothing loads."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import LIBRARY, SOURCE_DIR

# The file names below are the Linux layout's.
pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="Linux library layout")


def python(code, **env):
    environment = {k: v for k, v in os.environ.items() if k != "ZUMAVO_WS_SDK_LIBRARY"}
    environment.update(env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=30, env=environment)


def test_package_folder_then_install_layouts_then_system():
    import zumavo._library as library
    places = library.candidate_paths()
    package = pathlib.Path(library.__file__).resolve().parent
    assert places.index(str(package / "libzumavo_ws_sdk.so.0")) < places.index(
        str(package.parent / "lib" / "libzumavo_ws_sdk.so.0"))
    assert str(pathlib.Path(sys.prefix) / "lib" / "libzumavo_ws_sdk.so.0") in places
    assert places.index("libzumavo_ws_sdk.so.0") > places.index(str(package / "lib" / "libzumavo_ws_sdk.so.0"))
    assert len(places) == len(set(places)), "a place looked at twice"


@pytest.mark.parametrize("named, why", [
    ("/does/not/exist.so", "no such file"),
    ("/etc/passwd", "invalid ELF header"),
    ("libc.so.6", "not the zumavo_ws_sdk library"),
])
def test_a_named_library_that_does_not_load_is_an_error_naming_it(named, why):
    # The environment variable names a good library: a failed explicit choice must not fall back to it.
    for code in (f"import zumavo; zumavo.load_library({named!r})",
                 f"import zumavo; zumavo.Client('127.0.0.1', 1, library={named!r})"):
        result = python(code, PYTHONPATH=str(SOURCE_DIR / "python"), ZUMAVO_WS_SDK_LIBRARY=LIBRARY)
        assert result.returncode == 1
        last = result.stderr.strip().splitlines()[-1]
        assert last.startswith("ImportError: zumavo: cannot load the library " + named), result.stderr
        assert why in last
    # A wrong environment variable is as explicit as the argument.
    result = python("import zumavo; zumavo.load_library()", PYTHONPATH=str(SOURCE_DIR / "python"),
                    ZUMAVO_WS_SDK_LIBRARY=named)
    assert f"cannot load the library {named}" in result.stderr


def test_nothing_found_is_a_short_import_error(tmp_path):
    shutil.copytree(SOURCE_DIR / "python" / "zumavo", tmp_path / "zumavo")
    result = python("import zumavo; zumavo.Client('127.0.0.1', 1)", PYTHONPATH=str(tmp_path))
    message = result.stderr[result.stderr.index("ImportError"):].strip().splitlines()
    assert 2 <= len(message) <= 5, result.stderr
    assert str(tmp_path / "zumavo") in result.stderr and "ZUMAVO_WS_SDK_LIBRARY" in result.stderr


@pytest.mark.parametrize("layout", [
    "lib/python3/site-packages",         # pip --prefix P, or a plain cmake --install prefix
    "local/lib/python3.11/dist-packages",  # Debian's pip --prefix P, library in P/lib
    "",                                  # a wheel: the library inside the package folder
])
def test_the_library_is_found_in_the_install_layouts(tmp_path, layout):
    site = tmp_path / layout if layout else tmp_path
    shutil.copytree(SOURCE_DIR / "python" / "zumavo", site / "zumavo")
    where = tmp_path / "lib" if layout else site / "zumavo"
    where.mkdir(exist_ok=True)
    shutil.copy(LIBRARY, where / "libzumavo_ws_sdk.so.0")
    result = python("import zumavo; print(zumavo.load_library()._name)", PYTHONPATH=str(site))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(where / "libzumavo_ws_sdk.so.0")


# Programs the interpreter starts, told by its audit events; printed after the
# import, after the first Client() and after the second.
COUNT_PROGRAMS = """
import sys
started = []
sys.addaudithook(lambda event, _: event in ("subprocess.Popen", "os.system", "os.posix_spawn",
                                            "os.exec", "os.spawn", "os.fork") and started.append(event))
import zumavo
counts = [len(started)]
for _ in range(2):
    zumavo.Client("127.0.0.1", {port}).close()
    counts.append(len(started))
print(*counts)
"""


@pytest.mark.parametrize("setup", ["wheel layout", "environment variable", "system loader"])
def test_the_library_is_looked_for_once_and_no_program_is_started_for_it(tmp_path, service, setup):
    env = {}
    if setup == "environment variable":
        env = {"PYTHONPATH": str(SOURCE_DIR / "python"), "ZUMAVO_WS_SDK_LIBRARY": LIBRARY}
    else:
        shutil.copytree(SOURCE_DIR / "python" / "zumavo", tmp_path / "zumavo")
        env = {"PYTHONPATH": str(tmp_path)}
        if setup == "wheel layout":
            shutil.copy(LIBRARY, tmp_path / "zumavo" / "libzumavo_ws_sdk.so.0")
        else:  # by its bare name, through LD_LIBRARY_PATH
            (tmp_path / "lib_dir").mkdir()
            shutil.copy(LIBRARY, tmp_path / "lib_dir" / "libzumavo_ws_sdk.so.0")
            env["LD_LIBRARY_PATH"] = str(tmp_path / "lib_dir")
    result = python(COUNT_PROGRAMS.format(port=service.port), **env)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["0", "0", "0"], "programs started to find the library"


def test_the_loaders_cache_is_asked_last_and_once(monkeypatch):
    # Where only ldconfig's cache knows the library: find_library once, then the same library.
    import ctypes.util

    import zumavo._library as library
    asked = []
    monkeypatch.setattr(ctypes.util, "find_library", lambda name: asked.append(name) or LIBRARY)
    monkeypatch.setattr(library, "candidate_paths", lambda: ["/nowhere/libzumavo_ws_sdk.so.0"])
    monkeypatch.setattr(library, "_found", None)
    monkeypatch.delenv("ZUMAVO_WS_SDK_LIBRARY")
    first = library.load_library()
    assert library.load_library() is first and asked == ["zumavo_ws_sdk"]
