#!/usr/bin/python3
"""The whole server on Aravis's fake GigE Vision camera, started by the test on the
loopback interface: connect, the camera's parameters, a region and pixel format set,
frames acquired and shown raw, a cube recorded and read back with astropy, then the
camera killed during acquisition (the server lives on, says why capture ended, stops
promptly), started again, reconnected and acquiring.

    fake_gige_server_test.py SERVER_PROGRAM ARAVIS_PLUGIN SOURCE_DIR
"""
import base64
import os
import sys
import tempfile
import time
import unittest

import numpy as np
import requests
from astropy.io import fits

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from vistar_test_server import TestServer  # noqa: E402
from fake_gige_camera import FakeGigECamera, unique_serial  # noqa: E402

WAIT_S = 30.0
TIMEOUT_S = 5  # vistar.timeout of the server under test
ARGS = []


def wait_until(condition, what, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"never saw {what}")
        time.sleep(0.05)


class AravisTestServer(TestServer):
    """The server on the Aravis plug-in with the fake camera at 127.0.0.1."""

    def config(self, port):
        return {
            "vistar": {"camera_name": "fake-gige", "uri": "aravis://127.0.0.1", "timeout": TIMEOUT_S},
            "adapter": {"library": self.plugin, "auto_connect": True, "properties": {"stream_buffers": 8}},
            "http_server": {"host": "127.0.0.1", "port": port},
            "web_interface": {"max_fps": 5, "compression": "raw"},
            "streaming": {"enabled": True, "protocol": "websocket"},
            "recording": {"directory": self.recording_dir},
            "telemetry": {"enabled": False},
            "logging": {"level": "INFO"},
        }


class FakeGigEServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        server_program, plugin, source_dir = ARGS
        cls.work = tempfile.mkdtemp(prefix="vistar-aravis-")
        cls.serial = unique_serial("VT")
        cls.camera = FakeGigECamera(cls.serial, os.path.join(cls.work, "camera.log")).start()
        try:
            cls.server = AravisTestServer(server_program, plugin, source_dir).start()
        except Exception:
            cls.camera.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.finish()
        finally:
            cls.camera.stop()

    def call(self, path, body=None):
        url = self.server.url + path
        answer = requests.post(url, json=body, timeout=3 * TIMEOUT_S) if body is not None \
            else requests.get(url, timeout=3 * TIMEOUT_S)
        self.assertEqual(answer.status_code, 200, f"{path}: {answer.text}")
        return answer.json()

    def ok(self, path, body=None):
        answer = self.call(path, body)
        self.assertEqual(answer.get("status"), "ok", f"{path}: {answer}")
        return answer

    def frames_total(self):
        return self.call("/statistics/current").get("frames_total", 0)

    def acquire_some(self, count=5):
        self.ok("/acquisition/start")
        wait_until(lambda: self.frames_total() >= count, f"{count} frames")

    def test_camera_through_the_whole_server(self):
        status = self.call("/status")
        self.assertTrue(status["connected"], status)
        self.assertEqual(status["protocol"], "GigEVision")

        params = self.call("/params")
        by_name = params.get("parameters", params)
        for name in ("Width", "Height", "PixelFormat", "ExposureTime", "ExposureTimeAbs", "Gain",
                     "AcquisitionFrameRate", "DeviceID"):
            self.assertIn(name, str(by_name), name)
        self.assertIn(self.serial, str(by_name), "the server talks to this test's own camera")
        native = requests.get(self.server.url + "/params/native/content", timeout=10)
        self.assertEqual(native.status_code, 200)
        self.assertIn("<RegisterDescription", native.text)

        for name, value in (("Width", 320), ("Height", 240), ("PixelFormat", "Mono16"),
                            ("AcquisitionFrameRate", 50)):
            self.ok("/set", {"name": name, "value": value})
        refused = self.call("/set", {"name": "Width", "value": 100000})
        self.assertNotEqual(refused.get("status"), "ok")
        self.assertIn("Width", refused.get("message", ""), refused)

        self.acquire_some()
        image = wait_until(lambda: (lambda a: a if a.get("status") == "ok" else None)(self.call("/image")),
                           "a live image")
        self.assertEqual((image["width"], image["height"], image["datatype"], image["encoding"]),
                         (320, 240, "UInt16", "raw"), {k: v for k, v in image.items() if k != "image"})
        self.assertEqual(len(base64.b64decode(image["image"])), 320 * 240 * 2)

        self.ok("/recording/start", {"format": "fits:cube", "nb_of_frames": 5})
        wait_until(lambda: self.call("/recording/status")["frames_done"] >= 5
                   and not self.call("/recording/status")["recording"], "the recording to finish")
        files = self.call("/recording/files")["files"]
        self.assertEqual(len(files), 1, files)
        with fits.open(files[0], uint=True) as hdus:
            data = hdus[0].data
            self.assertEqual(data.shape, (5, 240, 320))
            self.assertEqual(data.dtype.kind, "u")
            self.assertEqual(data.dtype.itemsize, 2)
            self.assertGreater(int(data.max()), 0, "the fake camera draws a pattern")

        # The camera vanishes during acquisition.
        self.camera.kill()
        stats = wait_until(lambda: (lambda s: s if s.get("capture_error") else None)(self.call("/statistics/current")),
                           "the capture error", timeout=6 * TIMEOUT_S)
        self.assertIn("Aravis", stats["capture_error"])
        self.assertIn("capture_error", self.call("/status"))
        self.assertEqual(requests.get(self.server.url + "/health", timeout=5).status_code, 200)
        started = time.monotonic()
        self.call("/acquisition/stop")
        self.assertLess(time.monotonic() - started, 2 * TIMEOUT_S, "the stop is prompt")

        # It comes back: disconnect, connect, acquire.
        self.camera.start()
        self.call("/disconnect")
        self.assertFalse(self.call("/status")["connected"])
        self.ok("/connect")
        self.assertTrue(self.call("/status")["connected"])
        before = self.frames_total()
        self.ok("/acquisition/start")
        wait_until(lambda: self.frames_total() >= before + 5, "frames after reconnecting")
        self.assertNotIn("capture_error", self.call("/status"))
        self.ok("/acquisition/stop")


if __name__ == "__main__":
    ARGS[:] = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
