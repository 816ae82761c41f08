#!/usr/bin/python3
"""The Python client (clients/python) against a running vistarServer with the emulator
camera: every call, live frames as numpy arrays of the right shape and type, recordings,
refusals carried as VistarError, the example script run end to end, and the package
installed with pip into a virtual environment. Every answer the client receives is
checked against the API document (server/web/openapi.json).

    python_client_test.py SERVER_PROGRAM EMULATOR_PLUGIN SOURCE_DIR
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np
import websocket
from astropy.io import fits

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "clients", "python"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from api_document import AnswerChecker  # noqa: E402
from vistar_client import VistarClient, VistarError  # noqa: E402
from vistar_client.frames import frame_from_binary_message, frame_from_message  # noqa: E402
from vistar_test_server import TestServer  # noqa: E402

USER, PASSWORD = "observer", "night:sky"
WIDTH, HEIGHT = 256, 192  # the emulator's sensor in these tests
WAIT_S = 30.0
ARGS = []
API = AnswerChecker(SOURCE_DIR)


def checked(client):
    """`client`, its every answer checked against the API document."""
    client.session.hooks["response"].append(API.hook)
    return client


def wait_until(condition, what, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            raise AssertionError(f"never saw {what}")
        time.sleep(0.05)


class ClientTestCase(unittest.TestCase):
    """A server for the class; `sections` are its configuration beyond the defaults."""

    sections = {}

    @classmethod
    def setUpClass(cls):
        server_program, plugin, source_dir = ARGS
        cls.server = TestServer(server_program, plugin, source_dir, sections=cls.sections,
                                basic_auth=f"{USER}:{PASSWORD}").start()
        cls.client = checked(VistarClient(cls.server.url, USER, PASSWORD))

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.server.finish()

    def acquire(self):
        if not self.client.statistics()["acquiring"]:
            self.assertEqual(self.client.start_acquisition()["status"], "ok")

    def stop_acquiring(self):
        self.assertEqual(self.client.stop_acquisition()["status"], "ok")
        self.assertFalse(self.client.statistics()["acquiring"])


class RawFramesServer(ClientTestCase):
    """Raw frames over /image and /stream, ten times a second."""

    sections = {"web_interface": {"compression": "raw", "max_fps": 10},
                "streaming": {"enabled": True, "protocol": "websocket"}}

    def setUp(self):
        if not self.client.status()["connected"]:
            self.client.connect()

    def test_health_status_and_configuration(self):
        self.assertTrue(self.client.health())
        status = self.client.status()
        self.assertEqual(status["camera_name"], "emulator")
        self.assertTrue(status["connected"])
        config = self.client.config()
        self.assertNotIn(PASSWORD, str(config))
        self.assertEqual(self.client.recording_config()["directory"], self.server.recording_dir)
        self.assertIn("parameters", self.client.telemetry())
        self.assertIn("vistar_frames_captured_total", self.client.metrics())

    def test_refusals_carry_the_servers_message(self):
        def once(call, *client):
            with checked(VistarClient(*client, timeout=5)) as other:
                return call(other)

        cases = [
            ("wrong password", lambda: once(VistarClient.status, self.server.url, USER, "night"), "Unauthorized",
             401),
            ("no credentials", lambda: once(VistarClient.metrics, self.server.url), "Unauthorized", 401),
            ("unknown parameter", lambda: self.client.set_parameter("NoSuchParameter", 1), "NoSuchParameter", 200),
            ("text for a number", lambda: self.client.set_parameter("Width", "wide"), "Width", 200),
            ("no such parameter to read", lambda: self.client.get_parameter("NoSuchParameter"), "NoSuchParameter",
             None),
            ("nothing listens", lambda: once(VistarClient.status, "http://127.0.0.1:1"), "no answer", None),
        ]
        for name, call, words, status_code in cases:
            with self.subTest(name):
                with self.assertRaises(VistarError) as raised:
                    call()
                self.assertIn(words, str(raised.exception))
                self.assertEqual(raised.exception.status_code, status_code)

    def test_recording_refused_without_acquisition(self):
        if self.client.statistics()["acquiring"]:
            self.stop_acquiring()
        with self.assertRaises(VistarError) as raised:
            self.client.record(2)
        self.assertEqual(raised.exception.message, "Cannot record: acquisition not running")

    def test_connect_and_disconnect(self):
        self.assertFalse(self.client.disconnect()["connected"])
        self.assertFalse(self.client.status()["connected"])
        with self.assertRaises(VistarError) as raised:
            self.client.latest_frame()
        self.assertEqual(raised.exception.message, "Not connected")
        self.assertTrue(self.client.connect()["connected"])
        self.assertTrue(self.client.status()["connected"])

    def test_parameters_read_and_written(self):
        parameters = self.client.params()
        for name in ("ExposureTime", "Width", "Height", "PixelFormat", "Gain"):
            self.assertIn(name, parameters)
        self.assertEqual(self.client.get_parameter("Width"), WIDTH)
        cases = [("ExposureTime", 5000.0, 5000.0), ("Gain", 2, 2), ("Gain", 1.5, 1.5)]
        for name, value, expected in cases:
            with self.subTest(f"{name}={value}"):
                self.assertEqual(self.client.set_parameter(name, value)["status"], "ok")
                self.assertEqual(self.client.get_parameter(name), expected)

    def test_acquisition_and_statistics(self):
        self.acquire()
        wait_until(lambda: self.client.statistics().get("frames_total", 0) >= 3, "three captured frames")
        statistics = self.client.statistics()
        self.assertTrue(statistics["acquiring"])
        self.assertGreater(statistics["bytes_total"], 0)
        self.stop_acquiring()

    def frame_of_type(self, read_frame, datatype):
        """The first frame read with `datatype` (frames of the former format may come first)."""
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            frame = read_frame()
            if frame.datatype == datatype:
                return frame
            time.sleep(0.02)
        self.fail(f"no {datatype} frame")

    def test_polled_frames_as_arrays_of_each_pixel_format(self):
        cases = [("Mono8", "Byte", np.uint8), ("Mono16", "UInt16", np.uint16), ("Mono32", "UInt32", np.uint32),
                 ("Float", "Float", np.float32)]
        for pixel_format, datatype, dtype in cases:
            with self.subTest(pixel_format):
                if self.client.statistics()["acquiring"]:
                    self.stop_acquiring()
                self.client.set_parameter("PixelFormat", pixel_format)
                self.acquire()
                frame = self.frame_of_type(lambda: self.client.wait_for_frame(), datatype)
                self.assertTrue(frame.is_raw)
                self.assertEqual((frame.width, frame.height), (WIDTH, HEIGHT))
                pixels = frame.array
                self.assertEqual(pixels.shape, (HEIGHT, WIDTH))
                self.assertEqual(pixels.dtype, np.dtype(dtype))
                self.assertGreater(float(pixels.max()), float(pixels.min()))  # a scene, not a blank
                newer = self.client.wait_for_frame(since=frame.frame_id)
                self.assertGreater(newer.frame_id, frame.frame_id)
                unchanged = self.client.latest_frame(since=newer.frame_id)
                self.assertTrue(unchanged is None or unchanged.frame_id > newer.frame_id)
                with self.assertRaises(VistarError):
                    frame.jpeg  # noqa: B018 - a raw frame has no JPEG
        self.stop_acquiring()
        self.client.set_parameter("PixelFormat", "Mono16")

    def test_streamed_frames_as_arrays(self):
        self.acquire()
        with self.client.stream() as stream:
            frames = [stream.next_frame(timeout=WAIT_S) for _ in range(3)]
            self.assertTrue(stream.binary)  # the server offers the binary stream: the client takes it
        for frame in frames:
            self.assertEqual(frame.array.shape, (HEIGHT, WIDTH))
            self.assertEqual(frame.array.dtype, np.dtype(np.uint16))
        ids = [frame.frame_id for frame in frames]
        self.assertEqual(ids, sorted(set(ids)))

    def test_wait_for_frame_returns_a_frame_published_after_the_call(self):
        self.acquire()
        self.client.wait_for_frame()
        self.stop_acquiring()
        shown = self.client.latest_frame()  # the server keeps showing the run's last image
        self.assertIsNotNone(shown)
        try:  # no acquisition: at most a frame still on its way when it stopped
            self.assertNotEqual(self.client.wait_for_frame(timeout=0.5).frame_id, shown.frame_id)
        except VistarError as error:
            self.assertIn("No new live image", error.message)
        before_start = self.client.latest_frame()
        self.acquire()  # the previous run's last image is still the one shown at first
        fresh = self.client.wait_for_frame()
        self.assertGreater(fresh.frame_id, before_start.frame_id)  # the emulator's ids only grow
        self.assertGreaterEqual(self.client.wait_for_frame(since=before_start.frame_id).frame_id, fresh.frame_id)

    def test_stream_messages_match_the_api_document(self):
        self.acquire()
        url = self.client._stream_url()
        for query in ("", "?format=binary"):
            with self.subTest(query or "text"):
                socket = websocket.create_connection(url + query, header=self.client._auth_header(), timeout=WAIT_S)
                try:
                    messages = [socket.recv() for _ in range(2)]
                finally:
                    socket.close()
                self.assertEqual([isinstance(message, bytes) for message in messages], [bool(query)] * 2)
                for message in messages:
                    if isinstance(message, bytes):
                        length = int.from_bytes(message[:4], "little")
                        API.check_stream_message(message[4:4 + length].decode(), binary=True)
                    else:
                        API.check_stream_message(message)

    def test_every_route_answers_as_the_api_document_says(self):
        """The routes the client does not call, through its checked session: each answer
        (successes and refusals) must match the document."""
        self.acquire()
        [cube] = self.client.record(2, timeout=WAIT_S * 2, format="fits:cube", cube_timestamp_table=True,
                                    file_id="documented")
        name = os.path.basename(cube)
        http = self.client.session
        url = self.server.url

        def post(path, body=None):
            answer = http.post(url + path, json=body, timeout=WAIT_S)
            self.assertEqual(answer.status_code, 200, path)
            return answer.json()

        checked_before = API.checked
        cases = [
            ("/recording/storage", None, "files"), ("/recording/storage", {"dir": "."}, "files"),
            ("/recording/info", {"file": name}, "hdus"), ("/recording/header", {"file": name}, "hdus"),
            ("/recording/header", {"file": name, "hdu": 1}, "hdus"),
            ("/recording/timestamps", {"file": name}, "rows"),
            ("/recording/image", {"file": name, "hdu": 1, "frame": 1}, "image"),
            ("/recording/mkdir", {"path": "documented/sub"}, "message"),
            ("/recording/move", {"files": [name], "dest": "documented"}, "moved"),
            ("/recording/timestamps", {"file": "documented/" + name}, "columns"),
            ("/recording/delete", {"file": "documented/" + name}, "message"),
            ("/recording/info", {"file": "missing.fits"}, "message"),
            ("/recording/delete", {"file": "../outside.fits"}, "message"),
            ("/params/native", None, "available"), ("/reset_roi", None, "reset_count"),
            ("/reset", {"names": ["AcquisitionFrameRate"]}, "status"),
        ]
        for path, body, member in cases:
            with self.subTest(f"{path} {body}"):
                self.assertIn(member, post(path, body))
        for path in ("/", "/web/start.js", "/logo.png", "/openapi.json", "/health", "/params/native/content",
                     "/no/such/route"):
            with self.subTest(path):
                self.assertIn(http.get(url + path, timeout=WAIT_S).status_code, (200, 404))
        self.assertGreaterEqual(API.checked - checked_before, len(cases) + 2)

    def test_installs_with_pip_and_runs_from_anywhere(self):
        """pip install clients/python in a virtual environment (Debian's numpy, requests,
        websocket-client and pip itself through --system-site-packages: nothing is fetched,
        and no pip is copied into the environment), then the package used from another
        folder."""
        work = tempfile.mkdtemp(prefix="vistar-venv-")
        try:
            source = os.path.join(work, "source")  # a copy: the build leaves files in its source
            shutil.copytree(os.path.join(SOURCE_DIR, "clients", "python"), source)
            venv = os.path.join(work, "venv")
            subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", venv], check=True, timeout=120)
            python = os.path.join(venv, "bin", "python")
            install = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--no-build-isolation",
                                      source], capture_output=True, text=True, timeout=240)
            self.assertEqual(install.returncode, 0, install.stdout + install.stderr)
            shutil.rmtree(source)
            script = ("import json, sys, vistar_client\n"
                      "from vistar_client import VistarClient\n"
                      "with VistarClient(sys.argv[1], sys.argv[2], sys.argv[3]) as camera:\n"
                      "    camera.start_acquisition()\n"
                      "    frame = camera.wait_for_frame()\n"
                      "    print(json.dumps({'module': vistar_client.__file__, 'shape': list(frame.array.shape)}))\n")
            run = subprocess.run([python, "-c", script, self.server.url, USER, PASSWORD], cwd=work,
                                 capture_output=True, text=True, timeout=120,
                                 env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            result = json.loads(run.stdout)
            self.assertTrue(result["module"].startswith(venv + os.sep), result["module"])
            self.assertEqual(result["shape"], [HEIGHT, WIDTH])
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_record_frames_and_list_the_files(self):
        self.acquire()
        cases = [("fits:cube", 1, (4, HEIGHT, WIDTH)), ("fits", 4, (HEIGHT, WIDTH))]
        for layout, file_count, shape in cases:
            with self.subTest(layout):
                files = self.client.record(4, timeout=WAIT_S * 2, format=layout, file_id="test")
                self.assertEqual(len(files), file_count)
                self.assertEqual(self.client.recording_files(), files)
                status = self.client.recording_status()
                self.assertEqual((status["recording"], status["frames_done"]), (False, 4))
                for path in files:
                    self.assertTrue(path.startswith(self.server.recording_dir + os.sep), path)
                    with fits.open(path) as hdus:
                        self.assertEqual(hdus[0].data.shape, shape)

    def test_recording_started_and_stopped(self):
        self.acquire()
        started = self.client.start_recording(nb_of_frames=0, format="fits:cube", file_id="unbounded")
        self.assertEqual(started["message"], "Recording started")
        wait_until(lambda: self.client.recording_status()["frames_done"] >= 2, "two recorded frames")
        self.assertTrue(self.client.recording_status()["recording"])
        stopped = self.client.stop_recording()
        self.assertEqual(stopped["message"], "Recording stopped")
        self.assertFalse(self.client.recording_status()["recording"])
        [path] = self.client.recording_files()
        with fits.open(path) as hdus:
            self.assertGreaterEqual(hdus[0].data.shape[0], 2)

    def test_example_records_ten_frames_and_opens_them(self):
        self.acquire()
        example = os.path.join(SOURCE_DIR, "clients", "python", "examples", "record_ten_frames.py")
        for layout in ("fits:cube", "fits:mef"):
            with self.subTest(layout):
                run = subprocess.run([sys.executable, example, "--url", self.server.url, "--user", USER,
                                      "--password", PASSWORD, "--format", layout],
                                     capture_output=True, text=True, timeout=180)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertIn("10 frame(s)", run.stdout)
        # The example leaves a running acquisition running.
        self.assertTrue(self.client.statistics()["acquiring"])


class JpegPollingServer(ClientTestCase):
    """JPEG previews by polling only: no /stream."""

    sections = {"web_interface": {"compression": "jpeg", "max_image_width": 128, "max_image_height": 96},
                "streaming": {"enabled": False}}

    def test_jpeg_previews_come_as_bytes(self):
        self.acquire()
        frame = self.client.wait_for_frame()
        self.assertEqual(frame.encoding, "jpeg")
        self.assertEqual((frame.width, frame.height), (128, 96))
        self.assertEqual(frame.datatype, "UInt16")  # the camera's type, though the preview is 8-bit
        self.assertTrue(frame.jpeg.startswith(b"\xff\xd8") and frame.jpeg.endswith(b"\xff\xd9"))
        with self.assertRaises(VistarError) as raised:
            frame.array  # noqa: B018 - a preview has no raw pixels
        self.assertIn("compression", str(raised.exception))

    def test_stream_refused_when_not_served(self):
        with self.assertRaises(VistarError) as raised:
            self.client.stream()
        self.assertEqual(raised.exception.status_code, 404)

    def test_example_starts_and_stops_acquisition_itself(self):
        if self.client.statistics()["acquiring"]:
            self.stop_acquiring()
        example = os.path.join(SOURCE_DIR, "clients", "python", "examples", "record_ten_frames.py")
        run = subprocess.run([sys.executable, example, "--url", self.server.url, "--user", USER, "--password",
                              PASSWORD, "--format", "fits"], capture_output=True, text=True, timeout=180)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(run.stdout.count(" HDU 0: (192, 256)"), 10)
        self.assertIn("10 file(s), 10 frame(s)", run.stdout)
        self.assertFalse(self.client.statistics()["acquiring"])


class BinaryStreamMessages(unittest.TestCase):
    """The binary /stream message: a 4-byte little-endian length, the JSON header, the image."""

    HEADER = {"status": "ok", "width": 3, "height": 2, "frame_id": 7, "datatype": "UInt16", "encoding": "raw",
              "bytes_per_pixel": 2, "frame_width": 3, "frame_height": 2, "stretch": "minmax"}
    PIXELS = np.arange(6, dtype="<u2").reshape(2, 3)

    @staticmethod
    def message(header, image, length=None):
        text = json.dumps(header).encode()
        return (len(text) if length is None else length).to_bytes(4, "little") + text + image

    def test_frame_read_from_a_binary_message(self):
        frame = frame_from_binary_message(self.message(self.HEADER, self.PIXELS.tobytes()))
        self.assertEqual((frame.frame_id, frame.width, frame.height, frame.encoding), (7, 3, 2, "raw"))
        np.testing.assert_array_equal(frame.array, self.PIXELS)

    def test_text_and_binary_messages_give_the_same_frame(self):
        """A server that sends only text messages (no binary stream) is read as well."""
        text = json.dumps(dict(self.HEADER, image=base64.b64encode(self.PIXELS.tobytes()).decode()))
        from_text = frame_from_message(text)
        from_binary = frame_from_binary_message(self.message(self.HEADER, self.PIXELS.tobytes()))
        self.assertEqual(from_text, from_binary)

    def test_broken_messages_are_refused(self):
        cases = [
            ("shorter than the length", b"\x01\x00", "2 bytes"),
            ("a header longer than the message", self.message(self.HEADER, b"", length=10000), "10000-byte header"),
            ("a header that is not JSON", b"\x03\x00\x00\x00{x}", "Not a live image header"),
            ("an error", self.message({"status": "error", "message": "Not connected"}, b""), "Not connected"),
            ("a header without the frame's members", self.message({"status": "ok"}, b""), "Not a live image"),
        ]
        for name, message, words in cases:
            with self.subTest(name):
                with self.assertRaises(VistarError) as raised:
                    frame_from_binary_message(message)
                self.assertIn(words, raised.exception.message)


if __name__ == "__main__":
    ARGS[:] = sys.argv[1:4]
    if len(ARGS) != 3:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
