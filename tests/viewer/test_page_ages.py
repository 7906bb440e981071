"""The HUD's age of a frame, against the real relay and pose_service: a service whose clock is
3.7 s ahead, reached through a proxy that delays each direction by a known time, gives ages
within their stated uncertainty of that delay; a service on our clock, straight on loopback, gives
small positive ages. Each age is the page's clock put on the relay's by its own round trips, minus
the frame's stamp put on the relay's clock by the relay's estimate of the service's clock."""
import pathlib
import statistics
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from delay_proxy import DelayProxyProcess  # noqa: E402

# What the page adds to a frame's delay from the service besides the proxy: the relay's own
# handling (the library's callback, the hand-over to the server's thread, the write), the trip to
# the page on loopback and the page's handling of the message, which on a headless page drawing on
# the CPU (a sanitizer build's relay beside it) may wait for a display refresh or two. The smallest
# of some 60 readings is taken, which leaves out how long the newest frame had waited when read.
SLACK_MS = 25
READY_WITHIN_S = 20

# Readings of the first performer's age every 50 ms for 3 s, in the page.
SAMPLES = """new Promise((resolve) => {
  const seen = [];
  const timer = setInterval(() => {
    const p = viewer.state().performers[0];
    if (p.age_ms !== null) seen.push([p.age_ms, p.age_uncertainty_ms, p.round_trip_ms]);
    if (seen.length >= 60) { clearInterval(timer); resolve(seen); }
  }, 50);
})"""


def ages(browser, relay):
    page = browser.open(relay.url)
    page.wait_for("window.viewer && viewer.state().performers.length === 1 &&"
                  " viewer.state().performers[0].age_ms !== null", READY_WITHIN_S, "an age on the HUD")
    seen = page.evaluate(SAMPLES)
    hud = page.evaluate("document.getElementById('hud').textContent")
    page.close()
    return seen, hud


def test_an_age_through_a_delayed_path_to_a_service_ahead(browser, programs):
    delay_ms = 20  # each way between the relay and the service
    service = programs.service(0, "--rate", "100", "--clock-offset-ms", "3700")
    with DelayProxyProcess(service.port, delay_ms / 1000, delay_ms / 1000) as proxy:
        relay = programs.relay("--host", "127.0.0.1", "--port", proxy.port)
        seen, hud = ages(browser, relay)
    smallest = min(seen, key=lambda s: s[0])
    age, uncertainty, round_trip = smallest
    # The relay's round trip to the service is the proxy's two delays and a little.
    assert 2 * delay_ms <= round_trip < 2 * delay_ms + SLACK_MS, smallest
    # Half the relay's round trip and the stamp's 1 ms step, and the page's own (small) half round trip.
    assert round_trip / 2 + 1 <= uncertainty < round_trip / 2 + 1 + SLACK_MS, smallest
    assert delay_ms - uncertainty <= age <= delay_ms + uncertainty + SLACK_MS, smallest
    # Every reading: the newest frame of a 100 Hz stream has waited 10 ms at most besides.
    for reading in seen:
        assert delay_ms - reading[1] <= reading[0] <= delay_ms + reading[1] + SLACK_MS + 10 + 50, reading
    assert "round trip " in hud and " ms · age " in hud and " ± " in hud, hud


def test_an_age_on_loopback_to_a_service_on_our_clock(browser, programs):
    service = programs.service(0, "--rate", "100")
    relay = programs.relay("--host", "127.0.0.1", "--port", service.port)
    seen, hud = ages(browser, relay)
    for age, uncertainty, _ in seen:
        assert -uncertainty <= age <= uncertainty + SLACK_MS + 10 + 50, (age, uncertainty)
    assert statistics.median(s[0] for s in seen) > 0, seen
    assert max(s[1] for s in seen) < 10, "loopback both ways: a few ms of uncertainty at most"


def test_the_page_puts_both_clocks_on_the_relays(browser, rest):
    # A relay 5 s ahead of the page, its service 3.7 s behind it, frames stamped 30 ms before they
    # go: the page must add its own offset to the relay and the relay's to the service, each with
    # its sign, to read 30 ms; saying "estimating" until the relay's estimate is ready.
    from fake_relay import Clocks, FakeRelay
    from programs import RELAY
    clocks = Clocks(relay_ahead_ms=5000, service_ahead_ms=-3700, uncertainty_ms=3, frame_age_ms=30,
                    ready_after_s=2.0)
    folder = pathlib.Path(RELAY).resolve().parent.parent / "share" / "zumavo_ws_sdk" / "viewer"
    relay = FakeRelay(folder, 1, rest, clocks)
    try:
        page = browser.open(relay.url)
        hud = page.wait_for("window.viewer && viewer.state().performers.length === 1 &&"
                            " document.getElementById('hud').textContent.includes('age estimating') &&"
                            " document.getElementById('hud').textContent", 10, "the HUD estimating")
        assert page.evaluate("viewer.state().performers[0].age_ms") is None
        assert "round trip" not in hud, hud
        page.wait_for("viewer.state().performers[0].age_ms !== null", 10, "an age once the estimate is ready")
        seen = page.evaluate(SAMPLES)
        hud = page.evaluate("document.getElementById('hud').textContent")
        page.close()
    finally:
        relay.close()
    age, uncertainty, round_trip = min(seen, key=lambda s: s[0])
    assert round_trip == 2 * clocks.uncertainty_ms - 2
    # The relay's uncertainty and the page's own half round trip on loopback.
    assert clocks.uncertainty_ms <= uncertainty < clocks.uncertainty_ms + 10, (age, uncertainty)
    # The frame's stamp is rounded to the ms; the page reads a frame up to a sending period late.
    assert clocks.frame_age_ms - uncertainty - 1 <= age <= clocks.frame_age_ms + uncertainty + SLACK_MS, seen
    assert "round trip 4.0 ms" in hud and " ± " in hud, hud
