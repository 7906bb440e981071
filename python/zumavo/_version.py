"""The package's version, from one place: the project's version in the top CMakeLists.txt.
A wheel carries this file rewritten with the number itself (python/CMakeLists.txt does it);
in the source tree the number is read from the CMakeLists.txt beside python/."""
import pathlib
import re


def _from_source_tree() -> str:
    try:
        text = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text(encoding="utf-8")
    except OSError:
        return "0+unknown"
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", text)
    return found.group(1) if found else "0+unknown"


__version__ = _from_source_tree()
