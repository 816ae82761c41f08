"""The HTTP/JSON and WebSocket client of a Vistar camera server."""
import base64
import time

import requests
import websocket

from .errors import VistarError
from .frames import frame_from_answer, frame_from_binary_message, frame_from_message


class VistarClient:
    """One Vistar server, reached at `url` ("http://host:port"), with HTTP Basic
    credentials when the server asks for them. Every call raises VistarError with the
    server's message when the server refuses or fails a request. Use it as a context
    manager, or call close() when done."""

    def __init__(self, url="http://127.0.0.1:8080", username=None, password=None, timeout=30.0):
        self.url = url.rstrip("/")
        self.timeout = timeout
        self._credentials = (username, password) if username is not None else None
        # The requests.Session of every HTTP call: proxies, TLS settings or response hooks
        # may be set on it.
        self.session = requests.Session()
        if self._credentials is not None:
            self.session.auth = self._credentials

    def close(self):
        self.session.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- requests -------------------------------------------------------------------

    def _request(self, method, path, body=None):
        try:
            answer = self.session.request(method, self.url + path, json=body, timeout=self.timeout)
        except requests.RequestException as error:
            raise VistarError(f"{method} {path}: no answer from {self.url}: {error}") from error
        return answer

    def _json(self, method, path, body=None):
        """The JSON answer of a request; VistarError for a refusal, a failure or an
        answer with "status":"error"."""
        answer = self._request(method, path, body)
        try:
            decoded = answer.json()
        except ValueError:
            decoded = None
        if answer.status_code != 200:
            raise VistarError(self._message(decoded, answer.text or answer.reason), answer.status_code, decoded)
        if not isinstance(decoded, dict):
            raise VistarError(f"{method} {path}: the answer is not a JSON object", answer.status_code, decoded)
        if decoded.get("status") == "error" or ("error" in decoded and "status" not in decoded):
            raise VistarError(self._message(decoded, "Unknown error"), answer.status_code, decoded)
        return decoded

    @staticmethod
    def _message(decoded, fallback):
        if isinstance(decoded, dict):
            for key in ("message", "error"):
                if isinstance(decoded.get(key), str):
                    return decoded[key]
        return fallback

    def _get(self, path):
        return self._json("GET", path)

    def _post(self, path, body=None):
        return self._json("POST", path, body)

    # -- connection and acquisition ---------------------------------------------------

    def health(self):
        """True when the server answers its health check."""
        return self._get("/health").get("status") == "ok"

    def status(self):
        """Camera name, protocol, connection and acquisition state, streaming settings."""
        return self._get("/status")

    def connect(self):
        """Connects the camera (and writes the configured set_values)."""
        return self._post("/connect")

    def disconnect(self):
        return self._post("/disconnect")

    def start_acquisition(self):
        return self._post("/acquisition/start")

    def stop_acquisition(self):
        return self._post("/acquisition/stop")

    def statistics(self):
        """The capture statistics of the current (or last) run."""
        return self._get("/statistics/current")

    def config(self):
        """The server's effective configuration (without secrets)."""
        return self._get("/config")

    # -- parameters -------------------------------------------------------------------

    def params(self):
        """Every camera parameter: {name: {"value": .., "type": .., ...}}."""
        return self._get("/params")

    def get_parameter(self, name):
        """The current value of one parameter."""
        parameters = self.params()
        if name not in parameters:
            raise VistarError(f"No parameter {name!r}")
        return parameters[name].get("value")

    def set_parameter(self, name, value):
        """Writes one parameter. A bool, an int, a float or a text; the server reads it
        as /set does (a whole number is an int, another number a double)."""
        if isinstance(value, bool):
            text = "true" if value else "false"
        else:
            text = str(value)
        return self._post("/set", {"name": name, "value": text})

    def telemetry(self):
        return self._get("/telemetry/current")

    def metrics(self):
        """The /metrics text (Prometheus text format)."""
        answer = self._request("GET", "/metrics")
        if answer.status_code != 200:
            raise VistarError(answer.text or answer.reason, answer.status_code)
        return answer.text

    # -- live frames ------------------------------------------------------------------

    def latest_frame(self, since=None):
        """The latest live-view image as a LiveFrame, by polling /image; None when the
        server has none yet, or (with `since`, a frame id) when none newer than it."""
        path = "/image" if since is None else f"/image?since={int(since)}"
        answer = self._get(path)
        if answer.get("changed") is False or "image" not in answer:
            return None
        return frame_from_answer(answer)

    def wait_for_frame(self, since=None, timeout=30.0, poll_interval=0.05):
        """Polls /image until the server publishes a frame after this call, and returns
        it: never the image the server showed when called (after a new
        /acquisition/start, that is the previous run's last frame). With `since`, a frame
        id, the first frame other than that one, which may be the one shown now.
        VistarError after `timeout` seconds without one."""
        if since is None:
            shown = self.latest_frame()
            since = None if shown is None else shown.frame_id
        deadline = time.monotonic() + timeout
        while True:
            frame = self.latest_frame(since)
            if frame is not None:
                return frame
            if time.monotonic() >= deadline:
                raise VistarError(f"No new live image within {timeout} s")
            time.sleep(poll_interval)

    def stream(self, timeout=None):
        """A FrameStream on the server's /stream WebSocket (when the server streams). It
        asks for the binary stream (the image's bytes as they are, no base64) and reads
        text messages as well, from a server that sends only those."""
        return FrameStream(self._stream_url() + "?format=binary", self._auth_header(),
                           self.timeout if timeout is None else timeout)

    def _stream_url(self):
        if self.url.startswith("https://"):
            return "wss://" + self.url[len("https://"):] + "/stream"
        if self.url.startswith("http://"):
            return "ws://" + self.url[len("http://"):] + "/stream"
        raise VistarError(f"Not an http(s) URL: {self.url}")

    def _auth_header(self):
        if self._credentials is None:
            return []
        token = base64.b64encode(f"{self._credentials[0]}:{self._credentials[1]}".encode()).decode()
        return ["Authorization: Basic " + token]

    # -- recording --------------------------------------------------------------------

    def recording_config(self):
        return self._get("/recording/config")

    def start_recording(self, **fields):
        """Starts a session; `fields` are those of /recording/start (format, file_id,
        nb_of_frames, period, max_size, directory, ...), the rest from the configuration."""
        return self._post("/recording/start", fields)

    def stop_recording(self):
        return self._post("/recording/stop")

    def recording_status(self):
        return self._get("/recording/status")

    def recording_files(self):
        """The files of the session being recorded, else of the last one (paths on the
        server's machine)."""
        files = self._get("/recording/files").get("files")
        if not isinstance(files, list):
            raise VistarError("/recording/files gave no file list")
        return files

    def record(self, nb_of_frames, timeout=None, poll_interval=0.1, **fields):
        """Records `nb_of_frames` frames (acquisition must run), waits until the session
        has ended and its files are complete, and returns the files' paths. Raises
        VistarError when the session ends with fewer frames or with write errors, or
        when it has not ended after `timeout` seconds (None: no limit)."""
        if nb_of_frames < 1:
            raise VistarError("nb_of_frames must be at least 1")
        self.start_recording(nb_of_frames=int(nb_of_frames), **fields)
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            progress = self.recording_status()
            if not progress.get("recording"):
                break
            if deadline is not None and time.monotonic() >= deadline:
                self.stop_recording()
                raise VistarError(f"Recording did not end within {timeout} s", answer=progress)
            time.sleep(poll_interval)
        done = progress.get("frames_done", 0)
        if done < nb_of_frames:
            raise VistarError(f"Recording ended after {done} of {nb_of_frames} frames", answer=progress)
        if progress.get("write_errors", 0):
            raise VistarError(f"Recording had {progress['write_errors']} write errors", answer=progress)
        return self.recording_files()


class FrameStream:
    """Live frames as the server publishes them, over the /stream WebSocket, in text or
    binary messages. Iterate over it, or call next_frame(); close() (or a with block)
    ends it. A client that reads slowly receives only the newest frames."""

    def __init__(self, url, header, timeout):
        self.binary = None  # True once a binary message came, False once a text message came
        try:
            self._socket = websocket.create_connection(url, header=header, timeout=timeout)
        except websocket.WebSocketBadStatusException as error:
            raise VistarError(f"/stream refused: {error}", getattr(error, "status_code", None)) from error
        except (OSError, websocket.WebSocketException) as error:
            raise VistarError(f"/stream: no connection to {url}: {error}") from error

    def next_frame(self, timeout=None):
        """The next frame (waits at most `timeout` seconds when given)."""
        if timeout is not None:
            self._socket.settimeout(timeout)
        try:
            message = self._socket.recv()  # str for a text message, bytes for a binary one
        except websocket.WebSocketTimeoutException as error:
            raise VistarError("No live image in time on /stream") from error
        except (OSError, websocket.WebSocketException) as error:
            raise VistarError(f"/stream ended: {error}") from error
        if not message:
            raise VistarError("/stream closed by the server")
        self.binary = isinstance(message, bytes)
        if self.binary:
            return frame_from_binary_message(message)
        return frame_from_message(message)

    def __iter__(self):
        while True:
            yield self.next_frame()

    def close(self):
        self._socket.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
