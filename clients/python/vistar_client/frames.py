"""Live-view frames as the server sends them (/image and /stream), and their pixels as
numpy arrays."""
import base64
import json
from dataclasses import dataclass

import numpy as np

from .errors import VistarError

# The server's pixel type names and their numpy types. Raw frames carry the camera's
# samples in the server's byte order, which is little-endian on the machines it runs on.
DTYPES = {
    "Byte": np.dtype("u1"),
    "Char": np.dtype("i1"),
    "Bool": np.dtype("u1"),
    "Int16": np.dtype("<i2"),
    "UInt16": np.dtype("<u2"),
    "Int32": np.dtype("<i4"),
    "UInt32": np.dtype("<u4"),
    "Int64": np.dtype("<i8"),
    "UInt64": np.dtype("<u8"),
    "Float": np.dtype("<f4"),
    "Double": np.dtype("<f8"),
}


@dataclass(frozen=True)
class LiveFrame:
    """One live-view image. `encoding` is "raw" (the frame's own pixels: `array`) or
    "jpeg" (a grey 8-bit preview, possibly shrunk: `jpeg` holds the file's bytes; the
    client does not decode JPEG, which would need a further package such as Pillow)."""

    frame_id: int
    width: int
    height: int
    datatype: str  # the camera's pixel type ("UInt16", "Float", ...), also for a JPEG preview
    encoding: str
    bytes_per_pixel: int
    data: bytes  # the decoded "image" member

    @property
    def is_raw(self):
        return self.encoding == "raw"

    @property
    def array(self):
        """The pixels as a height x width numpy array of the camera's type (raw frames)."""
        if not self.is_raw:
            raise VistarError(f"Frame {self.frame_id} is a JPEG preview, not raw pixels: use .jpeg, or "
                              "set web_interface.compression to raw in the server's configuration")
        dtype = DTYPES.get(self.datatype)
        if dtype is None:
            raise VistarError(f"Unknown pixel type {self.datatype!r} of frame {self.frame_id}")
        if dtype.itemsize != self.bytes_per_pixel:
            raise VistarError(f"Frame {self.frame_id}: {self.datatype} has {dtype.itemsize} bytes per pixel, "
                              f"the server says {self.bytes_per_pixel}")
        expected = self.width * self.height * dtype.itemsize
        if len(self.data) != expected:
            raise VistarError(f"Frame {self.frame_id}: {len(self.data)} bytes for {self.width} x {self.height} "
                              f"{self.datatype} pixels ({expected} expected)")
        return np.frombuffer(self.data, dtype=dtype).reshape(self.height, self.width)

    @property
    def jpeg(self):
        """The JPEG file's bytes (JPEG previews)."""
        if self.is_raw:
            raise VistarError(f"Frame {self.frame_id} is raw pixels, not a JPEG preview: use .array")
        return self.data


def frame_from_answer(answer, data=None):
    """The LiveFrame of an /image answer or /stream message (decoded JSON); `data`, the
    image's bytes, when they came apart from the JSON (binary messages)."""
    try:
        return LiveFrame(
            frame_id=int(answer["frame_id"]),
            width=int(answer["width"]),
            height=int(answer["height"]),
            datatype=str(answer["datatype"]),
            encoding=str(answer["encoding"]),
            bytes_per_pixel=int(answer["bytes_per_pixel"]),
            data=base64.b64decode(answer["image"], validate=True) if data is None else bytes(data),
        )
    except (KeyError, TypeError, ValueError) as error:
        raise VistarError(f"Not a live image: {error}", answer=answer) from error


def frame_from_message(text):
    """The LiveFrame of one /stream text message."""
    try:
        answer = json.loads(text)
    except ValueError as error:
        raise VistarError(f"Not a live image message: {error}") from error
    if not isinstance(answer, dict):
        raise VistarError("Not a live image message", answer=answer)
    if answer.get("status") == "error":
        raise VistarError(str(answer.get("message", "Unknown error")), answer=answer)
    return frame_from_answer(answer)


def frame_from_binary_message(message):
    """The LiveFrame of one binary /stream message: a 4-byte little-endian length, a JSON
    header of that length (the text message's members without "image"), then the
    image's bytes."""
    if len(message) < 4:
        raise VistarError(f"Binary live image message of {len(message)} bytes")
    length = int.from_bytes(message[:4], "little")
    if length > len(message) - 4:
        raise VistarError(f"Binary live image message: a {length}-byte header in {len(message) - 4} bytes")
    try:
        header = json.loads(message[4:4 + length].decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise VistarError(f"Not a live image header: {error}") from error
    if not isinstance(header, dict):
        raise VistarError("Not a live image header", answer=header)
    if header.get("status") == "error":
        raise VistarError(str(header.get("message", "Unknown error")), answer=header)
    return frame_from_answer(header, message[4 + length:])
