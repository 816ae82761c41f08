#!/usr/bin/python3
"""/metrics of a running vistarServer with the emulator camera, read as a monitoring
system would: over HTTP with basic authentication, parsed by prometheus_client's parser.
Every answer is checked against the API document (server/web/openapi.json).

    metrics_endpoint_test.py SERVER_PROGRAM EMULATOR_PLUGIN SOURCE_DIR
"""
import math
import os
import sys
import time
import unittest

import requests
import websocket
from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from api_document import AnswerChecker  # noqa: E402
from vistar_test_server import TestServer  # noqa: E402

CREDENTIALS = "monitor:pa:ss\"word"  # the password holds a colon and a quote
CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8"
WAIT_S = 30.0

# Every family: its type and the label sets of its samples (a summary's quantiles aside).
FAMILIES = {
    "vistar_frames_captured_total": ("counter", [{}]),
    "vistar_frames_dropped_total": ("counter", [{"stage": "capture"}, {"stage": "recording"}]),
    "vistar_frames_published_total": ("counter", [{}]),
    "vistar_frames_recorded_total": ("counter", [{}]),
    "vistar_bytes_captured_total": ("counter", [{}]),
    "vistar_camera_connected": ("gauge", [{}]),
    "vistar_acquiring": ("gauge", [{}]),
    "vistar_recording": ("gauge", [{}]),
    "vistar_stream_clients": ("gauge", [{}]),
    "vistar_http_requests_total": ("counter", None),  # one sample per status code answered
    "vistar_capture_latency_seconds": ("summary", None),
    "vistar_publish_encode_seconds": ("summary", None),
}
QUANTILES = {"0.5", "0.9", "0.99"}

ARGS = []


def family_key(name, kind):
    """The name prometheus_client gives a family: a counter's without its _total."""
    return name[: -len("_total")] if kind == "counter" and name.endswith("_total") else name


class Scrape:
    """One parsed /metrics answer."""

    def __init__(self, text):
        self.text = text
        self.families = {family.name: family for family in text_string_to_metric_families(text)}

    def value(self, sample_name, **labels):
        matches = [sample.value for family in self.families.values() for sample in family.samples
                   if sample.name == sample_name and sample.labels == labels]
        if len(matches) != 1:
            raise AssertionError(f"{len(matches)} samples {sample_name}{labels}")
        return matches[0]

    def http(self, code):
        """Answers counted with `code` (0 before the first)."""
        family = self.families["vistar_http_requests"]
        for sample in family.samples:
            if sample.labels == {"code": str(code)}:
                return sample.value
        return 0


class MetricsEndpointTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        server_program, plugin, source_dir = ARGS
        cls.server = TestServer(server_program, plugin, source_dir, basic_auth=CREDENTIALS).start()
        cls.session = requests.Session()
        cls.session.auth = tuple(CREDENTIALS.split(":", 1))
        # Every answer of the session checked against the API document.
        cls.session.hooks["response"].append(AnswerChecker(source_dir).hook)
        answer = cls.session.post(cls.server.url + "/acquisition/start", timeout=30).json()
        if answer.get("status") != "ok":
            raise RuntimeError(f"acquisition did not start: {answer}")

    @classmethod
    def tearDownClass(cls):
        cls.session.post(cls.server.url + "/acquisition/stop", timeout=30)
        cls.server.finish()

    def scrape(self):
        answer = self.session.get(self.server.url + "/metrics", timeout=30)
        self.assertEqual(answer.status_code, 200, answer.text)
        self.assertEqual(answer.headers["Content-Type"], CONTENT_TYPE)
        return Scrape(answer.text)

    def wait_for(self, condition, what):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            scrape = self.scrape()
            if condition(scrape):
                return scrape
            time.sleep(0.1)
        self.fail(f"never saw {what}")

    def test_refused_without_valid_credentials(self):
        cases = [("no credentials", None), ("wrong password", ("monitor", "pa:ss")),
                 ("wrong user", ("nobody", "pa:ss\"word"))]
        for name, auth in cases:
            with self.subTest(name):
                answer = requests.get(self.server.url + "/metrics", auth=auth, timeout=30)
                self.assertEqual(answer.status_code, 401)
                self.assertEqual(answer.headers.get("WWW-Authenticate"), 'Basic realm="Vistar"')
                self.assertNotIn("vistar_", answer.text)

    def test_families_types_and_labels(self):
        scrape = self.scrape()
        expected_keys = {family_key(name, kind) for name, (kind, _) in FAMILIES.items()}
        self.assertEqual(set(scrape.families), expected_keys)
        for name, (kind, label_sets) in FAMILIES.items():
            with self.subTest(name):
                family = scrape.families[family_key(name, kind)]
                self.assertEqual(family.type, kind)
                self.assertTrue(family.documentation.strip(), "no help text")
                if label_sets is not None:
                    self.assertEqual([s.name for s in family.samples], [name] * len(label_sets))
                    self.assertEqual([s.labels for s in family.samples], label_sets)
                if kind == "summary":
                    self.assertEqual({s.labels.get("quantile") for s in family.samples if s.name == name}, QUANTILES)
                    self.assertEqual(sorted(s.name for s in family.samples if s.name != name),
                                     [name + "_count", name + "_sum"])

    def test_help_and_type_lines_precede_every_family(self):
        lines = self.scrape().text.splitlines()
        typed = [line.split()[2] for line in lines if line.startswith("# TYPE ")]
        helped = [line.split()[2] for line in lines if line.startswith("# HELP ")]
        self.assertEqual(typed, list(FAMILIES))
        self.assertEqual(helped, list(FAMILIES))
        for i, line in enumerate(lines):
            if line.startswith("# TYPE "):
                self.assertTrue(lines[i - 1].startswith("# HELP " + line.split()[2] + " "), lines[i - 1])

    def test_captured_frames_increase_while_acquiring(self):
        first = self.wait_for(lambda s: s.value("vistar_frames_captured_total") >= 1, "a captured frame")
        frames = first.value("vistar_frames_captured_total")
        later = self.wait_for(lambda s: s.value("vistar_frames_captured_total") > frames and not math.isnan(
            s.value("vistar_capture_latency_seconds", quantile="0.5")), "more captured frames")
        self.assertGreater(later.value("vistar_bytes_captured_total"), first.value("vistar_bytes_captured_total"))
        self.assertEqual(later.value("vistar_acquiring"), 1)
        self.assertEqual(later.value("vistar_camera_connected"), 1)
        # Every captured frame has a latency; the quantiles come from the statistics window.
        self.assertEqual(later.value("vistar_capture_latency_seconds_count"),
                         later.value("vistar_frames_captured_total"))
        for quantile in sorted(QUANTILES):
            latency = later.value("vistar_capture_latency_seconds", quantile=quantile)
            self.assertFalse(math.isnan(latency))
            self.assertGreaterEqual(latency, 0)
        self.assertGreaterEqual(later.value("vistar_capture_latency_seconds", quantile="0.99"),
                                later.value("vistar_capture_latency_seconds", quantile="0.5"))

    def test_published_frames_and_encode_time(self):
        # The window starts empty with each capture (NaN quantiles); the totals go on.
        scrape = self.wait_for(lambda s: s.value("vistar_frames_published_total") >= 2 and not math.isnan(
            s.value("vistar_publish_encode_seconds", quantile="0.5")), "published frames in the window")
        self.assertEqual(scrape.value("vistar_publish_encode_seconds_count"),
                         scrape.value("vistar_frames_published_total"))
        self.assertGreater(scrape.value("vistar_publish_encode_seconds_sum"), 0)
        quantiles = [scrape.value("vistar_publish_encode_seconds", quantile=q) for q in ("0.5", "0.9", "0.99")]
        self.assertEqual(quantiles, sorted(quantiles))
        self.assertGreater(quantiles[0], 0)

    def test_answers_counted_by_status_code(self):
        before = self.scrape()
        self.assertEqual(self.session.get(self.server.url + "/no/such/path", timeout=30).status_code, 404)
        self.assertEqual(requests.get(self.server.url + "/status", timeout=30).status_code, 401)
        self.assertEqual(self.session.get(self.server.url + "/health", timeout=30).status_code, 200)
        after = self.scrape()
        # The first scrape's own answer and /health are the two 200s in between.
        self.assertEqual(after.http(200) - before.http(200), 2)
        self.assertEqual(after.http(404) - before.http(404), 1)
        self.assertEqual(after.http(401) - before.http(401), 1)

    def test_stream_clients_and_upgrades(self):
        before = self.scrape()
        self.assertEqual(before.value("vistar_stream_clients"), 0)
        address = self.server.url.replace("http://", "ws://") + "/stream"
        client = websocket.create_connection(address, header=self.server.auth_headers(), timeout=30)
        try:
            message = client.recv()  # a live image: the client has joined the stream
            AnswerChecker(self.server.source_dir).check_stream_message(message)
            joined = self.wait_for(lambda s: s.value("vistar_stream_clients") == 1, "one stream client")
            self.assertEqual(joined.http(101) - before.http(101), 1)
        finally:
            client.close()
        self.wait_for(lambda s: s.value("vistar_stream_clients") == 0, "the stream client gone")

    def test_recorded_frames_counted(self):
        before = self.scrape().value("vistar_frames_recorded_total")
        answer = self.session.post(self.server.url + "/recording/start", json={"nb_of_frames": 3}, timeout=30).json()
        self.assertEqual(answer["status"], "ok", answer)
        deadline = time.monotonic() + WAIT_S
        while self.session.get(self.server.url + "/recording/status", timeout=30).json()["recording"]:
            self.assertLess(time.monotonic(), deadline, "the session did not end")
            time.sleep(0.1)
        after = self.scrape()
        self.assertEqual(after.value("vistar_frames_recorded_total") - before, 3)
        self.assertEqual(after.value("vistar_recording"), 0)

    def test_counters_not_reset_by_a_new_capture(self):
        scrape = self.wait_for(lambda s: s.value("vistar_frames_captured_total") >= 2, "captured frames")
        frames = scrape.value("vistar_frames_captured_total")
        self.assertEqual(self.session.post(self.server.url + "/acquisition/stop", timeout=30).json()["status"], "ok")
        self.assertEqual(self.scrape().value("vistar_acquiring"), 0)
        self.assertEqual(self.session.post(self.server.url + "/acquisition/start", timeout=30).json()["status"], "ok")
        # The statistics of the new run start again from zero; the counter goes on.
        statistics = self.session.get(self.server.url + "/statistics/current", timeout=30).json()
        restarted = self.scrape()
        self.assertGreaterEqual(restarted.value("vistar_frames_captured_total"), frames)
        self.assertLess(statistics.get("frames_total", 0), restarted.value("vistar_frames_captured_total"))


if __name__ == "__main__":
    ARGS[:] = sys.argv[1:4]
    if len(ARGS) != 3:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
