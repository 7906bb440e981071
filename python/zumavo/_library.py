"""Finding and loading the zumavo_ws_sdk shared library, and the prototypes of its eight functions."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import pathlib
import sys
import threading

ENVIRONMENT_VARIABLE = "ZUMAVO_WS_SDK_LIBRARY"

if sys.platform == "win32":
    _FILE_NAMES = ("zumavo_ws_sdk.dll",)
    _LAYOUT_FOLDERS = ("bin", ".")          # P/bin/zumavo_ws_sdk.dll
elif sys.platform == "darwin":
    _FILE_NAMES = ("libzumavo_ws_sdk.dylib",)
    _LAYOUT_FOLDERS = ("lib", ".")
else:
    # The soname first: an installed runtime package need not carry the bare .so link.
    _FILE_NAMES = ("libzumavo_ws_sdk.so.0", "libzumavo_ws_sdk.so")
    _LAYOUT_FOLDERS = ("lib", "lib64", ".")

# How far above the package's own folder an install prefix may be:
# P/lib/python3.11/site-packages/zumavo is four levels, P/Lib/site-packages/zumavo three.
_PREFIX_DEPTH = 4

PoseMsgFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
ExceptionCloseFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


class Vec3f(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("z", ctypes.c_float)]


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    vp, u64 = ctypes.c_void_p, ctypes.c_uint64
    pts = ctypes.POINTER(Vec3f)
    lib.zumavo_ws_sdk_new.argtypes = [ctypes.c_int32, ctypes.c_bool]
    lib.zumavo_ws_sdk_new.restype = vp
    lib.zumavo_ws_sdk_set_pose_msg_callback.argtypes = [vp, vp, PoseMsgFn]
    lib.zumavo_ws_sdk_set_pose_msg_callback.restype = ctypes.c_int
    lib.zumavo_ws_sdk_set_exception_close_callback.argtypes = [vp, vp, ExceptionCloseFn]
    lib.zumavo_ws_sdk_set_exception_close_callback.restype = ctypes.c_int
    lib.zumavo_ws_sdk_open_with_host.argtypes = [vp, ctypes.c_char_p, ctypes.c_uint32,
                                                 ctypes.c_char_p, u64, ctypes.c_int64]
    lib.zumavo_ws_sdk_open_with_host.restype = ctypes.c_int
    lib.zumavo_ws_sdk_calculate_foot_vertex.argtypes = [
        vp, pts, u64, pts, u64, pts, u64, pts, u64, pts, ctypes.c_char_p, pts, ctypes.c_int32]
    lib.zumavo_ws_sdk_calculate_foot_vertex.restype = ctypes.c_int
    lib.zumavo_ws_sdk_get_last_msg.argtypes = [vp, vp]
    lib.zumavo_ws_sdk_get_last_msg.restype = ctypes.c_int
    lib.zumavo_ws_sdk_close.argtypes = [vp]
    lib.zumavo_ws_sdk_close.restype = ctypes.c_int
    lib.zumavo_ws_sdk_release.argtypes = [vp]
    lib.zumavo_ws_sdk_release.restype = None
    return lib


def candidate_paths(explicit: str | os.PathLike | None = None) -> list[str]:
    """Every place looked at, in order: the argument, the environment
    variable, the install layouts around the package, then the system's
    loader by name."""
    places: list[str] = []
    if explicit is not None:
        places.append(os.fspath(explicit))
    from_environment = os.environ.get(ENVIRONMENT_VARIABLE)
    if from_environment:
        places.append(from_environment)
    folder = pathlib.Path(__file__).resolve().parent
    for prefix in [folder, *folder.parents][: _PREFIX_DEPTH + 1]:
        for sub in _LAYOUT_FOLDERS:
            for name in _FILE_NAMES:
                places.append(str(prefix / sub / name))
    found = ctypes.util.find_library("zumavo_ws_sdk")
    places.extend(_FILE_NAMES)
    if found and found not in places:
        places.append(found)
    return places


_loaded: dict[str, ctypes.CDLL] = {}
_lock = threading.Lock()


def load_library(path: str | os.PathLike | None = None) -> ctypes.CDLL:
    """The library, loaded once per path. Raises ImportError naming every place tried."""
    with _lock:
        tried: list[str] = []
        for place in candidate_paths(path):
            is_bare_name = os.sep not in place and (os.altsep is None or os.altsep not in place)
            if not is_bare_name and not os.path.exists(place):
                tried.append(f"{place} (no such file)")
                continue
            if place in _loaded:
                return _loaded[place]
            try:
                lib = ctypes.CDLL(place)
            except OSError as error:
                tried.append(f"{place} ({error})")
                continue
            _loaded[place] = _declare(lib)
            return _loaded[place]
        raise ImportError("zumavo: cannot load the zumavo_ws_sdk library; tried:\n  "
                          + "\n  ".join(tried)
                          + f"\nPass library=PATH or set {ENVIRONMENT_VARIABLE}.")
