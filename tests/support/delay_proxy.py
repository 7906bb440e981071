"""A TCP proxy on 127.0.0.1 that holds every byte back for a set time in each direction, as a
network path of that delay would, for tests and benchmarks of the library's estimate of the
service's clock. Plain asyncio on a thread of its own; no kernel delay, nothing to install.

    with DelayProxy(service.port, out_s=0.010, back_s=0.010) as proxy:
        ... connect to proxy.port ...

`out_s` delays what the client sends (towards the service), `back_s` what the service sends back.
`jitter_s` adds a delay drawn uniformly from [0, jitter_s] to each chunk, never reordering bytes.
"""
import asyncio
import random
import threading


class DelayProxy:
    def __init__(self, target_port, out_s=0.0, back_s=0.0, jitter_s=0.0, seed=1):
        self.target_port = target_port
        self.out_s, self.back_s, self.jitter_s = out_s, back_s, jitter_s
        self._random = random.Random(seed)
        self._loop = asyncio.new_event_loop()
        self._started = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._started.wait(10):
            raise RuntimeError("the delay proxy did not start")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)

    def _run(self):
        asyncio.set_event_loop(self._loop)
        server = self._loop.run_until_complete(asyncio.start_server(self._connection, "127.0.0.1", 0))
        self.port = server.sockets[0].getsockname()[1]
        self._started.set()
        self._loop.run_forever()
        server.close()
        for task in asyncio.all_tasks(self._loop):
            task.cancel()
        self._loop.run_until_complete(asyncio.sleep(0))
        self._loop.close()

    async def _connection(self, client_reader, client_writer):
        try:
            service_reader, service_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(self._pipe(client_reader, service_writer, self.out_s),
                             self._pipe(service_reader, client_writer, self.back_s),
                             return_exceptions=True)

    async def _pipe(self, reader, writer, delay_s):
        """Bytes from reader to writer, each chunk sent delay_s (and jitter) after it was read."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def send():
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
            writer.close()

        sender = loop.create_task(send())
        last_due = 0.0
        try:
            while True:
                data = await reader.read(65536)
                # In order: a chunk never overtakes the one before it.
                last_due = max(last_due, loop.time() + delay_s + self._random.uniform(0, self.jitter_s))
                queue.put_nowait((last_due, data))
                if not data:
                    break
        except (ConnectionError, OSError):
            queue.put_nowait((0.0, b""))
        await sender


class DelayProxyProcess:
    """The proxy as a process of its own, so that no other Python thread (a client's callbacks)
    holds up its forwarding: `with DelayProxyProcess(port, out_s=..., back_s=...) as proxy`.
    It ends by itself after max_seconds, as pose_service does, should a test never stop it."""

    def __init__(self, target_port, out_s=0.0, back_s=0.0, jitter_s=0.0, seed=1, max_seconds=120):
        import sys
        from pose_service_process import Program
        self._program = Program((sys.executable, __file__, target_port, out_s, back_s, jitter_s, seed, max_seconds),
                                r"^delay proxy listening on 127\.0\.0\.1:(\d+)\s*$")
        self.port = int(self._program._ready.group(1))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._program.stop()


if __name__ == "__main__":
    import sys
    import time
    target, out_s, back_s, jitter_s, seed, max_seconds = sys.argv[1:7]
    proxy = DelayProxy(int(target), float(out_s), float(back_s), float(jitter_s), int(seed))
    print(f"delay proxy listening on 127.0.0.1:{proxy.port}", flush=True)
    try:
        time.sleep(float(max_seconds))
    except KeyboardInterrupt:
        pass
