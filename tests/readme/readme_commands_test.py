#!/usr/bin/python3
"""The README's commands pasted into a shell as a new user would, against the built
server run like scripts/run runs it (config/emulator.yaml, from a folder of its own; only
the port differs): the curl session of "Trying it" with the answers it shows, saving
/image as a picture, the API section's listing of /openapi.json, the Python client's
example, and the texts "Running the server" quotes (--help, a missing configuration).

    readme_commands_test.py SERVER_PROGRAM SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from api_document import AnswerChecker  # noqa: E402
from vistar_test_server import free_port  # noqa: E402

import requests  # noqa: E402

README_ADDRESS = "127.0.0.1:8080"
START_WAIT_S = 60.0
SETTLE_WAIT_S = 15.0  # the README's pauses are for an idle machine: a busy one gets longer
ARGS = []

# A README command that asks this server with curl: its method and path.
CURL = re.compile(r"^curl -s (?:-X (POST) )?http://127\.0\.0\.1:8080(/[^ ?']*)")

# A member shown in an answer: its name and a string, boolean, null or number value.
MEMBER = re.compile(r'"([a-z_]+)":("(?:[^"\\]|\\.)*"|true|false|null|-?\d[\d.eE+-]*)')
NUMBER = re.compile(r"-?\d[\d.eE+-]*")


def readme():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as file:
        return file.read()


def section(text, title):
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else len(text)]


def blocks(text, language):
    """The fenced code blocks of `language` ("" for blocks without one) in `text`."""
    return re.findall(r"^```" + re.escape(language) + r"\n(.*?)^```", text, re.S | re.M)


def session_steps(block):
    """(command, answer shown or None) for each command of a block."""
    steps = []
    for line in block.splitlines():
        if line.startswith("# "):
            if steps and steps[-1][1] is None:
                steps[-1] = (steps[-1][0], line[2:])
        elif line.strip():
            steps.append((line, None))
    return steps


def mismatches(shown, answer):
    """How `answer` differs from the answer the README shows: every member shown must be
    there, in the order shown; texts and booleans as shown (a text with "..." elides),
    numbers only as numbers."""
    problems = []
    position = 0
    for name, value in MEMBER.findall(shown):
        found = answer.find(f'"{name}":', position)
        if found == -1:
            problems.append(f'"{name}" missing (or out of order)')
            continue
        position = found + len(name) + 3
        rest = answer[position:]
        if value.startswith('"') and "..." in value:
            continue
        if NUMBER.fullmatch(value):
            if not NUMBER.match(rest):
                problems.append(f'"{name}" is not a number: {rest[:20]}')
        elif not rest.startswith(value):
            problems.append(f'"{name}" is {rest[:len(value) + 10]}, the README shows {value}')
    return problems


class ReadmeCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server_program = ARGS[0]
        cls.work = tempfile.mkdtemp(prefix="vistar-readme-")
        cls.port = free_port()
        cls.address = f"127.0.0.1:{cls.port}"
        # config/emulator.yaml as it is, on another port, from a folder of its own.
        config = os.path.join(cls.work, "emulator.yaml")
        with open(config, "w", encoding="utf-8") as out:
            out.write(f'includes: ["{os.path.join(SOURCE_DIR, "config", "emulator.yaml")}"]\n'
                      f"vistar: {{camera_name: emulator, uri: 'emulator://0', timeout: 10}}\n"
                      f"adapter: {{library: libvistar_emulator_adapter.so, auto_connect: true}}\n"
                      f"http_server: {{host: 127.0.0.1, port: {cls.port}}}\n")
        cls.log_path = os.path.join(cls.work, "server.log")
        with open(cls.log_path, "wb") as log:
            cls.process = subprocess.Popen([cls.server_program, "-c", config], cwd=cls.work, stdout=log,
                                           stderr=subprocess.STDOUT)
        try:
            cls.wait_until_connected()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def wait_until_connected(cls):
        """Waits until the server answers and its camera (auto_connect) is connected."""
        deadline = time.monotonic() + START_WAIT_S
        while not cls.healthy():
            if cls.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"the server did not start:\n{cls.log()}")
            time.sleep(0.1)
        while not requests.get(f"http://{cls.address}/status", timeout=5).json()["connected"]:
            if time.monotonic() > deadline:
                raise RuntimeError(f"the emulator camera did not connect:\n{cls.log()}")
            time.sleep(0.1)

    @classmethod
    def log(cls):
        with open(cls.log_path, encoding="utf-8", errors="replace") as log:
            return "".join(log.readlines()[-30:])

    @classmethod
    def healthy(cls):
        try:
            return requests.get(f"http://{cls.address}/health", timeout=2).status_code == 200
        except requests.RequestException:
            return False

    @classmethod
    def tearDownClass(cls):
        if cls.process.poll() is None:
            cls.process.terminate()
            try:
                cls.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                cls.process.kill()
                cls.process.wait()
        shutil.rmtree(cls.work, ignore_errors=True)

    def shell(self, command, env=None):
        """Runs one README command in the server's folder, on the test's port."""
        run = subprocess.run(["bash", "-c", command.replace(README_ADDRESS, self.address)], cwd=self.work,
                             capture_output=True, text=True, timeout=120, env=env)
        self.assertEqual(run.returncode, 0, f"{command}\n{run.stdout}{run.stderr}")
        return run.stdout

    def test_1_the_curl_session_answers_as_shown(self):
        [session] = blocks(section(readme(), "Trying it"), "sh")[:1]
        steps = session_steps(session)
        self.assertGreaterEqual(len(steps), 10)
        for command, shown in steps:
            with self.subTest(command):
                answer = self.shell(command)
                if shown is None:
                    continue
                problems = mismatches(shown, answer)
                # A reading (GET) that shows a state is asked again while the state settles.
                deadline = time.monotonic() + SETTLE_WAIT_S
                while problems and " -X POST " not in command and time.monotonic() < deadline:
                    time.sleep(0.2)
                    answer = self.shell(command)
                    problems = mismatches(shown, answer)
                self.assertEqual(problems, [], f"{command}\nanswer: {answer[:400]}")

    def test_2_the_live_image_saved_as_a_picture(self):
        self.shell("curl -s -X POST http://127.0.0.1:8080/acquisition/start")
        deadline = time.monotonic() + START_WAIT_S
        while '"image"' not in requests.get(f"http://{self.address}/image", timeout=10).text:
            self.assertLess(time.monotonic(), deadline, "no live image")
            time.sleep(0.1)
        [save] = [b for b in blocks(section(readme(), "Trying it"), "sh") if "b64decode" in b]
        [name] = re.findall(r'open\("([^"]+)", "wb"\)', save)
        self.shell(save.strip())
        with open(os.path.join(self.work, name), "rb") as picture:
            image = picture.read()
        live = requests.get(f"http://{self.address}/image", timeout=10).json()
        if live["encoding"] == "jpeg":
            self.assertTrue(image.startswith(b"\xff\xd8") and image.endswith(b"\xff\xd9"))
        else:  # the samples: as many bytes as the image's pixels take
            self.assertEqual(len(image), live["width"] * live["height"] * live["bytes_per_pixel"])
        self.shell("curl -s -X POST http://127.0.0.1:8080/acquisition/stop")

    def test_3_the_api_section_lists_the_routes(self):
        [listing] = blocks(section(readme(), "API"), "sh")
        routes = self.shell(listing.strip()).split()
        for route in ("/status", "/recording/start", "/stream", "/openapi.json", "/metrics"):
            self.assertIn(route, routes)

    def test_4_the_python_example_runs_from_another_folder(self):
        [example] = blocks(section(readme(), "Python client"), "python")
        elsewhere = tempfile.mkdtemp(prefix="vistar-readme-python-")
        try:
            # The package as pip installs it (tests/clients installs it for real).
            env = dict(os.environ, PYTHONPATH=os.path.join(SOURCE_DIR, "clients", "python"))
            run = subprocess.run(["/usr/bin/python3", "-c", example.replace(README_ADDRESS, self.address)],
                                 cwd=elsewhere, capture_output=True, text=True, timeout=180, env=env)
        finally:
            shutil.rmtree(elsewhere, ignore_errors=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        lines = run.stdout.splitlines()
        self.assertRegex(lines[0], r"^\d+ (\(\d+, \d+\)|\d+ bytes of JPEG)$")  # raw samples or a JPEG preview
        self.assertRegex(lines[1], r"recordings/.*\.fits")
        self.assertFalse(requests.get(f"http://{self.address}/statistics/current", timeout=10).json()["acquiring"])

    def test_6_every_other_curl_command_gets_a_documented_answer(self):
        """The curl commands of the other sections, in their order, with acquisition
        running: each answers, as the API document describes (names such as FILE.fits
        stand for the reader's own files, so those answers are refusals)."""
        checker = AnswerChecker(SOURCE_DIR)
        commands = []
        for title in ("Recording", "Monitoring", "Telemetry"):
            for block in blocks(section(readme(), title), "sh"):
                commands += [line for line in block.splitlines() if CURL.match(line)]
        self.assertGreaterEqual(len(commands), 7)
        self.shell("curl -s -X POST http://127.0.0.1:8080/acquisition/start")
        try:
            for command in commands:
                with self.subTest(command):
                    method, path = CURL.match(command).groups()
                    plain = command.split(" | ")[0].split("  #")[0]  # the answer itself
                    answer = self.shell(plain + " -w '\n%{http_code} %{content_type}'")
                    body, _, status = answer.rpartition("\n")
                    code, _, content_type = status.partition(" ")
                    checker.check(method or "GET", path, int(code), content_type, body.encode())
                    self.shell(command)  # and as written, pipes included
        finally:
            self.shell("curl -s -X POST http://127.0.0.1:8080/acquisition/stop")

    def test_5_running_the_server_quotes_the_program(self):
        text = section(readme(), "Running the server")
        help_block, missing_block = blocks(text, "")[:2]
        shown_help = help_block.replace("Usage: vistarServer", f"Usage: {self.server_program}")
        run = subprocess.run([self.server_program, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual((run.returncode, run.stdout), (0, shown_help))

        command, shown = missing_block.strip().splitlines()
        self.assertTrue(command.startswith("$ build-release/bin/vistarServer -c "), command)
        run = subprocess.run([self.server_program] + command.split()[2:], cwd=self.work, capture_output=True,
                             text=True, timeout=30)
        self.assertEqual(run.returncode, 1)
        # The time and the source line differ from run to run.
        shown = re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?", "TIME", shown)
        shown = re.sub(r"main\.cpp:\d+", "main.cpp:LINE", shown)
        pattern = re.escape(shown).replace("TIME", r"[0-9T:.-]+").replace("LINE", r"\d+")
        self.assertRegex(run.stdout + run.stderr, pattern)


if __name__ == "__main__":
    ARGS[:] = sys.argv[1:2]
    if len(ARGS) != 1:
        sys.exit(__doc__)
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
