"""Debian's chromium, headless, driven over the DevTools protocol (--remote-debugging-pipe: no
port is opened for it). The network is closed here, so everything that would call out is off.
One browser serves a whole test module; each test opens its pages in it."""
import base64
import io
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
FLAGS = [
    "--headless=new", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
    "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
    "--disable-quic", "--disable-default-apps", "--disable-extensions", "--mute-audio",
    "--window-size=1024,640", "--remote-debugging-pipe",
]


class Chromium:
    def __init__(self):
        self._profile = tempfile.TemporaryDirectory(prefix="zumavo-chromium-")
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()
        # The DevTools pipe is the child's file descriptors 3 (commands in) and 4 (answers out).
        self._log = tempfile.TemporaryFile()

        def descriptors():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(
            [CHROMIUM, *FLAGS, f"--user-data-dir={self._profile.name}", "about:blank"],
            stdout=self._log, stderr=self._log, preexec_fn=descriptors, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next_id = 0
        self._answers = {}
        self._answered = threading.Condition()
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b"\0")
            for raw in messages:
                message = json.loads(raw)
                if "id" in message:
                    with self._answered:
                        self._answers[message["id"]] = message
                        self._answered.notify_all()
                else:
                    self.events.put(message)

    def send(self, method, session=None, timeout=30, **params):
        self._next_id += 1
        ident = self._next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        with self._answered:
            if not self._answered.wait_for(lambda: ident in self._answers, timeout):
                raise AssertionError(f"chromium did not answer {method} within {timeout} s")
            answer = self._answers.pop(ident)
        if "error" in answer:
            raise AssertionError(f"{method}: {answer['error']}")
        return answer["result"]

    def open(self, url):
        return Page(self, url)

    def close(self):
        try:
            self.send("Browser.close", timeout=5)
            self.process.wait(10)
        except Exception:
            self.process.kill()
            self.process.wait()
        os.close(self._to_browser)
        self._profile.cleanup()


class Page:
    """One tab, with its requests recorded from before it loads."""

    def __init__(self, browser, url):
        self.browser = browser
        target = browser.send("Target.createTarget", url="about:blank")["targetId"]
        self.target = target
        self.session = browser.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.requests = []
        self.send("Network.enable")
        self.send("Page.enable")
        self.send("Runtime.enable")
        self.navigate(url)

    def send(self, method, **params):
        return self.browser.send(method, session=self.session, **params)

    def navigate(self, url):
        self.send("Page.navigate", url=url)

    def collect_requests(self):
        """Every URL the page has asked for so far (documents, scripts, WebSockets, ...)."""
        while True:
            try:
                event = self.browser.events.get_nowait()
            except queue.Empty:
                return self.requests
            if event.get("sessionId") != self.session:
                continue
            if event["method"] == "Network.requestWillBeSent":
                self.requests.append(event["params"]["request"]["url"])
            elif event["method"] == "Network.webSocketCreated":
                self.requests.append(event["params"]["url"])

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what=None):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"not within {timeout} s: {what or expression}")
            time.sleep(0.1)

    def screenshot(self):
        """The page as drawn: (PNG bytes, RGB pixels as a numpy array of floats 0..1)."""
        import matplotlib.image
        png = base64.b64decode(self.send("Page.captureScreenshot", format="png")["data"])
        return png, matplotlib.image.imread(io.BytesIO(png), format="png")[..., :3]

    def close(self):
        self.browser.send("Target.closeTarget", targetId=self.target)


def webgl_renderer(page):
    """The WebGL renderer's name as the page sees it, or None when WebGL does not run."""
    return page.evaluate("""(() => {
        const gl = document.createElement('canvas').getContext('webgl2');
        if (!gl) return null;
        const info = gl.getExtension('WEBGL_debug_renderer_info');
        return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    })()""")
