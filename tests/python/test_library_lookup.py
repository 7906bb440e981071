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
