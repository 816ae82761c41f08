#!/usr/bin/python3
"""Frames and MB per second the server receives from Aravis's fake GigE Vision camera on
loopback, next to a plain Aravis receive loop on the same camera with the same settings,
in interleaved rounds (best of each). The server must keep up with at least 0.95 of the
plain loop and drop nothing: no frame dropped by the capture queue, no incomplete
buffer, no frame lost for want of a free stream buffer.

    aravis_bench.py BUILD_DIR SOURCE_DIR [ROUNDS] [SECONDS]

Two settings: the fake camera's largest frame (its whole 2048 x 2048 sensor, Mono16)
at its highest rate, and its default 512 x 512 Mono8 at its highest rate. The fake
camera draws its frames in software, so it sets the pace; on a busy machine it is
slower, which is why the two receivers alternate and each keeps its best round.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import requests

HERE = os.path.dirname(os.path.abspath(__file__))

SETTINGS = [
    ("2048x2048 Mono16", 2048, 2048, "Mono16"),
    ("512x512 Mono8", 512, 512, "Mono8"),
]
MAX_RATE = 1000  # Hz: the fake camera's shortest frame period is 1 ms
BUFFERS = 16


def bench_server_class(base):
    class BenchServer(base):
        """The test's server with the plain loop's number of stream buffers, and a frame
        queue for a fast camera (hundreds of frames a second: 64 frames hold a
        quarter of a second, so that a busy machine's pauses cost nothing)."""

        def config(self, port):
            config = super().config(port)
            config["adapter"]["properties"]["stream_buffers"] = BUFFERS
            config["acquisition"] = {"frame_queue_size": 64}
            return config

    return BenchServer


def plain_round(build_dir, seconds, width, height, pixel_format):
    out = subprocess.run([os.path.join(build_dir, "bin", "aravis_plain_receive"), "127.0.0.1", str(seconds),
                          str(width), str(height), pixel_format, str(MAX_RATE), str(BUFFERS)],
                         check=True, capture_output=True, text=True, timeout=seconds + 60).stdout
    fields = dict(zip(out.split()[0::2], out.split()[1::2]))
    return {"frames": int(fields["frames"]), "bytes": int(fields["bytes"]), "failed": int(fields["failed"]),
            "seconds": float(fields["seconds"]), "dropped": 0, "missed": int(fields["missed"])}


def server_round(server, seconds, width, height, pixel_format):
    """The server connects for its round and lets go of the camera after it: a GigE
    Vision camera takes orders from one controller at a time."""
    url = server.url
    if requests.post(url + "/connect", timeout=60).json().get("status") != "ok":
        raise RuntimeError("the server did not connect")
    for name, value in (("Width", width), ("Height", height), ("PixelFormat", pixel_format),
                        ("AcquisitionFrameRate", MAX_RATE)):
        answer = requests.post(url + "/set", json={"name": name, "value": value}, timeout=30).json()
        if answer.get("status") != "ok":
            raise RuntimeError(f"/set {name}: {answer}")
    requests.post(url + "/acquisition/start", timeout=30).raise_for_status()
    deadline = time.monotonic() + 30
    while requests.get(url + "/statistics/current", timeout=10).json().get("frames_total", 0) < 2:
        if time.monotonic() > deadline:
            raise RuntimeError("no frames from the server")
        time.sleep(0.05)
    first = requests.get(url + "/statistics/current", timeout=10).json()
    started = time.monotonic()
    time.sleep(seconds)
    last = requests.get(url + "/statistics/current", timeout=10).json()
    elapsed = time.monotonic() - started
    requests.post(url + "/acquisition/stop", timeout=30).raise_for_status()
    requests.post(url + "/disconnect", timeout=30).raise_for_status()
    return {"frames": last["frames_total"] - first["frames_total"],
            "bytes": last["bytes_total"] - first["bytes_total"],
            "failed": 0, "seconds": elapsed,
            "dropped": last["frames_dropped_capture"]}


def adapter_losses(log_path):
    """Incomplete buffers and frames missing from the frame ids, from the adapter's stop lines."""
    failed = lost = 0
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for match in re.finditer(r"Aravis: acquisition stopped \((\d+) frames delivered, (\d+) incomplete or "
                                 r"failed, (\d+) missing[^\n]*", log.read()):
            print("  server round:", match.group(0))
            failed += int(match.group(2))
            lost += int(match.group(3))
    return failed, lost


def rate(result):
    return result["frames"] / result["seconds"], result["bytes"] / 1048576.0 / result["seconds"]


def main():
    build_dir, source_dir = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 6.0
    sys.path.insert(0, os.path.join(source_dir, "tests", "aravis"))
    sys.path.insert(0, os.path.join(source_dir, "tests", "support"))
    from fake_gige_camera import FakeGigECamera, unique_serial
    from fake_gige_server_test import AravisTestServer

    work = tempfile.mkdtemp(prefix="vistar-aravis-bench-")
    camera = FakeGigECamera(unique_serial("BN"), os.path.join(work, "camera.log")).start()
    server = None
    ok = True
    plain_missed = plain_failed = 0
    try:
        server = bench_server_class(AravisTestServer)(os.path.join(build_dir, "bin", "vistarServer"),
                                  os.path.join(build_dir, "lib", "libvistar_aravis_adapter.so"), source_dir)
        server.start()
        requests.post(server.url + "/disconnect", timeout=30).raise_for_status()
        print(f"{'setting':<18} {'receiver':<12} {'frames/s':>9} {'MB/s':>8}   (best of {rounds} rounds of {seconds:g} s)")
        for label, width, height, pixel_format in SETTINGS:
            best = {"plain": None, "server": None}
            dropped = 0
            for _ in range(rounds):
                plain = plain_round(build_dir, seconds, width, height, pixel_format)
                served = server_round(server, seconds, width, height, pixel_format)
                dropped += served["dropped"]
                plain_missed += plain["missed"]
                plain_failed += plain["failed"]
                for name, result in (("plain", plain), ("server", served)):
                    if best[name] is None or rate(result)[1] > rate(best[name])[1]:
                        best[name] = result
            for name in ("plain", "server"):
                fps, mbps = rate(best[name])
                print(f"{label:<18} {name:<12} {fps:>9.2f} {mbps:>8.2f}")
            ratio_fps = rate(best["server"])[0] / max(rate(best["plain"])[0], 1e-9)
            ratio_mbps = rate(best["server"])[1] / max(rate(best["plain"])[1], 1e-9)
            print(f"{label:<18} {'server/plain':<12} {ratio_fps:>9.3f} {ratio_mbps:>8.3f}   "
                  f"capture drops {dropped}")
            ok = ok and ratio_fps >= 0.95 and ratio_mbps >= 0.95 and dropped == 0
        server.stop()
        failed, lost = adapter_losses(server.log_path)
        print(f"server: {failed} incomplete or failed buffers, {lost} frames missing from the frame ids; "
              f"plain loop: {plain_failed} incomplete or failed, {plain_missed} missing")
        ok = ok and failed == 0 and lost == 0
    finally:
        if server is not None:
            server.stop()
            server.remove_files()
        camera.stop()
    print("goal (>= 0.95 of the plain loop, 0 dropped):", "met" if ok else "NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
