"""A Python client of the Vistar camera server: camera connection, parameters,
acquisition, statistics, live frames as numpy arrays and recordings.

    from vistar_client import VistarClient
    with VistarClient("http://127.0.0.1:8080") as camera:
        camera.start_acquisition()
        frame = camera.wait_for_frame()
"""
from .client import FrameStream, VistarClient
from .errors import VistarError
from .frames import LiveFrame

__all__ = ["FrameStream", "LiveFrame", "VistarClient", "VistarError"]
