"""Finding and loading the zumavo_ws_sdk shared library, and the prototypes of its functions and records."""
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
# P/local/lib/python3.11/dist-packages/zumavo (Debian's pip --prefix P) is five
# levels, P/lib/python3.11/site-packages/zumavo four, P/Lib/site-packages/zumavo three.
_PREFIX_DEPTH = 5

END_REASON_SIZE = 128


class Vec3f(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("z", ctypes.c_float)]


class ZumavoWsSdkState(ctypes.Structure):
    """The C record a handle's state is copied into, field for field; its
    size field is ours to set before each call."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("connection", ctypes.c_int32),
        ("frames", ctypes.c_uint64),
        ("malformed_messages", ctypes.c_uint64),
        ("reconnections", ctypes.c_uint64),
        ("last_frame_steady_ns", ctypes.c_uint64),
        ("now_steady_ns", ctypes.c_uint64),
        ("end_status", ctypes.c_int32),
        ("end_close_code", ctypes.c_uint32),
        ("end_reason", ctypes.c_char * END_REASON_SIZE),
        ("reconnect_attempts", ctypes.c_uint32),
        ("last_attempt_status", ctypes.c_int32),
        ("next_attempt_steady_ns", ctypes.c_uint64),
        ("round_trip_ns", ctypes.c_int64),
        ("service_clock_offset_ns", ctypes.c_int64),
        ("clock_uncertainty_ns", ctypes.c_int64),
        ("clock_ready", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


# The header's own checks of the layout, which a wrong field here would break silently.
assert ctypes.sizeof(ZumavoWsSdkState) == 232
assert ZumavoWsSdkState.end_status.offset == 48 and ZumavoWsSdkState.end_reason.offset == 56
assert ZumavoWsSdkState.reconnect_attempts.offset == 184 and ZumavoWsSdkState.next_attempt_steady_ns.offset == 192
assert ZumavoWsSdkState.round_trip_ns.offset == 200 and ZumavoWsSdkState.clock_ready.offset == 224

PoseMsgFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
ExceptionCloseFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
StateFn = ctypes.CFUNCTYPE(None, ctypes.POINTER(ZumavoWsSdkState), ctypes.c_void_p)


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    vp, u64 = ctypes.c_void_p, ctypes.c_uint64
    pts = ctypes.POINTER(Vec3f)
    lib.zumavo_ws_sdk_new.argtypes = [ctypes.c_int32, ctypes.c_bool]
    lib.zumavo_ws_sdk_new.restype = vp
    lib.zumavo_ws_sdk_set_pose_msg_callback.argtypes = [vp, vp, PoseMsgFn]
    lib.zumavo_ws_sdk_set_pose_msg_callback.restype = ctypes.c_int
    lib.zumavo_ws_sdk_set_exception_close_callback.argtypes = [vp, vp, ExceptionCloseFn]
    lib.zumavo_ws_sdk_set_exception_close_callback.restype = ctypes.c_int
    lib.zumavo_ws_sdk_set_state_callback.argtypes = [vp, vp, StateFn]
    lib.zumavo_ws_sdk_set_state_callback.restype = ctypes.c_int
    lib.zumavo_ws_sdk_get_state.argtypes = [vp, ctypes.POINTER(ZumavoWsSdkState)]
    lib.zumavo_ws_sdk_get_state.restype = ctypes.c_int
    lib.zumavo_ws_sdk_open_with_host.argtypes = [vp, ctypes.c_char_p, ctypes.c_uint32,
                                                 ctypes.c_char_p, u64, ctypes.c_int64]
    lib.zumavo_ws_sdk_open_with_host.restype = ctypes.c_int
    lib.zumavo_ws_sdk_open_async.argtypes = lib.zumavo_ws_sdk_open_with_host.argtypes
    lib.zumavo_ws_sdk_open_async.restype = ctypes.c_int
    lib.zumavo_ws_sdk_calculate_foot_vertex.argtypes = [
        vp, pts, u64, pts, u64, pts, u64, pts, u64, pts, ctypes.c_char_p, pts, ctypes.c_int32]
    lib.zumavo_ws_sdk_calculate_foot_vertex.restype = ctypes.c_int
    lib.zumavo_ws_sdk_frame_age_ns.argtypes = [vp, vp, ctypes.POINTER(ctypes.c_int64)]
    lib.zumavo_ws_sdk_frame_age_ns.restype = ctypes.c_int
    lib.zumavo_ws_sdk_get_last_msg.argtypes = [vp, vp]
    lib.zumavo_ws_sdk_get_last_msg.restype = ctypes.c_int
    lib.zumavo_ws_sdk_close.argtypes = [vp]
    lib.zumavo_ws_sdk_close.restype = ctypes.c_int
    lib.zumavo_ws_sdk_release.argtypes = [vp]
    lib.zumavo_ws_sdk_release.restype = None
    lib.zumavo_ws_sdk_status_text.argtypes = [ctypes.c_int]
    lib.zumavo_ws_sdk_status_text.restype = ctypes.c_char_p
    lib.zumavo_ws_sdk_version.argtypes = []
    lib.zumavo_ws_sdk_version.restype = ctypes.c_char_p
    return lib


def _install_prefixes() -> list[pathlib.Path]:
    """Folders that may be an install prefix holding lib/ or bin/: the package's
    own folder and those above it, then the interpreter's prefixes."""
    folder = pathlib.Path(__file__).resolve().parent
    prefixes = [folder, *folder.parents][: _PREFIX_DEPTH + 1]
    for root in dict.fromkeys((sys.prefix, sys.base_prefix)):
        # Debian's pip puts packages under PREFIX/local.
        prefixes += [pathlib.Path(root), pathlib.Path(root) / "local"]
    return list(dict.fromkeys(prefixes))


def candidate_paths() -> list[str]:
    """Every place looked at when no library is named, in order: the
    package's own folder (a wheel carries the library there), the install
    layouts above the package and under sys.prefix, then the system's loader
    by name. The loader's cache (ctypes.util.find_library, which starts
    programs) is asked only after all of these fail."""
    places: list[str] = []
    for prefix in _install_prefixes():
        for sub in _LAYOUT_FOLDERS:
            for name in _FILE_NAMES:
                places.append(os.path.normpath(prefix / sub / name))
    places.extend(_FILE_NAMES)
    return list(dict.fromkeys(places))


_loaded: dict[str, ctypes.CDLL] = {}
# What the search without a named library found: it is made once per process.
_found: ctypes.CDLL | None = None
_lock = threading.Lock()


def _is_bare_name(place: str) -> bool:
    return os.sep not in place and (os.altsep is None or os.altsep not in place)


def _load(place: str) -> ctypes.CDLL:
    """The library at `place`, loaded once; OSError when it is not one."""
    if place not in _loaded:
        lib = ctypes.CDLL(place)
        try:
            _loaded[place] = _declare(lib)
        except AttributeError as missing:
            if hasattr(lib, "zumavo_ws_sdk_open_with_host"):  # ours, from before a function it lacks
                raise OSError(f"a zumavo_ws_sdk library older than this package ({missing})") from None
            raise OSError(f"not the zumavo_ws_sdk library ({missing})") from None
    return _loaded[place]


def load_library(path: str | os.PathLike | None = None) -> ctypes.CDLL:
    """The library, loaded once per path, and looked for once per process.

    A named library (`path`, else the environment variable) is the only place
    tried: when it does not load, ImportError names it. Otherwise the first of
    candidate_paths() that loads; when none does, a short ImportError says
    where it looked."""
    global _found
    with _lock:
        if path is None and os.environ.get(ENVIRONMENT_VARIABLE):
            path = os.environ[ENVIRONMENT_VARIABLE]
        if path is not None:
            place = os.fspath(path)
            if not _is_bare_name(place) and not os.path.exists(place):
                raise ImportError(f"zumavo: cannot load the library {place}: no such file")
            try:
                return _load(place)
            except OSError as error:
                raise ImportError(f"zumavo: cannot load the library {place}: {error}") from None
        if _found is not None:
            return _found
        failures: list[str] = []  # files that exist but do not load: worth saying why
        for place in _search_places():
            if not _is_bare_name(place) and not os.path.exists(place):
                continue
            try:
                _found = _load(place)
                return _found
            except OSError as error:
                if not _is_bare_name(place) or "cannot open shared object" not in str(error):
                    failures.append(f"  {place}: {error}")
        lines = [f"zumavo: cannot find the zumavo_ws_sdk library ({_FILE_NAMES[0]})."]
        lines.append(f"  Looked beside the package ({pathlib.Path(__file__).resolve().parent}), "
                     f"in lib/ of the folders above it and of {sys.prefix}, and by name.")
        lines += failures
        lines.append(f"  Install the zumavo wheel, or pass library=PATH or set {ENVIRONMENT_VARIABLE}.")
        raise ImportError("\n".join(dict.fromkeys(lines)))


def _search_places():
    yield from candidate_paths()
    # Last: find_library runs ldconfig, and gcc or ld, tens of milliseconds.
    found = ctypes.util.find_library("zumavo_ws_sdk")
    if found:
        yield found


def library_version(library: str | os.PathLike | None = None) -> str:
    """The library's version, "MAJOR.MINOR.PATCH" (zumavo_ws_sdk_version), of
    the library load_library(library) finds."""
    return load_library(library).zumavo_ws_sdk_version().decode("ascii", "replace")
