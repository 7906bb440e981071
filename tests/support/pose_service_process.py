"""pose_service for one Python test or benchmark, as pose_service_process.hpp is for the C++ tests:
on 127.0.0.1, on a port the system picks (or the one given), ending by itself (--max-seconds) even
if a crashed test never stops it. A Windows build runs under Wine (ZUMAVO_WINE).

    service = PoseService(program, "--rate", 240)
    ... service.port ...
    log = service.stop()  # its standard error: one line per connection
    port = free_port()  # for a service started later, or for a client to be refused on

Program is the same for any program of the build that says on standard output when it is ready.
"""
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading

WINE = os.environ.get("ZUMAVO_WINE", "")  # runs .exe programs; empty on Linux builds
# Every program start under Wine costs seconds.
START_TIMEOUT = 60 if WINE else 15
LISTENING = r"^pose_service listening on .*:(\d+)\s*$"


def free_port():
    """A loopback port on which nothing listens: bound, then closed."""
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def command(program, *args):
    """The command line of a program of the build, through Wine for a Windows one."""
    line = [str(program), *map(str, args)]
    return [WINE, *line] if line[0].lower().endswith(".exe") else line


class Program:
    """A program of the build, started at once, whose line of standard output matching `ready` says
    it is ready; its standard error goes to a file (Wine's helpers may hold a pipe open)."""

    def __init__(self, args, ready, timeout=START_TIMEOUT):
        self._err = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command(*args), stdout=subprocess.PIPE, stderr=self._err, text=True)
        self.lines = []
        self._ready = None
        self._settled = threading.Event()  # ready, or standard output ended without it
        self._reader = threading.Thread(target=self._read, args=(re.compile(ready),), daemon=True)
        self._reader.start()
        if not self._settled.wait(timeout) or not self._ready:
            self.kill()
            raise RuntimeError(f"{args[0]} did not start: {self.lines} {self.stop()}")

    def _read(self, ready):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\r\n"))
            if not self._ready:
                self._ready = ready.search(line)
                if self._ready:
                    self._settled.set()
        self._settled.set()

    def line_matching(self, pattern):
        return next(m for m in (re.search(pattern, line) for line in self.lines) if m)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self) -> str:
        """Stops the program (SIGTERM; Ctrl+Break on Windows) and returns its standard error."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM if os.name != "nt" else signal.CTRL_BREAK_EVENT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()
        self._reader.join(5)
        if not self._reader.is_alive():
            self.process.stdout.close()
        self._err.seek(0)
        return self._err.read().decode("utf-8", "replace").replace("\r\n", "\n")


class PoseService(Program):
    """pose_service with `options` after the loopback, port and time-limit ones; listening on .port."""

    def __init__(self, program, *options, port=0, max_seconds=60, timeout=START_TIMEOUT):
        super().__init__((program, "--host", "127.0.0.1", "--port", port, "--max-seconds", max_seconds,
                          *options), LISTENING, timeout)
        self.port = int(self._ready.group(1))
