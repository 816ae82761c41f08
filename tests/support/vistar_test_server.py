"""Runs vistarServer with the emulator camera on a free loopback port, for the Python
end-to-end tests (Debian's /usr/bin/python3 with python3-requests).

The configuration is written as JSON, which YAML reads as it is: the default emulator
configuration included, then the test's own sections on top.
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import requests

START_ATTEMPTS = 3
START_WAIT_S = 60.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def merged(base, extra):
    """`extra` on top of `base`, section by section (nested mappings merged)."""
    result = dict(base)
    for key, value in extra.items():
        if isinstance(value, dict) and isinstance(result.get(key), dict):
            result[key] = merged(result[key], value)
        else:
            result[key] = value
    return result


class TestServer:
    """A vistarServer process; `url` is its base URL once start() returned."""

    def __init__(self, server_program, plugin, source_dir, sections=None, basic_auth=None):
        self.server_program = server_program
        self.plugin = plugin
        self.source_dir = source_dir
        self.sections = sections or {}
        self.basic_auth = basic_auth  # "user:password" or None
        self.work = tempfile.mkdtemp(prefix="vistar-test-")
        self.recording_dir = os.path.join(self.work, "recordings")
        os.makedirs(self.recording_dir)
        self.process = None
        self.url = None
        self.log_path = os.path.join(self.work, "server.log")

    def config(self, port):
        # A small sensor at 20 frames per second keeps the tests light.
        base = {
            "includes": [os.path.join(self.source_dir, "config", "emulator.yaml")],
            "vistar": {"camera_name": "emulator", "uri": "emulator://0", "timeout": 10},
            "adapter": {"library": self.plugin, "auto_connect": True,
                        "properties": {"sensor_width": "256", "sensor_height": "192"}},
            "set_values": {"AcquisitionFrameRate": 20},
            "http_server": {"host": "127.0.0.1", "port": port},
            "recording": {"directory": self.recording_dir},
            "telemetry": {"enabled": False},
        }
        if self.basic_auth is not None:
            base["http_server"]["basic_auth"] = self.basic_auth
        return merged(base, self.sections)

    def auth_headers(self):
        if self.basic_auth is None:
            return {}
        token = base64.b64encode(self.basic_auth.encode()).decode()
        return {"Authorization": "Basic " + token}

    def start(self):
        for attempt in range(1, START_ATTEMPTS + 1):
            port = free_port()
            config_path = os.path.join(self.work, "config.yaml")
            with open(config_path, "w", encoding="utf-8") as out:
                json.dump(self.config(port), out, indent=1)
            log = open(self.log_path, "ab")
            self.process = subprocess.Popen([self.server_program, "-c", config_path], stdout=log,
                                            stderr=subprocess.STDOUT)
            log.close()
            url = f"http://127.0.0.1:{port}"
            if self._wait_until_healthy(url):
                self.url = url
                return self
            self.stop()
            print(f"server did not come up on port {port} (attempt {attempt}):\n{self.log_tail()}")
        raise RuntimeError("vistarServer did not start")

    def _wait_until_healthy(self, url):
        deadline = time.monotonic() + START_WAIT_S
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                if requests.get(url + "/health", headers=self.auth_headers(), timeout=2).status_code == 200:
                    return True
            except requests.RequestException:
                pass
            time.sleep(0.1)
        return False

    def stop(self):
        """Stops the server with SIGTERM; its exit code (None when it was not running)."""
        if self.process is None:
            return None
        code = self.process.poll()
        if code is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                code = self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                code = self.process.wait()
        self.process = None
        return code

    def log_tail(self, lines=40):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                return "".join(log.readlines()[-lines:])
        except OSError:
            return ""

    def remove_files(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def finish(self):
        """Stops the server, removes its files, and fails (showing its last log lines)
        unless it stopped cleanly: a test class calls this when it is done."""
        code = self.stop()
        if code != 0:
            print(self.log_tail())
        self.remove_files()
        if code != 0:
            raise AssertionError(f"the server exited with {code}")
