"""The one exception the client raises."""


class VistarError(Exception):
    """A request the server refused or could not carry out, or an answer the client
    cannot use. `message` is the server's own message when it gave one; `status_code`
    the HTTP status (None when no HTTP answer came); `answer` the decoded JSON answer,
    when there was one."""

    def __init__(self, message, status_code=None, answer=None):
        super().__init__(message)
        self.message = message
        self.status_code = status_code
        self.answer = answer

    def __str__(self):
        if self.status_code is not None and self.status_code != 200:
            return f"{self.message} (HTTP {self.status_code})"
        return self.message
