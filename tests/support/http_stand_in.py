"""An HTTP server on 127.0.0.1 that stands in for a service pktgrab calls:
the parameter store, STS, the container endpoint or the instance metadata
service. Each request is recorded, and answered by a function of it, so
that a test can answer as no real service would and tell what left the
process."""

import threading
from dataclasses import dataclass
from email.message import Message
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The content type of the parameter store's and STS's JSON answers.
AMZ_JSON = {"Content-Type": "application/x-amz-json-1.1"}


@dataclass
class Request:
    number: int  # 0 for the first request the server took
    method: str
    path: str
    headers: Message  # looked up by name in any case
    raw_headers: bytes  # the header block as sent, for what a parser would hide
    body: bytes


class HttpStandIn:
    """Answers every request with answer(request) -> (status, body) or
    (status, body, headers); without an answer, routes does it: a map of
    (method, path) to such a function, anything else being 404. The headers
    given here go with every answer."""

    def __init__(self, answer=None, headers=None):
        self.answer = answer or self._route
        self.answer_headers = dict(headers or {})
        self.routes = {}
        self.requests = []
        self._lock = threading.Lock()
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with owner._lock:
                    request = Request(len(owner.requests), self.command, self.path,
                                      self.headers, bytes(self.headers.as_bytes()), body)
                    owner.requests.append(request)
                answer = owner.answer(request)
                status, payload, extra = answer if len(answer) == 3 else (*answer, {})
                payload = payload.encode() if isinstance(payload, str) else payload
                self.send_response(status)
                for name, value in {**owner.answer_headers, **extra}.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            do_GET = do_POST = do_PUT = _serve

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _route(self, request):
        route = self.routes.get((request.method, request.path))
        return route(request) if route else (404, b"")

    def close(self):
        self.server.shutdown()
        self.server.server_close()
