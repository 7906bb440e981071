"""zumavo.Client: one connection to the pose service through the library."""
from __future__ import annotations

import collections
import ctypes
import math
import numbers
import operator
import os
import sys
import threading
import time
import warnings
import weakref
from typing import AsyncIterator, Iterator

import numpy as np

from ._library import ExceptionCloseFn, PoseMsgFn, StateFn, Vec3f, load_library
from .avatar import Avatar
from .errors import ArgumentError, ConnectionLost, Error, StateError, error_for
from .frames import FRAME_SIZE, Frame
from .state import Connection, State, read_clock_offset_ns, read_state
from .status import Status


# The service's port unless told otherwise: the C header's ZUMAVO_WS_SDK_DEFAULT_PORT
# (tests/python/test_shared_facts.py checks that they agree).
DEFAULT_PORT = 7690

# Live use: a loop that falls behind is handed frames at most this old (seconds).
DEFAULT_MAX_LAG = 0.25


def _text(value, name: str) -> bytes:
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    encoded = value.encode("utf-8")
    # ctypes would silently cut the text at a NUL.
    if b"\0" in encoded:
        raise ArgumentError(None, f"{name} contains a NUL character")
    return encoded


def _whole_number(value, name: str, low: int, high: int) -> int:
    """Any integral number (numpy's too); not a bool, not a float."""
    if isinstance(value, (bool, np.bool_)) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    number = operator.index(value)
    if not low <= number <= high:
        raise ArgumentError(None, f"{name} {number} is out of range ({low} to {high})")
    return number


def _url_hint(host: str) -> str:
    from urllib.parse import urlsplit

    try:
        parts = urlsplit(host)
        name, port = parts.hostname, parts.port
    except ValueError:
        name, port = None, None
    example = f"Client({name!r}, {port or DEFAULT_PORT})" if name else f"Client('localhost', {DEFAULT_PORT})"
    return (f"host {host!r} is a URL; give the host name and the port apart, e.g. {example} "
            "(the path and query are the library's)")


class _Lost:
    """The place of a lost connection among the queued frames, with the
    library's state as it was then (None if it could not be read)."""

    __slots__ = ("state",)

    def __init__(self, state: State | None) -> None:
        self.state = state

    def error(self, lib) -> ConnectionLost:
        state = self.state
        if state is None or state.end_status == 0:
            return ConnectionLost()
        meaning = lib.zumavo_ws_sdk_status_text(state.end_status).decode("utf-8", "replace")
        return ConnectionLost(state.end_close_code, status=state.end_status, meaning=meaning,
                              reason=state.end_reason)

# Every hand-over from the library's thread to a reader that waits costs a
# wake-up and a fight for the GIL, more than a frame costs on either side.
# While frames stream in faster than a reader takes them (its last batch held
# _STREAMING_BATCH or more), a waiting reader is woken once _GATHER_FRAMES
# have gathered, or after _GATHER_SECONDS, whichever comes first.
_STREAMING_BATCH = 16
_GATHER_FRAMES = 256
_GATHER_SECONDS = 0.001
# How often the library's thread reads the estimate of the service's clock
# that frames carry (it changes at most twice a second).
_CLOCK_READ_SECONDS = 0.25

# ctypes gives a foreign thread a fresh Python thread state for every callback
# and frees it after, which costs most of a callback. Taking one more GIL-state
# reference on a library I/O thread keeps its thread state alive between
# frames (four times the callback rate). The library's I/O threads start and
# end with its handles, and a thread that ends cannot give its state back: so
# the states are kept by thread id, and those of threads that have ended are
# freed when a client opens or closes. Where a thread's end cannot be told
# (no /proc/self/task), no state is kept; nor from Python 3.12 on, whose
# PyThreadState_Delete unbinds the GIL state of the calling thread when the
# deleted state was bound to its own (always so for a kept one).
_TASKS = "/proc/self/task"
_KEEP_THREAD_STATES = (os.path.isdir(_TASKS) and hasattr(threading, "get_native_id")
                       and sys.version_info < (3, 12))
_gil_ensure = ctypes.pythonapi.PyGILState_Ensure
_gil_ensure.restype = ctypes.c_int
_this_thread_state = ctypes.pythonapi.PyGILState_GetThisThreadState
_this_thread_state.restype = ctypes.c_void_p
_clear_thread_state = ctypes.pythonapi.PyThreadState_Clear
_clear_thread_state.argtypes = [ctypes.c_void_p]
_delete_thread_state = ctypes.pythonapi.PyThreadState_Delete
_delete_thread_state.argtypes = [ctypes.c_void_p]
_kept_states: dict[int, int] = {}  # native thread id: its kept thread state
_kept_states_lock = threading.Lock()


def _keep_this_thread_state() -> None:
    """On a library thread, inside a callback: keeps its thread state."""
    thread_id = threading.get_native_id()
    state = _this_thread_state()
    with _kept_states_lock:
        kept = _kept_states.get(thread_id)
        if kept == state:
            return
        if kept is not None:  # the id of a thread that has ended, used again
            _free_thread_state(kept)
        _gil_ensure()
        _kept_states[thread_id] = state


def _free_thread_state(state: int) -> None:
    # Only for the state of a thread that has ended: nothing runs on it.
    _clear_thread_state(state)
    _delete_thread_state(state)


def free_ended_threads_states() -> None:
    """Frees the kept thread states of library threads that have ended."""
    if not _kept_states:
        return
    with _kept_states_lock:
        for thread_id in [t for t in _kept_states if not os.path.exists(f"{_TASKS}/{t}")]:
            _free_thread_state(_kept_states.pop(thread_id))


_NO_FRAME = Status.E_NO_FRAME


class _Inbox:
    """What the library's thread hands over: frames (as bytes) and connection
    ends, in arrival order, at most `capacity` frames queued; when full, the
    oldest frame goes first (skipped, and counted).

    Readers take the queue whole into `batch` (one lock per batch) and hand
    frames out of it with popleft; every stream of the client hands out of
    the same batch, so that frames leave in arrival order whichever stream
    (or thread) takes them, and a loop left early leaves the rest for the
    next. With `max_lag`, frames more than that older than the newest are
    skipped and counted instead: by the library's thread as frames come, every
    sixteenth of max_lag (it has the time already, and the reader then needs
    no clock per frame), and when a reader takes the queue."""

    def __init__(self, capacity: int, reconnect: bool, max_lag: float | None) -> None:
        # The callback takes the plain lock (cheap) and wakes a reader only
        # when one waits; Condition's own methods would cost most of a frame.
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.readers_waiting = 0
        self.wake_at = 1  # queued frames that wake a waiting reader
        self.items: collections.deque = collections.deque()
        self.batch: collections.deque = collections.deque()
        self.frame_count = 0  # frames among the items
        self.lost_count = 0  # loss markers among the items
        self.capacity = capacity
        self.reconnect = reconnect
        self.max_lag = math.inf if max_lag is None else max_lag
        self.next_trim = 0.0  # when the library's thread next skips the batch's stale frames
        self.skipped = 0
        self.closed = False
        self.lost_for_good = False
        self.lost_state: State | None = None  # the state at the last loss
        self.connected_once = False  # for an open that does not wait (on_state)
        self.thread_state_kept = False
        # Reads the handle's state; set once the handle exists.
        self.read_state = lambda: None
        # The library's estimate of the service's clock, which the frames
        # carry for Frame.age: read by the library's thread every quarter
        # second, not per frame; None while it is not ready.
        self.read_clock = lambda: None
        self.clock_offset_ns: int | None = None
        self.next_clock_read = 0.0

    # Both callbacks run on the library's I/O thread: copy, queue, return.
    def on_frame(self, msg: int, _user, string_at=ctypes.string_at, monotonic=time.monotonic) -> None:
        if not self.thread_state_kept:
            self.thread_state_kept = True
            if _KEEP_THREAD_STATES:
                _keep_this_thread_state()
        arrival = monotonic()
        if arrival >= self.next_clock_read:
            self.next_clock_read = arrival + _CLOCK_READ_SECONDS
            self.clock_offset_ns = self.read_clock()
        frame = Frame(string_at(msg, FRAME_SIZE), arrival, self.clock_offset_ns)
        with self.lock:
            if self.closed:
                return
            # Not at every frame: the batch's front is the reader's, and
            # reading it from this thread costs the reader's core a cache miss.
            if arrival >= self.next_trim:
                self.next_trim = arrival + self.max_lag / 16
                self.skip_stale(arrival)
            if self.frame_count == self.capacity:
                self._skip_oldest_frame()
            else:
                self.frame_count += 1
            self.items.append(frame)
            if self.readers_waiting and self.frame_count >= self.wake_at:
                self.cond.notify()

    def on_lost(self, _user) -> None:
        # The next connection's clock is read afresh, before its first frame is kept.
        self.clock_offset_ns = None
        self.next_clock_read = 0.0
        # The library's state says why: read here, as the next loss replaces it.
        try:
            state = self.read_state()
        except Error:
            state = None
        with self.cond:
            if self.closed:
                return
            self.lost_state = state
            self.items.append(_Lost(state))
            self.lost_count += 1
            if not self.reconnect:
                self.lost_for_good = True
            self.cond.notify()

    def on_state(self, state, _user) -> None:
        # Installed for an open that does not wait: its failure, without
        # reconnect, is the end of the client as a loss is.
        # Later ends are the close callback's.
        connection = state.contents.connection
        if connection == 2:  # open
            self.connected_once = True
        elif connection == 0 and state.contents.end_status != 0 and not self.connected_once:
            self.on_lost(None)

    def take_one(self):
        """The oldest frame, the loss marker if a loss comes first, or None."""
        with self.lock:
            self.skip_stale(time.monotonic())
            if self.batch:
                return self.batch.popleft()
            while self.items:
                item = self.items.popleft()
                if type(item) is _Lost:
                    self.lost_count -= 1
                    return item
                self.frame_count -= 1
                if time.monotonic() - item.arrival <= self.max_lag:
                    return item
                self.skipped += 1
            return None

    def take_batch(self, fresh: collections.deque) -> _Lost | None:
        """Under the lock, with the batch empty: makes the queued frames up to
        the next loss the batch, in one go when no loss is queued. Returns that
        loss, taken, when it comes first. `fresh` is an empty deque made
        before the lock was taken: the new queue, or the batch."""
        items = self.items
        if not self.lost_count:
            self.batch, self.items = items, fresh
        else:
            while items and type(items[0]) is not _Lost:
                fresh.append(items.popleft())
            self.batch = fresh
        self.frame_count -= len(self.batch)
        if not self.batch and items and type(items[0]) is _Lost:
            lost = items.popleft()
            self.lost_count -= 1
            return lost
        return None

    def wait_for_items(self, seconds: float) -> bool:
        """Waits up to `seconds` for something queued or a close; False when nothing came."""
        with self.cond:
            if not self.items and not self.batch and not self.closed:
                self.readers_waiting += 1
                try:
                    self.cond.wait(seconds)
                finally:
                    self.readers_waiting -= 1
            return bool(self.items) or bool(self.batch) or self.closed

    def skip_stale(self, now: float) -> None:
        """Skips and counts the batch's frames older than max_lag. Under the lock.

        A stream hands frames out of the batch without the lock, so it may
        empty it between any two steps here: an empty batch ends the loop."""
        batch, oldest_kept = self.batch, now - self.max_lag
        try:
            while batch[0].arrival < oldest_kept:
                batch.popleft()
                self.skipped += 1
        except IndexError:
            pass

    def lag(self) -> float:
        oldest = None
        with self.lock:
            if self.batch:
                oldest = self.batch[0]
            else:
                oldest = next((item for item in self.items if type(item) is not _Lost), None)
        return 0.0 if oldest is None else max(0.0, time.monotonic() - oldest.arrival)

    def _skip_oldest_frame(self) -> None:
        self.skipped += 1
        if type(self.items[0]) is not _Lost:
            self.items.popleft()
            return
        for i, item in enumerate(self.items):  # rare: a loss marker is oldest
            if type(item) is not _Lost:
                del self.items[i]
                return

    def close(self) -> None:
        with self.cond:
            self.closed = True
            self.items.clear()
            self.batch.clear()  # a stream handing out of it stops at its next frame
            self.frame_count = 0
            self.lost_count = 0
            self.cond.notify_all()


class _HandleEnd:
    """The handle's release as state() sees it: a lock held across the release
    call alone (state() never waits on a close handshake or a send), whether
    the handle is gone, and the state it had just before."""

    __slots__ = ("lock", "released", "state")

    def __init__(self) -> None:
        self.lock = threading.Lock()
        self.released = False
        self.state: State | None = None


def _release(lib, handle: int, inbox: _Inbox, handle_lock: threading.Lock, graceful: bool,
             end: _HandleEnd, _callbacks) -> None:
    # _callbacks keeps the C function pointers alive until the library has
    # promised not to call them again (close and release both promise it).
    inbox.close()
    with handle_lock:
        if graceful:
            lib.zumavo_ws_sdk_close(handle)
        with end.lock:
            try:
                end.state = read_state(lib, handle)
            except Error:
                pass
            end.released = True
            lib.zumavo_ws_sdk_release(handle)
    free_ended_threads_states()


def _open_interruptibly(finalizer: weakref.finalize, open_function, handle: int, *args) -> int:
    """The library's open, which blocks up to its open timeout and the margin
    it gives its I/O thread (3.5 s, sdk_impl's Timeouts) and cannot be
    stopped half way. On the main thread it runs on a helper thread, so that
    Ctrl+C ends the wait at once: the helper then frees the handle when the
    open returns. Nothing may free it before that, not even the interpreter's
    exit, hence the finalizer's atexit is off while the open runs."""
    if threading.current_thread() is not threading.main_thread():
        return open_function(handle, *args)
    status: list = []
    abandoned = threading.Event()
    done = threading.Lock()

    def run() -> None:
        result = open_function(handle, *args)
        with done:
            status.append(result)
            if abandoned.is_set():
                finalizer()

    finalizer.atexit = False
    helper = threading.Thread(target=run, name="zumavo-open", daemon=True)
    helper.start()
    try:
        while helper.is_alive():
            helper.join(0.05)  # a bounded join, so that a signal is handled between waits
    except BaseException:
        with done:
            abandoned.set()
            finished = bool(status)
        if finished:
            finalizer()
        raise
    finalizer.atexit = True
    return status[0]


class Client:
    """A connection to the pose service, opened on construction.

    with zumavo.Client("localhost", 7690, app="my_app", uid=0) as client:
        for frame in client.frames(timeout=2.0):
            print(frame.sequence, frame.trans)

    Opening failures raise a subclass of zumavo.Error for the library's status.
    Frames are queued by the library's thread, at most `queue_size`; when the
    queue is full the oldest frame is skipped and counted in `skipped`.

    Live by default: a loop that falls behind is handed frames at most
    `max_lag` seconds old, the older ones skipped and counted in `skipped`;
    `lag` says how far behind it is. A loop that wants every frame (recording)
    passes max_lag=None and loses frames only when the queue is full.

    With wait=False the constructor does not wait for the connection: it
    raises only for bad arguments, and state() follows the opening ("opening",
    then "open"). A failed attempt then ends the client as a loss does
    (frames() raises ConnectionLost with the attempt's status) or, with
    reconnect=True, is tried again (state() says "reconnecting", with each
    attempt counted)."""

    def __init__(self, host: str = "localhost", port: int = DEFAULT_PORT, *, app: str = "zumavo_python",
                 uid: int = 0, reconnect: bool = False, max_lag: float | None = DEFAULT_MAX_LAG,
                 queue_size: int = 4096, library: str | os.PathLike | None = None, wait: bool = True) -> None:
        host_bytes = _text(host, "host")
        app_bytes = _text(app, "app")
        if "://" in host or host.lower().startswith(("ws:", "wss:")):
            raise ArgumentError(None, _url_hint(host))
        port = _whole_number(port, "port", 1, 65535)
        uid = _whole_number(uid, "uid", -(2**63), 2**63 - 1)
        queue_size = _whole_number(queue_size, "queue_size", 1, 2**31 - 1)
        if max_lag is not None:
            if isinstance(max_lag, (bool, np.bool_)) or not isinstance(max_lag, numbers.Real):
                raise TypeError(f"max_lag must be a number of seconds or None, not {type(max_lag).__name__}")
            if not (math.isfinite(max_lag) and max_lag > 0):
                raise ArgumentError(None, f"max_lag {max_lag!r} is not a positive, finite number of seconds")
            max_lag = float(max_lag)

        lib = load_library(library)
        free_ended_threads_states()  # those of the handles closed before, whose threads have ended since
        self._lib = lib
        self._inbox = _Inbox(queue_size, reconnect, max_lag)
        self._handle_lock = threading.Lock()
        handle = lib.zumavo_ws_sdk_new(0, bool(reconnect))
        if not handle:
            raise MemoryError("zumavo_ws_sdk_new failed")
        self._handle = handle
        self._inbox.read_state = lambda: read_state(lib, handle)
        self._inbox.read_clock = lambda: read_clock_offset_ns(lib, handle)
        self._end = _HandleEnd()
        callbacks = (PoseMsgFn(self._inbox.on_frame), ExceptionCloseFn(self._inbox.on_lost),
                     StateFn(self._inbox.on_state))
        self._finalizer = weakref.finalize(self, _release, lib, handle, self._inbox,
                                           self._handle_lock, False, self._end, callbacks)
        lib.zumavo_ws_sdk_set_pose_msg_callback(handle, None, callbacks[0])
        lib.zumavo_ws_sdk_set_exception_close_callback(handle, None, callbacks[1])
        if not wait:
            # A failed asynchronous open ends without a close callback: its state says so.
            lib.zumavo_ws_sdk_set_state_callback(handle, None, callbacks[2])
        self.host, self.port = host, port
        if wait:
            status = _open_interruptibly(self._finalizer, lib.zumavo_ws_sdk_open_with_host,
                                         handle, host_bytes, port, app_bytes, len(app_bytes), uid)
        else:
            status = lib.zumavo_ws_sdk_open_async(handle, host_bytes, port, app_bytes, len(app_bytes), uid)
        if status != 0:
            self._finalizer()
            raise error_for(status, f"open {host}:{port}", self._lib)

    def __repr__(self) -> str:
        where = f"{self.host}:{self.port}" if hasattr(self, "host") else "not opened"
        return f"<zumavo.Client {where} {self._connection()}, {self.skipped} skipped>"

    def _connection(self) -> str:
        """"closed" after close(), "lost" after a loss without reconnect, else
        the library's word: "opening", "open" or "reconnecting"."""
        if not hasattr(self, "_finalizer") or not self._finalizer.alive:
            return "closed"
        if self._inbox.lost_for_good:
            return "lost"
        try:
            state = self.state()
        except Error:
            return "closed"
        if state.connection == Connection.CLOSED:
            return "lost" if state.end_status else "closed"
        return state.connection.value

    # -- lifetime -------------------------------------------------------
    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Closes the connection and frees it. Safe from any thread and more
        than once; an iteration blocked in frames() ends at once."""
        if not self._finalizer.alive:
            return
        self._inbox.close()  # wake the iterating thread before the close handshake
        detached = self._finalizer.detach()
        if detached is None:  # closed meanwhile by another thread
            return
        lib, handle, inbox, lock, _, end, callbacks = detached[2]
        _release(lib, handle, inbox, lock, True, end, callbacks)

    @property
    def closed(self) -> bool:
        """True after close(), and after a loss without reconnect (the
        connection will not come back; close() still frees it)."""
        return self._connection() in ("closed", "lost")

    @property
    def lag(self) -> float:
        """How far behind the loop is: the age in seconds of the oldest frame
        not handed out yet, 0.0 when it has taken every frame that came."""
        return self._inbox.lag()

    @property
    def skipped(self) -> int:
        """Frames the loop missed, never handed out: the queue was full, or
        (with max_lag) they fell more than max_lag behind."""
        return self._inbox.skipped

    @property
    def dropped(self) -> int:
        """Deprecated: the old name of `skipped`, the same number (with a
        DeprecationWarning)."""
        warnings.warn("zumavo.Client.dropped is deprecated: use skipped", DeprecationWarning,
                      stacklevel=2)
        return self._inbox.skipped

    def state(self) -> State:
        """The connection's state from the library: where it stands, its
        counts, the age of the last frame, and why the last connection ended.
        From any thread, without waiting for the library's threads or for
        another thread's close(): cheap enough for every pass of a loop. After
        close() it is the state close() left (connection "closed")."""
        end = self._end
        with end.lock:
            if not end.released:
                return read_state(self._lib, self._handle)
            if end.state is None:
                raise StateError(Status.E_NOT_OPEN, "the client is closed")
            return end.state

    # -- frames ----------------------------------------------------------
    def frames(self, timeout: float | None = None) -> "FrameStream":
        """Frames in arrival order, as an iterable FrameStream. It ends quietly
        when close() is called (`stream.ended == "closed"`) or when no frame
        comes within `timeout` seconds (`"timeout"`; None: wait as long as it
        takes); raises ConnectionLost once when the connection ends without
        close(), with the library's state at that end (its status, close code
        and reason). With reconnect=True, call frames() again to go on after the
        reconnect. Every stream of a client hands out of the same queue in
        arrival order: a loop left early (break) leaves the frames it did not
        take for the next frames(), and a stream kept and resumed later goes on
        with the next frame no stream has had. With max_lag (the default),
        frames more than that older than the newest are skipped and counted in
        `skipped`. While frames come
        faster than the loop takes them, they are handed over in batches, each
        at most a millisecond late. Raises StateError on a closed client and
        after a lost connection without reconnect."""
        self._check_open()
        return FrameStream(self, timeout)

    async def aframes(self, timeout: float | None = None) -> AsyncIterator[Frame]:
        """`async for` over the same queue as frames(), with the same ends: quietly
        on close() or after `timeout` seconds without a frame; ConnectionLost when
        the connection ends. It takes one frame at a time, as an async generator
        left early is finalized only later, and must hold none meanwhile. Waiting
        happens on the event loop's default executor, in slices of at most 0.25 s,
        so that the loop never blocks and its shutdown never waits long."""
        import asyncio

        self._check_open()
        inbox = self._inbox
        loop = asyncio.get_running_loop()
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            item = inbox.take_one()
            if type(item) is _Lost:
                raise item.error(self._lib)
            if item is not None:
                yield item
                deadline = None if timeout is None else time.monotonic() + timeout
                continue
            if inbox.closed:
                return
            if inbox.lost_for_good:
                raise self._lost_for_good()
            remaining = 0.25 if deadline is None else min(0.25, deadline - time.monotonic())
            if remaining <= 0:
                return
            await loop.run_in_executor(None, inbox.wait_for_items, remaining)

    def _check_open(self) -> None:
        inbox = self._inbox
        if inbox.closed:
            raise StateError(Status.E_NOT_OPEN, "the client is closed")
        if inbox.lost_for_good and not inbox.items and not inbox.batch:
            raise self._lost_for_good()

    def _lost_for_good(self) -> StateError:
        state = self._inbox.lost_state
        why = f": {state.end_reason}" if state is not None and state.end_reason else ""
        return StateError(None, f"the connection ended and reconnect is off{why}")

    def _iterate(self, ended: list, timeout: float | None) -> Iterator[Frame]:
        # `ended` is the FrameStream's one-element cell for why it stopped: the
        # generator holds the cell, not the stream, so that no reference cycle
        # keeps a generator alive after its loop is left.
        inbox = self._inbox
        taken = 0  # frames in the last batch this stream took
        while True:
            # Made before taking the lock: an allocation may run the cyclic garbage
            # collector, which may finish a forgotten stream of this client.
            fresh = collections.deque()
            lost = None
            with inbox.cond:
                if not inbox.batch:
                    if not inbox.items:
                        why = self._wait_or_end(timeout, gathering=taken >= _STREAMING_BATCH)
                        if why is not None:
                            ended[0] = why
                            return
                    if not inbox.batch:
                        lost = inbox.take_batch(fresh)
                inbox.skip_stale(time.monotonic())
                batch = inbox.batch
                taken = len(batch)
            if lost is not None:
                ended[0] = "lost"
                raise lost.error(self._lib)
            # Until the batch is empty: handed out in order, whichever stream
            # takes the next frame. close() empties it, and the library's
            # thread skips from its front the frames that have grown too old.
            try:
                for frame in iter(batch.popleft, None):
                    yield frame
            except IndexError:
                pass

    def _wait_or_end(self, timeout: float | None, gathering: bool) -> str | None:
        """Under the inbox's lock, with nothing queued: waits for a frame or a
        loss. Returns why the stream ends instead ("closed" or "timeout"), or
        None once something is queued; raises after a loss without reconnect.
        `gathering`: the stream's last batch was large, so its first wait
        gathers frames (see _STREAMING_BATCH)."""
        inbox = self._inbox
        if inbox.closed:
            return "closed"
        if inbox.lost_for_good:
            raise self._lost_for_good()
        monotonic = time.monotonic
        gather_frames = min(_GATHER_FRAMES, max(1, inbox.capacity // 2))
        deadline = None if timeout is None else monotonic() + timeout
        while not inbox.items and not inbox.batch and not inbox.closed:
            remaining = None if deadline is None else deadline - monotonic()
            if remaining is not None and remaining <= 0:
                return "timeout"
            wait = remaining
            if gathering:
                wait = _GATHER_SECONDS if remaining is None else min(remaining, _GATHER_SECONDS)
            inbox.wake_at = gather_frames if gathering else 1
            inbox.readers_waiting += 1
            try:
                inbox.cond.wait(wait)
            finally:
                inbox.readers_waiting -= 1
            gathering = False  # nothing came while gathering: the stream paused
        return "closed" if inbox.closed else None

    def last_frame(self) -> Frame | None:
        """The library's latest frame since the connection opened, or None."""
        buffer = ctypes.create_string_buffer(FRAME_SIZE)
        status = self._call(self._lib.zumavo_ws_sdk_get_last_msg, buffer)
        if status == _NO_FRAME:
            return None
        if status != 0:
            raise error_for(status, "last_frame", self._lib)
        return Frame(buffer.raw, None, self._call(lambda handle: read_clock_offset_ns(self._lib, handle)))

    # -- avatar ----------------------------------------------------------
    def register_avatar(self, avatar: Avatar, coordinate_text: str = "-xy-z") -> np.ndarray:
        """Computes the avatar's 12 foot vertices, registers them with the
        service and returns them as a (12, 3) float32 array. The default
        coordinate text is the one pose_client uses."""
        lists = [avatar.left_foot_first, avatar.right_foot_first, avatar.left_foot_second,
                 avatar.right_foot_second]
        arrays = [_points(p, name) for p, name in zip(lists, ("left_foot_first", "right_foot_first",
                                                             "left_foot_second", "right_foot_second"))]
        skeleton = _points(avatar.skeleton, "skeleton")
        if skeleton.shape != (24, 3):
            raise ArgumentError(None, f"skeleton must hold 24 joints, has {skeleton.shape[0]}")
        text = coordinate_text.encode("ascii")
        if b"\0" in text:
            raise ArgumentError(None, "coordinate text contains a NUL character")
        vertices = np.zeros((12, 3), dtype=np.float32)
        args = []
        for a in arrays:
            args += [_pointer(a), len(a)]
        status = self._call(self._lib.zumavo_ws_sdk_calculate_foot_vertex, *args,
                            _pointer(skeleton), text, _pointer(vertices), 1)
        if status != 0:
            raise error_for(status, "register_avatar", self._lib)
        return vertices

    def _call(self, function, *args) -> int:
        with self._handle_lock:
            if not self._finalizer.alive:
                raise StateError(Status.E_NOT_OPEN, "the client is closed")
            return function(self._handle, *args)


class FrameStream:
    """The frames of one frames() call: iterate over it (once). After the
    loop, `ended` says why it stopped: "timeout", "closed" (close() was
    called), "lost" (the library reported the connection's end and
    ConnectionLost was raised), or None while it runs or after a break."""

    __slots__ = ("_ended", "_iterator")

    def __init__(self, client: Client, timeout: float | None) -> None:
        self._ended: list = [None]
        self._iterator = client._iterate(self._ended, timeout)

    @property
    def ended(self) -> str | None:
        return self._ended[0]

    @property
    def timed_out(self) -> bool:
        return self._ended[0] == "timeout"

    def __iter__(self) -> Iterator[Frame]:
        return self._iterator  # the generator itself: no Python call per frame on top

    def __next__(self) -> Frame:
        return next(self._iterator)

    def __repr__(self) -> str:
        return f"<zumavo.FrameStream ended={self.ended!r}>"


def _points(points, name: str) -> np.ndarray:
    array = np.ascontiguousarray(points, dtype=np.float32)
    if array.size == 0:
        return array.reshape(0, 3)
    if array.ndim != 2 or array.shape[1] != 3:
        raise ArgumentError(None, f"{name} must be N points of (x, y, z), has shape {array.shape}")
    return array


def _pointer(array: np.ndarray):
    if len(array) == 0:
        return None
    return array.ctypes.data_as(ctypes.POINTER(Vec3f))
