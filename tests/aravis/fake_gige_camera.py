"""Aravis's fake GigE Vision camera (arv-fake-gv-camera-0.8 from aravis-tools) on the
loopback interface, for the tests and benchmarks that need a camera on the network.

Only one fake camera can serve 127.0.0.1 at a time (the GigE Vision control port, UDP
3956, is fixed): the tests that start one share a ctest RESOURCE_LOCK, and start()
waits for the port to be free, in case another test run holds it. Each camera gets its
own serial number, so that a test sees it is talking to its own camera.
"""
import os
import signal
import subprocess
import time

PROGRAM = "arv-fake-gv-camera-0.8"
CONTROL_PORT = 3956
# 127.0.0.1:3956 as /proc/net/udp writes it.
LOCAL_CONTROL_ADDRESS = "0100007F:%04X" % CONTROL_PORT


def control_port_bound():
    with open("/proc/net/udp", encoding="ascii") as table:
        return any(line.split()[1] == LOCAL_CONTROL_ADDRESS for line in table.readlines()[1:])


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class FakeGigECamera:
    """A fake camera process; always stopped by stop() or on leaving a with-block."""

    def __init__(self, serial, log_path):
        self.serial = serial
        self.log_path = log_path
        self.process = None

    def start(self, wait_s=120.0):
        if not wait_for(lambda: not control_port_bound(), wait_s):
            raise RuntimeError("another program keeps UDP 127.0.0.1:3956 (a fake camera of another test run?)")
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen([PROGRAM, "-i", "lo", "-s", self.serial], stdout=log,
                                        stderr=subprocess.STDOUT)
        log.close()
        if not wait_for(lambda: control_port_bound() or self.process.poll() is not None, 30.0) \
                or self.process.poll() is not None:
            self.stop()
            raise RuntimeError(f"the fake camera {self.serial} did not start")
        return self

    def kill(self):
        """Ends the camera at once, as a pulled cable or a power cut would."""
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        wait_for(lambda: not control_port_bound(), 10.0)

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def unique_serial(prefix):
    return f"{prefix}{os.getpid() % 100000:05d}"
