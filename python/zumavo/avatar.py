"""The avatar data file: foot outlines and the 24-joint skeleton, in metres."""
from __future__ import annotations

import json
import os
import pathlib
from dataclasses import dataclass

import numpy as np

SAMPLE_AVATAR_NAME = "avatar_parsed_data.json"


@dataclass
class Avatar:
    """Point lists as (N, 3) float32 arrays; `skeleton` is (24, 3), joints in
    the order of zumavo.skeleton.JOINT_NAMES."""
    left_foot_first: np.ndarray
    left_foot_second: np.ndarray
    right_foot_first: np.ndarray
    right_foot_second: np.ndarray
    skeleton: np.ndarray


def _foot(entries, name: str):
    pairs = np.asarray(entries if entries is not None else [], dtype=np.float32)
    if pairs.size == 0:
        empty = np.zeros((0, 3), dtype=np.float32)
        return empty, empty
    if pairs.ndim != 3 or pairs.shape[1:] != (2, 3):
        raise ValueError(f"{name}: each entry must be a pair of points [[x, y, z], [x, y, z]]")
    return np.ascontiguousarray(pairs[:, 0]), np.ascontiguousarray(pairs[:, 1])


def load_avatar(path: str | os.PathLike) -> Avatar:
    """Reads an avatar data file (the format of sample_data/avatar_parsed_data.json).
    Raises OSError when unreadable and ValueError when malformed."""
    with open(path, encoding="utf-8") as f:
        try:
            document = json.load(f)
        except (json.JSONDecodeError, UnicodeDecodeError) as error:
            raise ValueError(f"{os.fspath(path)}: not an avatar data file, not JSON ({error})") from None
    if not isinstance(document, dict):
        raise ValueError(f"{path}: the document must be a JSON object")
    left_first, left_second = _foot(document.get("left_foot_vertex"), "left_foot_vertex")
    right_first, right_second = _foot(document.get("right_foot_vertex"), "right_foot_vertex")
    skeleton = np.asarray(document.get("skeleton") or [], dtype=np.float32)
    if skeleton.shape != (24, 3):
        raise ValueError(f"{path}: skeleton must be 24 joints of [x, y, z], has shape {skeleton.shape}")
    return Avatar(left_first, left_second, right_first, right_second, skeleton)


def find_sample_avatar() -> pathlib.Path:
    """The sample avatar: beside the library's programs (build tree and install
    layouts: P/bin/sample_data), or in the source tree this package sits in."""
    from ._library import ENVIRONMENT_VARIABLE

    places = []
    library = os.environ.get(ENVIRONMENT_VARIABLE)
    here = pathlib.Path(__file__).resolve().parent
    roots = [pathlib.Path(library).resolve().parent] if library else []
    roots += [here, *here.parents][:5]
    for root in roots:
        for sub in ("bin/sample_data", "../bin/sample_data", "sample_data"):
            places.append(root / sub / SAMPLE_AVATAR_NAME)
    for place in places:
        if place.is_file():
            return place
    raise FileNotFoundError("sample avatar not found; tried:\n  " + "\n  ".join(map(str, places)))
