"""The HTTP front of the emulator: routing, validation, faults and call records.

Three families of paths:
  /_control/...                                     the control interface
  /Client/Service/DorvexUpdate.svc/[secure/]F/T     package download (file F, token T)
  /Client/Service/<Service>.svc/rest/<Operation>    the service API

A protocol request goes through, in order: the operation table (unknown path:
404), validation of method, query and body (mismatch: 400 with a text naming the
fault), injected faults, the caller's identity (unknown key: failure envelope) and
the operation's behaviour. Every protocol request is recorded, whatever its fate.
"""

import base64
import binascii
import json
import re
import sys
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote, urlsplit

from . import behaviour, control, faults, operations, wire
from .accounts import account_by_secret, agent_by_key
from .schema import SchemaError

API_PATH = re.compile(r"^/Client/Service/([^/]+)/rest/([^/]+)$")
PACKAGE_PREFIX = "/Client/Service/DorvexUpdate.svc/"
MAX_BODY = 256 * 1024 * 1024


class BadRequest(Exception):
    """Answered with HTTP 400 and this text."""


class EmulatorServer(ThreadingHTTPServer):
    """A threaded server, so that a hanging request does not hold up the others."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, store, quiet=False):
        super().__init__(address, Handler)
        self.store = store
        self.quiet = quiet


def _strict_json(text):
    """Parse JSON refusing NaN/Infinity and duplicate member names."""

    def no_constants(name):
        raise ValueError("%s is not JSON" % name)

    def pairs(items):
        result = {}
        for key, value in items:
            if key in result:
                raise ValueError("member %r appears twice" % key)
            result[key] = value
        return result

    return json.loads(text, parse_constant=no_constants, object_pairs_hook=pairs)


def validate(op, method, query_pairs, body_bytes):
    """Check a request against its operation's row; returns (query, body).

    Raises BadRequest with the text for the 400 reply.
    """
    name = op.name
    if method != op.method:
        raise BadRequest("%s: method must be %s, not %s" % (name, op.method, method))
    query = {}
    for key, value in query_pairs:
        if key in query:
            raise BadRequest("%s: query key '%s' is given twice" % (name, key))
        query[key] = value
    for key in query:
        if key not in op.query:
            raise BadRequest("%s: query key '%s' is not expected (expected: %s)"
                             % (name, key, ", ".join(op.query) or "none"))
    for key, form in op.query.items():
        if key not in query:
            raise BadRequest("%s: query key '%s' is missing" % (name, key))
        if not form.accepts(query[key]):
            raise BadRequest("%s: query key '%s' must be %s, not %r"
                             % (name, key, form.describe(), query[key]))
    if op.body is None:
        if body_bytes:
            what = "a GET" if op.method == "GET" else "this POST"
            raise BadRequest("%s: %s carries no body, but %d bytes came" % (name, what, len(body_bytes)))
        return query, None
    if not body_bytes:
        raise BadRequest("%s: a JSON body is required" % name)
    try:
        body = _strict_json(body_bytes.decode("utf-8"))
    except UnicodeDecodeError:
        raise BadRequest("%s: the body is not UTF-8 text" % name)
    except ValueError as error:
        raise BadRequest("%s: the body is not JSON (%s)" % (name, error))
    try:
        op.body.check(body, "")
    except SchemaError as error:
        if error.path:
            raise BadRequest("%s: body member '%s' %s" % (name, error.path, error.problem))
        raise BadRequest("%s: body %s" % (name, error.problem))
    return query, body


def _decode_body_for_record(body_bytes):
    if not body_bytes:
        return None
    try:
        text = body_bytes.decode("utf-8")
    except UnicodeDecodeError:
        return base64.b64encode(body_bytes).decode("ascii")
    try:
        return json.loads(text)
    except ValueError:
        return text


class Handler(BaseHTTPRequestHandler):
    """One connection; every method goes through `dispatch`."""

    protocol_version = "HTTP/1.1"
    server_version = "DorvexCloudEmulator/1.0"

    def do_GET(self):
        self.dispatch()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def log_message(self, fmt, *args):
        if not self.server.quiet:
            sys.stderr.write("emulator: %s\n" % (fmt % args))

    # ---- plumbing ----

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            total = 0
            while True:
                size_line = self.rfile.readline(1024).split(b";")[0].strip()
                size = int(size_line, 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_BODY:
                    raise BadRequest("the body is too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline(1024)
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise BadRequest("bad Content-Length")
        return self.rfile.read(length) if length else b""

    def _send(self, status, body, content_type):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_json(self, status, value):
        self._send(status, json.dumps(value), "application/json; charset=utf-8")

    def _send_text(self, status, text):
        self._send(status, text + "\n", "text/plain; charset=utf-8")

    # ---- routing ----

    def dispatch(self):
        parts = urlsplit(self.path)
        path = parts.path
        try:
            body_bytes = self._read_body()
        except (BadRequest, ValueError) as error:
            self.close_connection = True
            self._send_text(400, "unreadable request body: %s" % error)
            return
        try:
            if path == "/_control" or path.startswith("/_control/"):
                self._control(path, parts.query, body_bytes)
            elif path.startswith(PACKAGE_PREFIX):
                self._package(path, body_bytes)
            else:
                self._protocol(path, parts.query, body_bytes)
        except Exception:  # a fault of the emulator itself: make it loud
            text = traceback.format_exc()
            sys.stderr.write(text)
            self.close_connection = True
            try:
                self._send_text(500, "emulator error:\n" + text)
            except OSError:
                pass

    def _control(self, path, raw_query, body_bytes):
        segments = [s for s in path[len("/_control"):].split("/") if s]
        params = dict(parse_qsl(raw_query, keep_blank_values=True))
        try:
            text = body_bytes.decode("utf-8") if body_bytes else ""
            answer = control.handle(self.server.store, self.command, segments, params, text)
        except UnicodeDecodeError:
            self._send_json(400, {"error": "the body is not UTF-8 text"})
            return
        except control.ControlError as error:
            self._send_json(error.status, {"error": error.message})
            return
        self._send(200, answer, "application/json; charset=utf-8")

    def _new_record(self, service, operation, query, body_bytes):
        return self.server.store.begin_call({
            "method": self.command, "path": self.path.split("?")[0], "service": service,
            "operation": operation, "query": query,
            "body": _decode_body_for_record(body_bytes),
            "status": None, "error": None, "fault": None, "reply": None,
            "time": time.time(), "done": None,
        })

    def _finish(self, record, status, error=None, reply=None):
        record["status"] = status
        record["error"] = error
        record["reply"] = reply
        record["done"] = time.time()
        self.server.store.finish_call(record)

    def _protocol(self, path, raw_query, body_bytes):
        store = self.server.store
        match = API_PATH.match(path)
        op = operations.BY_PATH.get(match.groups()) if match else None
        query_pairs = None
        try:
            query_pairs = parse_qsl(raw_query, keep_blank_values=True, strict_parsing=bool(raw_query))
        except ValueError:
            pass
        record = self._new_record(match.group(1) if match else None,
                                  match.group(2) if match else None,
                                  dict(query_pairs) if query_pairs is not None else raw_query,
                                  body_bytes)
        if op is None:
            text = self._unknown_path_text(path, match)
            self._finish(record, 404, text)
            self._send_text(404, text)
            return
        try:
            if query_pairs is None:
                raise BadRequest("%s: the query string is malformed: %r" % (op.name, raw_query))
            query, body = validate(op, self.command, query_pairs, body_bytes)
        except BadRequest as error:
            self._finish(record, 400, str(error))
            self._send_text(400, str(error))
            return
        if self._apply_pending_fault(record, op.name):
            return
        try:
            envelope = self._run(op, query, body)
        except Exception:
            self._finish(record, 500, "emulator error:\n" + traceback.format_exc())
            raise
        self._finish(record, 200, reply=envelope)
        self._send_json(200, envelope)

    def _unknown_path_text(self, path, match):
        if match is None:
            return ("unknown path %s (operations live at /Client/Service/<Service>.svc/rest/<Operation>)"
                    % path)
        service, name = match.groups()
        known = operations.BY_NAME.get(name)
        if known is not None:
            return "%s is an operation of %s, not of %s" % (name, known.service, service)
        if service not in operations.SERVICES:
            return "unknown service %s" % service
        return "unknown operation %s of %s" % (name, service)

    def _apply_pending_fault(self, record, operation_name):
        """Uses up the next fault injected for the operation, if any: a hang delays this call,
        which then goes on normally; any other kind is answered here. True when answered."""
        store = self.server.store
        with store.lock:
            fault = faults.take(store.data["faults"], operation_name)
            if fault is not None:
                store.save()
        if fault is None:
            return False
        record["fault"] = fault["kind"]
        if fault["kind"] == "hang":
            time.sleep(fault["seconds"])
            return False
        return self._answer_fault(record, fault)

    def _answer_fault(self, record, fault):
        """Answer an injected fault; returns False when the call goes on normally."""
        kind = fault["kind"]
        if kind == "status":
            text = "Injected fault: HTTP %d" % fault["status"]
            self._finish(record, fault["status"], text)
            self._send_text(fault["status"], text)
        elif kind == "not_json":
            body = "<html><body>Service Unavailable</body></html>"
            self._finish(record, 200, reply=body)
            self._send(200, body, "text/html; charset=utf-8")
        elif kind == "not_object":
            self._finish(record, 200, reply=[1, 2])
            self._send_json(200, [1, 2])
        elif kind == "connection_error":
            envelope = wire.failure("Service is temporarily unavailable", connection_error=True)
            self._finish(record, 200, reply=envelope)
            self._send_json(200, envelope)
        elif kind == "failure":
            envelope = wire.failure(fault["message"])
            self._finish(record, 200, reply=envelope)
            self._send_json(200, envelope)
        elif kind == "drop":
            self._finish(record, None, "connection dropped")
            self.close_connection = True
        else:
            return False
        return True

    def _run(self, op, query, body):
        """Identify the caller and run the operation's behaviour; returns the envelope."""
        store = self.server.store
        with store.lock:
            try:
                call = behaviour.Call(store, op, query, body)
                if op.key == operations.AGENT:
                    call.agent = self._agent(query["agentKey"])
                elif op.key == operations.BODY_AGENT:
                    call.agent = self._agent(body["AgentKey"])
                elif op.key == operations.SECRET:
                    call.account = account_by_secret(store, query["secretKey"])
                    if call.account is None:
                        raise wire.Refusal("The secret key is not valid")
                data = behaviour.HANDLERS[op.name](call)
                envelope = wire.success(data)
            except wire.Refusal as refusal:
                envelope = wire.failure(str(refusal))
            store.save()
            return envelope

    def _agent(self, key):
        agent = agent_by_key(self.server.store, key)
        if agent is None:
            raise wire.Refusal("The agent key is not valid: no agent is registered with it")
        return agent

    # ---- package download ----

    def _package(self, path, body_bytes):
        store = self.server.store
        rest = path[len(PACKAGE_PREFIX):]
        secure = rest.startswith("secure/")
        if secure:
            rest = rest[len("secure/"):]
        file_name, _, token = rest.partition("/")
        file_name, token = unquote(file_name), unquote(token)
        record = self._new_record("DorvexUpdate.svc", operations.PACKAGE_DOWNLOAD,
                                  {"FileName": file_name, "Token": token, "Secure": secure},
                                  body_bytes)
        if self.command != "GET" or body_bytes:
            text = "PackageDownload: method must be GET without a body"
            self._finish(record, 400, text)
            self._send_text(400, text)
            return
        if self._apply_pending_fault(record, operations.PACKAGE_DOWNLOAD):
            return
        with store.lock:
            package = store.data["packages"].get(file_name)
            if package is None or not token or not self._token_fits(package, token):
                text = "no package %s for this token" % file_name
                self._finish(record, 404, text)
                self._send_text(404, text)
                return
            package["Downloads"] += 1
            content = store.package_bytes(package)
            store.save()
        self._finish(record, 200, reply={"Size": len(content)})
        self._send(200, content, "application/octet-stream")

    def _token_fits(self, package, token):
        """A package made with a token takes only that token; one made without
        takes any download token of a registered agent: Base64 of
        "<agent key>|Havrel.NET|<mode 0 or 1>"."""
        if package["Token"] is not None:
            return token == package["Token"]
        try:
            text = base64.b64decode(token, validate=True).decode("utf-8")
        except (binascii.Error, ValueError):
            return False
        key, sep, mode = text.rpartition("|Havrel.NET|")
        return bool(sep) and mode in ("0", "1") and agent_by_key(self.server.store, key) is not None
