#!/usr/bin/python3
"""The checker the Python end-to-end tests run every answer through (tests/support/
api_document.py): it must catch an answer that drifted from the API document.

    answer_checker_test.py SOURCE_DIR
"""
import os
import sys
import unittest

SOURCE_DIR = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from api_document import AnswerChecker, ApiMismatch  # noqa: E402

STATUS = (b'{"camera_name":"e","protocol":"Emulator","camera":"e/Emulator/Connected","state":"Idle",'
          b'"connected":true,"streaming":{"enabled":true,"protocol":"websocket"},"max_fps":5,"frames_received":0}')
JSON = "application/json"


class AnswerCheckerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.checker = AnswerChecker(SOURCE_DIR)

    def test_described_answers_pass(self):
        cases = [
            ("status", ("GET", "/status", 200, JSON, STATUS)),
            ("a refusal", ("POST", "/set", 200, JSON, b'{"status":"error","message":"Not connected"}')),
            ("credentials missing", ("GET", "/status", 401, JSON, b'{"error":"Unauthorized"}')),
            ("metrics text", ("GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8", b"# HELP x\n")),
            ("a page file", ("GET", "/web/start.js", 200, "text/javascript", b"export {}")),
            ("an unknown path", ("GET", "/no/such/path", 404, "", b"")),
        ]
        for name, answer in cases:
            with self.subTest(name):
                self.checker.check(*answer)

    def test_drifted_answers_fail(self):
        cases = [
            ("an undocumented member", STATUS.replace(b'"max_fps"', b'"binning":2,"max_fps"'), "'binning' was unexpected"),
            ("a nested undocumented member", STATUS.replace(b'"websocket"}', b'"websocket","x":1}'), "'x' was unexpected"),
            ("a member missing", STATUS.replace(b',"frames_received":0', b""), "'frames_received' is a required"),
            ("a member of another type", STATUS.replace(b'"max_fps":5', b'"max_fps":"5"'), "is not of type 'integer'"),
            ("not JSON", b"{", "not JSON"),
        ]
        for name, body, words in cases:
            with self.subTest(name):
                with self.assertRaises(ApiMismatch) as raised:
                    self.checker.check("GET", "/status", 200, JSON, body)
                self.assertIn(words, str(raised.exception))

    def test_undocumented_routes_statuses_and_types_fail(self):
        cases = [
            ("a route", ("GET", "/no/such/route", 200, JSON, b"{}"), "has no entry"),
            ("a status", ("GET", "/status", 418, JSON, b"{}"), "status 418"),
            ("a method", ("POST", "/metrics", 200, "text/plain", b""), "POST /metrics has no entry"),
            ("a content type", ("GET", "/metrics", 200, "text/html", b"x"), "content type 'text/html'"),
        ]
        for name, answer, words in cases:
            with self.subTest(name):
                with self.assertRaises(ApiMismatch) as raised:
                    self.checker.check(*answer)
                self.assertIn(words, str(raised.exception))

    def test_stream_messages(self):
        header = ('{"status":"ok","width":2,"height":1,"frame_id":3,"datatype":"UInt16","encoding":"raw",'
                  '"bytes_per_pixel":2,"frame_width":2,"frame_height":1,"stretch":"minmax","binning":1}')
        self.checker.check_stream_message(header, binary=True)
        self.checker.check_stream_message(header[:-1] + ',"image":"AAAAAA=="}')
        with self.assertRaises(ApiMismatch):
            self.checker.check_stream_message(header)  # a text message carries the image


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
