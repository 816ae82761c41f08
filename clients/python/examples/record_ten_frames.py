#!/usr/bin/python3
"""Records ten frames with a Vistar server and opens the files with astropy.

    record_ten_frames.py [--url http://127.0.0.1:8080] [--user NAME --password SECRET]
                         [--format fits|fits:mef|fits:cube]

Starts acquisition if it is not running (and stops it again afterwards), records ten
frames, and prints each file's HDUs with their shapes. The server writes the files on
its own machine: run this where the recording directory can be read.
"""
import argparse
import os
import sys

from astropy.io import fits

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from vistar_client import VistarClient, VistarError  # noqa: E402

FRAMES = 10


def images_in(path):
    """(HDU index, shape) of every image HDU of a FITS file."""
    with fits.open(path) as hdus:
        return [(i, hdu.data.shape) for i, hdu in enumerate(hdus)
                if hdu.is_image and hdu.data is not None]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", default="http://127.0.0.1:8080")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--format", default="fits:cube")
    args = parser.parse_args()

    with VistarClient(args.url, args.user, args.password) as camera:
        if not camera.status().get("connected"):
            camera.connect()
        started_here = not camera.statistics().get("acquiring")
        if started_here:
            camera.start_acquisition()
        try:
            files = camera.record(FRAMES, timeout=120, format=args.format)
        finally:
            if started_here:
                camera.stop_acquisition()

    planes = 0
    for path in files:
        for index, shape in images_in(path):
            print(f"{path} HDU {index}: {shape}")
            planes += shape[0] if len(shape) == 3 else 1
    print(f"{len(files)} file(s), {planes} frame(s)")
    return 0 if planes == FRAMES else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except VistarError as error:
        sys.exit(f"Vistar: {error}")
