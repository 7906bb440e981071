#!/usr/bin/env python3
"""The wheel as a user gets it: installed offline into a fresh virtual environment,
used from another folder with nothing set. It must find the library it carries,
connect to a pose_service started here and get frames.

    wheel_install_check.py zumavo-<version>-py3-none-<platform>.whl path/to/pose_service VERSION

A virtual environment with the system's site packages: numpy comes from Debian's
python3-numpy, as nothing can be fetched here."""
import os
import pathlib
import subprocess
import sys
import tempfile

USE = r"""
import pathlib, sys
import zumavo
sys.path.insert(0, sys.argv[3])  # the tests' launcher of pose_service, after zumavo came from the venv
sys.dont_write_bytecode = True  # nothing written into the source tree
from pose_service_process import PoseService
venv = pathlib.Path(sys.prefix)
package = pathlib.Path(zumavo.__file__).resolve().parent
assert venv in package.parents, f"zumavo imported from {package}, not from the venv {venv}"
library = pathlib.Path(zumavo.load_library()._name)
assert library.parent == package, f"the library came from {library}, not from the wheel"
assert (package / "py.typed").is_file()
assert zumavo.__version__ == sys.argv[2], zumavo.__version__
assert zumavo.library_version() == sys.argv[2], f"the wheel's library is {zumavo.library_version()}"
service = PoseService(sys.argv[1], max_seconds=30)
try:
    with zumavo.Client("127.0.0.1", service.port, app="wheel_check") as client:
        frames = [f.sequence for _, f in zip(range(10), client.frames(timeout=5))]
        vertices = client.register_avatar(zumavo.load_avatar(zumavo.find_sample_avatar()))
    assert frames == list(range(1, 11)), frames
    assert vertices.shape == (12, 3)
    assert package in zumavo.find_sample_avatar().parents
finally:
    service.stop()
print("wheel works:", library)
"""


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120, **kwargs)
    if result.returncode != 0:
        sys.exit(f"FAILED: {' '.join(map(str, command))}\n{result.stdout}{result.stderr}")
    return result


def main():
    wheel, service, version = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
    if not wheel.is_file():
        sys.exit(f"FAILED: no wheel at {wheel}")
    # Nothing that would point Python or the package elsewhere.
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("PYTHON", "ZUMAVO_", "PIP_", "LD_LIBRARY_PATH", "VIRTUAL_ENV"))}
    with tempfile.TemporaryDirectory(prefix="zumavo-wheel-") as folder:
        venv = pathlib.Path(folder) / "venv"
        run([sys.executable, "-m", "venv", "--system-site-packages", venv], env=environment, cwd=folder)
        python = venv / "bin" / "python"
        run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir",
             "--disable-pip-version-check", wheel.resolve()], env=environment, cwd=folder)
        support = pathlib.Path(__file__).resolve().parents[1] / "support"
        used = run([python, "-c", USE, service.resolve(), version, support], env=environment, cwd=folder)
        print(used.stdout.strip())
        script = run([venv / "bin" / "zumavo", "--version"], env=environment, cwd=folder)
        if script.stdout.strip() != f"zumavo {version}":
            sys.exit(f"FAILED: the zumavo script says {script.stdout.strip()!r}")
        bad = subprocess.run([venv / "bin" / "zumavo", "watch", "--port", "0"], capture_output=True,
                             text=True, timeout=60, env=environment, cwd=folder)
        if bad.returncode != 2 or not bad.stderr.startswith("zumavo watch: "):
            sys.exit(f"FAILED: the zumavo script's bad argument: {bad.returncode} {bad.stderr!r}")
    print("ok")


if __name__ == "__main__":
    main()
