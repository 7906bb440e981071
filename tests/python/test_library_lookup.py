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


def test_explicit_then_environment_then_install_layout_then_system():
    import zumavo._library as library
    os.environ["ZUMAVO_WS_SDK_LIBRARY"] = "/from/environment.so"
    try:
        places = library.candidate_paths("/explicit.so")
    finally:
        os.environ["ZUMAVO_WS_SDK_LIBRARY"] = LIBRARY
    assert places[:2] == ["/explicit.so", "/from/environment.so"]
    package = pathlib.Path(library.__file__).resolve().parent
    assert str(package.parent / "lib" / "libzumavo_ws_sdk.so.0") in places
    assert places.index("libzumavo_ws_sdk.so.0") > places.index(str(package / "lib" / "libzumavo_ws_sdk.so.0"))


def test_nothing_loads_gives_an_import_error_naming_every_place(tmp_path):
    shutil.copytree(SOURCE_DIR / "python" / "zumavo", tmp_path / "zumavo")
    result = python("import zumavo; zumavo.load_library('/no/such/explicit.so')",
                    PYTHONPATH=str(tmp_path), ZUMAVO_WS_SDK_LIBRARY="/no/such/env.so")
    assert "ImportError" in result.stderr
    for place in ["/no/such/explicit.so", "/no/such/env.so",
                  str(tmp_path / "lib" / "libzumavo_ws_sdk.so.0"), "libzumavo_ws_sdk.so.0 ("]:
        assert place in result.stderr, result.stderr


def test_the_library_is_found_in_an_install_prefix_beside_the_package(tmp_path):
    # cmake --install lays the library out as P/lib/libzumavo_ws_sdk.so*; pip --prefix P
    # puts the package in P/lib/python3.X/site-packages/zumavo.
    site = tmp_path / "lib" / "python3" / "site-packages"
    shutil.copytree(SOURCE_DIR / "python" / "zumavo", site / "zumavo")
    shutil.copy(LIBRARY, tmp_path / "lib" / "libzumavo_ws_sdk.so.0")
    result = python("import zumavo; print(zumavo.load_library()._name)", PYTHONPATH=str(site))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str(tmp_path / "lib" / "libzumavo_ws_sdk.so.0")
