#!/usr/bin/env python3
"""An installed Vistar prefix used as an adapter writer and an operator would.

Installs the build into a scratch prefix, builds the sample adapter outside the source
tree against it (find_package(Vistar 0.1)), moves the prefix to another path, and runs
the installed server from there with the sample adapter: the camera connects, its
parameters are listed, its frames arrive, and the page, its files and the logo come
from the moved prefix.

usage: installed_server_test.py BUILD_DIR SAMPLE_SOURCE_DIR GENERATOR CXX_COMPILER [CXX_FLAGS]
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

STARTUP_DEADLINE_S = 60  # a bound on waiting, never a measured figure
FRAMES_DEADLINE_S = 60
SAMPLE_PARAMETERS = {"ExposureTime", "AcquisitionFrameRate", "TestPattern", "Width", "Height"}

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(command, **kwargs):
    print("$ " + " ".join(command), flush=True)
    subprocess.run(command, check=True, **kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http(port, path, method="GET", headers=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


def wait_for(predicate, deadline_s, process=None):
    """True once predicate() holds; false after the deadline or when `process` has ended."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end and (process is None or process.poll() is None):
        try:
            if predicate():
                return True
        except (OSError, ValueError):
            pass
        time.sleep(0.2)
    return False


def build_sample_adapter(sample_dir, build_dir, prefix, generator, compiler, flags):
    run(["cmake", "-S", sample_dir, "-B", build_dir, "-G", generator, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_CXX_COMPILER={compiler}", f"-DCMAKE_CXX_FLAGS={flags}"])
    run(["cmake", "--build", build_dir])
    return os.path.join(build_dir, "libtiny_camera_adapter.so")


def check_package_versions(scratch, prefix, generator, compiler):
    """The installed version 0.1.x is accepted for 0.1 and nothing else."""
    cases = [("0.1", True), ("0.1.0 EXACT", True), ("0.2", False), ("1.0", False)]
    project = os.path.join(scratch, "versions")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as out:
        out.write("cmake_minimum_required(VERSION 3.16)\nproject(versions LANGUAGES CXX)\n")
        for number, _ in cases:
            out.write(f"unset(Vistar_FOUND)\nfind_package(Vistar {number} QUIET)\n"
                      f"message(STATUS \"requested {number}: ${{Vistar_FOUND}}\")\n")
    output = subprocess.run(["cmake", "-S", project, "-B", os.path.join(project, "build"), "-G", generator,
                             f"-DCMAKE_PREFIX_PATH={prefix}", f"-DCMAKE_CXX_COMPILER={compiler}"],
                            check=True, capture_output=True, text=True).stdout
    for number, accepted in cases:
        found = f"requested {number}: 1" in output
        check(found == accepted, f"find_package(Vistar {number}) {'finds' if accepted else 'refuses'} the package")


def write_config(path, adapter, port, recordings):
    with open(path, "w") as out:
        out.write(f"""vistar:
  camera_name: tiny
  uri: tiny://0
  timeout: 10
adapter:
  library: {adapter}
  class: TinyCamera
  auto_connect: true
http_server:
  host: 127.0.0.1
  port: {port}
recording:
  directory: {recordings}
telemetry:
  enabled: false
""")


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def check_camera(port):
    _, _, body = http(port, "/status")
    status = json.loads(body)
    check(status.get("connected") is True, "the sample camera is connected")
    check(status.get("protocol") == "Tiny", "its protocol is the sample's")

    _, _, body = http(port, "/params")
    params = json.loads(body)
    check(SAMPLE_PARAMETERS <= set(params), f"/params lists the sample's parameters {sorted(SAMPLE_PARAMETERS)}")
    check(params.get("ExposureTime", {}).get("unit") == "us", "ExposureTime has the sample's unit")
    check(params.get("Width", {}).get("value") == 64, "Width is the sample's 64")

    status_code, _, _ = http(port, "/acquisition/start", method="POST")
    check(status_code == 200, "acquisition starts")
    frames = {}

    def frames_arrived():
        frames.update(json.loads(http(port, "/statistics/current")[2]))
        return frames.get("frames_total", 0) >= 3

    check(wait_for(frames_arrived, FRAMES_DEADLINE_S), "the sample's frames arrive")
    check(frames.get("bytes_total", 0) >= 3 * 64 * 48 * 2, "each of 64 x 48 16-bit pixels")
    http(port, "/acquisition/stop", method="POST")


def check_page(port, data_dir, marker):
    status_code, headers, body = http(port, "/")
    check(status_code == 200 and body == file_bytes(os.path.join(data_dir, "web", "index.html")),
          "/ is the installed page")
    check(marker in body, "/ is the page of the moved prefix (its marker is there)")
    web_files = sorted(f for f in os.listdir(os.path.join(data_dir, "web")) if f.endswith((".js", ".css")))
    check(len(web_files) >= 2, "the prefix holds the page's scripts and stylesheet")
    for name in web_files:
        status_code, headers, body = http(port, "/web/" + name)
        check(status_code == 200 and body == file_bytes(os.path.join(data_dir, "web", name)),
              f"/web/{name} is the installed file")
    status_code, headers, body = http(port, "/openapi.json")
    check(status_code == 200 and headers.get("Content-Type") == "application/json" and
          body == file_bytes(os.path.join(data_dir, "web", "openapi.json")), "/openapi.json is the installed document")
    status_code, _, body = http(port, "/logo.png")
    check(status_code == 200 and body == file_bytes(os.path.join(data_dir, "image", "logo.jpg")),
          "/logo.png is the installed logo")


class InstalledServer:
    """The installed program run with one configuration; stopped with SIGTERM on exit."""

    def __init__(self, program, config, log_path, cwd, env=None):
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen([program, "-c", config], stdout=log, stderr=subprocess.STDOUT, cwd=cwd,
                                            env=env)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def answers(self, port):
        return wait_for(lambda: http(port, "/health")[0] == 200, STARTUP_DEADLINE_S, self.process)

    def stop(self):
        """The exit code after SIGTERM, and the log."""
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=60)
        with open(self.log_path, errors="replace") as log:
            return code, log.read()


def check_example_config(scratch, prefix):
    """The installed example drives the installed emulator plug-in (its port and recording
    directory changed for the test)."""
    with open(os.path.join(prefix, "share", "vistar", "examples", "vistar.yaml")) as f:
        example = f.read()
    check(f"library: {prefix}/lib/libvistar_emulator_adapter.so" in example,
          "the example names the installed emulator plug-in")
    check("/var/lib/vistar/recordings" in example, "the example records where the service may write")
    port = free_port()
    config = os.path.join(scratch, "example.yaml")
    with open(config, "w") as out:
        out.write(example.replace("port: 8080", f"port: {port}").replace("host: 0.0.0.0", "host: 127.0.0.1")
                  .replace("/var/lib/vistar/recordings", os.path.join(scratch, "example-recordings")))
    with InstalledServer(os.path.join(prefix, "bin", "vistarServer"), config, os.path.join(scratch, "example.log"),
                         scratch) as server:
        if check(server.answers(port), "the installed server answers with the example configuration"):
            status = json.loads(http(port, "/status")[2])
            check(status.get("connected") is True and status.get("protocol") == "Emulator",
                  "the example's emulator camera is connected")
        code, log = server.stop()
        if not check(code == 0, "the server with the example stops cleanly on SIGTERM"):
            print(log)
    check_network_setup(scratch, prefix, example)


def check_network_setup(scratch, prefix, example):
    """The example as the README opens it to the network: credentials from the environment
    file the unit reads (the address stays loopback in the test)."""
    check("host: 127.0.0.1" in example and "\nhttp_server:\n  host: 127.0.0.1\n" in example,
          "the example listens on loopback only")
    check('#   basic_auth: "${VISTAR_BASIC_AUTH}"' in example, "the example shows the credentials' variable")
    with open(os.path.join(prefix, "lib", "systemd", "system", "vistar.service")) as f:
        unit = f.read()
    check("\nEnvironmentFile=-/etc/vistar/vistar.env\n" in unit, "the unit reads the optional environment file")
    port = free_port()
    config = os.path.join(scratch, "example-auth.yaml")
    with open(config, "w") as out:
        out.write(example.replace("  port: 8080", f'  port: {port}\n  basic_auth: "${{VISTAR_BASIC_AUTH}}"')
                  .replace("/var/lib/vistar/recordings", os.path.join(scratch, "example-recordings")))
    program = os.path.join(prefix, "bin", "vistarServer")
    env = dict(os.environ, VISTAR_BASIC_AUTH="operator:pa:ss")
    with InstalledServer(program, config, os.path.join(scratch, "example-auth.log"), scratch, env) as server:
        if check(wait_for(lambda: http(port, "/health")[0] == 401, STARTUP_DEADLINE_S, server.process),
                 "with basic_auth from the environment, a request without credentials gets 401"):
            token = base64.b64encode(b"operator:pa:ss").decode()
            check(http(port, "/status", headers={"Authorization": "Basic " + token})[0] == 200,
                  "the credentials from the environment are accepted")
        code, log = server.stop()
        check(code == 0, "the server with credentials from the environment stops cleanly")
        check("pa:ss" not in log, "the password is not logged")
    env = {k: v for k, v in os.environ.items() if k != "VISTAR_BASIC_AUTH"}
    refused = subprocess.run([program, "-c", config], capture_output=True, text=True, timeout=60, env=env,
                             cwd=scratch)
    check(refused.returncode == 1 and "Error: http_server.basic_auth: the environment variable VISTAR_BASIC_AUTH "
          "is not set" in refused.stdout + refused.stderr,
          "without the variable, the server refuses to start and says why")


def check_aravis_plugin(scratch, build, prefix):
    """The Aravis plug-in, where the build has one, is installed beside the server and
    loads from there: with no camera at the address given, connecting fails with the
    plug-in's own message (opened by address: no search leaves the machine)."""
    if not os.path.isfile(os.path.join(build, "lib", "libvistar_aravis_adapter.so")):
        return
    plugin = os.path.join(prefix, "lib", "libvistar_aravis_adapter.so")
    if not check(os.path.isfile(plugin), "the Aravis plug-in is installed"):
        return
    port = free_port()
    config = os.path.join(scratch, "aravis.yaml")
    with open(config, "w") as out:
        out.write(f"vistar:\n  camera_name: gige\n  uri: aravis://127.0.0.1\n  timeout: 5\n"
                  f"adapter:\n  library: {plugin}\n  auto_connect: false\n"
                  f"http_server:\n  host: 127.0.0.1\n  port: {port}\n"
                  f"recording:\n  directory: {os.path.join(scratch, 'aravis-recordings')}\n")
    with InstalledServer(os.path.join(prefix, "bin", "vistarServer"), config, os.path.join(scratch, "aravis.log"),
                         scratch) as server:
        if check(server.answers(port), "the installed server answers with the Aravis plug-in"):
            http(port, "/connect")
        code, log = server.stop()
        check(code == 0, "the server with the Aravis plug-in stops cleanly on SIGTERM")
        check("Aravis: no camera answers at 127.0.0.1" in log, "the installed Aravis plug-in was loaded and asked")


def check_moved_prefix(scratch, moved, adapter):
    data_dir = os.path.join(moved, "share", "vistar")
    marker = f"<!-- installed copy {os.getpid()} -->".encode()
    with open(os.path.join(data_dir, "web", "index.html"), "ab") as page:
        page.write(marker)
    port = free_port()
    config = os.path.join(scratch, "tiny.yaml")
    write_config(config, adapter, port, os.path.join(scratch, "recordings"))
    with InstalledServer(os.path.join(moved, "bin", "vistarServer"), config, os.path.join(scratch, "server.log"),
                         scratch) as server:
        if check(server.answers(port), "the moved server answers /health"):
            check_camera(port)
            check_page(port, data_dir, marker)
        code, log = server.stop()
        check(code == 0, "the server stops cleanly on SIGTERM")
        check(f"Page files served from {data_dir}/web" in log, "the server logs the moved prefix's page folder")
        if failures:
            print(log)


def main():
    build, sample_source, generator, compiler = sys.argv[1:5]
    flags = sys.argv[5] if len(sys.argv) > 5 else ""
    scratch = tempfile.mkdtemp(prefix="vistar_install_")
    try:
        prefix = os.path.join(scratch, "prefix")
        run(["cmake", "--install", build, "--prefix", prefix])
        for installed in ("lib/cmake/Vistar/VistarConfig.cmake", "lib/cmake/Vistar/VistarConfigVersion.cmake",
                          "lib/cmake/Vistar/VistarTargets.cmake", "lib/systemd/system/vistar.service",
                          "lib/sysusers.d/vistar.conf", "share/vistar/examples/vistar.yaml"):
            check(os.path.isfile(os.path.join(prefix, installed)), f"{installed} is installed")
        check_example_config(scratch, prefix)
        check_aravis_plugin(scratch, build, prefix)
        check_package_versions(scratch, prefix, generator, compiler)
        adapter = build_sample_adapter(sample_source, os.path.join(scratch, "adapter-build"), prefix, generator,
                                       compiler, flags)
        check(os.path.isfile(adapter), "the sample adapter is built against the installed package")

        # Moved after install: the server must find its files next to itself.
        moved = os.path.join(scratch, "elsewhere", "vistar")
        os.makedirs(os.path.dirname(moved))
        os.rename(prefix, moved)
        check_moved_prefix(scratch, moved, adapter)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{len(failures)} failure(s)" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
