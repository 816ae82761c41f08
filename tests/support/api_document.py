"""Checks the server's answers against its API document (server/web/openapi.json), for
the Python end-to-end tests (Debian's python3-jsonschema).

Every answer must have an entry for its path, method and status; a JSON answer must
match that entry's schema: its required members there, with their types, and no member
the document does not name (the document leaves its objects open for clients, so that a
future member does not break them; the tests close them, so that the document cannot
fall behind the server).

    checker = AnswerChecker(source_dir)
    session.hooks["response"].append(checker.hook)   # every answer of a requests.Session
    checker.check_stream_message(text)                # a /stream text message (or binary header)
"""
import copy
import json
import os

from jsonschema import Draft202012Validator, RefResolver

WEB_PREFIX = "/web/"
JSON_TYPE = "application/json"


def closed(document):
    """A copy of `document` in which every object schema that lists its members
    refuses members it does not list."""
    document = copy.deepcopy(document)

    def close(node):
        if isinstance(node, dict):
            if "properties" in node and "additionalProperties" not in node:
                node["additionalProperties"] = False
            for value in node.values():
                close(value)
        elif isinstance(node, list):
            for value in node:
                close(value)

    close(document["components"])
    close(document["paths"])
    return document


class ApiMismatch(AssertionError):
    """An answer the API document does not describe."""


class AnswerChecker:
    def __init__(self, source_dir):
        with open(os.path.join(source_dir, "server", "web", "openapi.json"), encoding="utf-8") as file:
            self.document = closed(json.load(file))
        self._resolver = RefResolver.from_schema(self.document)
        self.checked = 0  # answers checked against a schema

    def _resolved(self, node):
        while isinstance(node, dict) and "$ref" in node:
            node = self._resolver.resolve(node["$ref"])[1]
        return node

    def _operation(self, path, method):
        paths = self.document["paths"]
        entry = paths.get(path)
        if entry is None and path.startswith(WEB_PREFIX):
            entry = paths.get(WEB_PREFIX + "{path}")
        if entry is None:
            raise ApiMismatch(f"{path} has no entry in the API document")
        operation = entry.get("get" if method == "head" else method)
        if operation is None:
            raise ApiMismatch(f"{method.upper()} {path} has no entry in the API document")
        return operation

    def _validate(self, schema, value, where):
        errors = sorted(Draft202012Validator(schema, resolver=self._resolver).iter_errors(value), key=str)
        if errors:
            details = "\n".join(f"- at {list(e.absolute_path)}: {e.message}" for e in errors[:5])
            raise ApiMismatch(f"{where} does not match the API document:\n{details}\nanswer: {str(value)[:600]}")
        self.checked += 1

    def _described(self, path, method):
        paths = self.document["paths"]
        entry = paths.get(path) or (paths.get(WEB_PREFIX + "{path}") if path.startswith(WEB_PREFIX) else None)
        return entry is not None and ("get" if method == "head" else method) in entry

    def check(self, method, path, status, content_type, body):
        """Checks one answer; raises ApiMismatch when the document does not describe it."""
        method = method.lower()
        if status == 404 and not body and not self._described(path, method):
            return  # any other path or method: 404 with an empty body, as the document says
        operation = self._operation(path, method)
        answer = operation["responses"].get(str(status))
        if answer is None:
            raise ApiMismatch(f"{method.upper()} {path}: status {status} is not in the API document")
        answer = self._resolved(answer)
        content = answer.get("content")
        media_type = (content_type or "").split(";")[0].strip()
        if not content:
            if body:
                raise ApiMismatch(f"{method.upper()} {path} {status}: a body where the document has none")
            return
        if not body and method == "head":
            return
        if media_type == JSON_TYPE and JSON_TYPE in content:
            try:
                value = json.loads(body)
            except ValueError as error:
                raise ApiMismatch(f"{method.upper()} {path} {status}: not JSON: {error}") from error
            self._validate(content[JSON_TYPE].get("schema", {}), value, f"{method.upper()} {path} {status}")
        elif content_type not in content and media_type not in content and "*/*" not in content:
            raise ApiMismatch(f"{method.upper()} {path} {status}: content type {content_type!r} is not in the "
                              f"API document ({', '.join(content)})")

    def hook(self, response, *args, **kwargs):
        """A requests response hook: checks every answer of the session."""
        request = response.request
        path = request.path_url.split("?", 1)[0]
        self.check(request.method, path, response.status_code, response.headers.get("Content-Type"),
                   response.content)
        return response

    def check_stream_message(self, text, binary=False):
        """Checks one /stream text message, or the JSON header of a binary one (the text
        message's members without "image")."""
        schema = self.document["components"]["schemas"]["StreamMessage"]
        if binary:
            schema = copy.deepcopy(schema)
            del schema["properties"]["image"]
            schema["required"] = [name for name in schema["required"] if name != "image"]
        try:
            value = json.loads(text)
        except ValueError as error:
            raise ApiMismatch(f"/stream message is not JSON: {error}") from error
        self._validate(schema, value, "a /stream message")
