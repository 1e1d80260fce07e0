"""What the provider stand-ins share: bearer tokens checked against the tokens the vendor's
emulator issued, a folder of files per account, call records and injected failures, and the HTTP
plumbing (listener, handler basics, request bodies, the /_control/ routes).

Tokens: a stand-in started with --emulator-state DIR accepts a bearer token only while the
emulator's state.json lists it for some destination and its ExpiresAt (milliseconds since the
epoch, or null) lies in the future; the files of that token live in ROOT/<DestinationId>/. Tokens
given with --token TEXT (self-tests) are accepted for the account "fixed". A token the emulator
replaced or moved into the past is refused from the next request on: that is how tests expire one.
"""

import http.server
import json
import os
import ssl
import threading
import time


class TokenBook:
    def __init__(self, emulator_state=None, fixed_tokens=()):
        self.emulator_state = emulator_state
        self.fixed = set(fixed_tokens)

    def _issued(self):
        if not self.emulator_state:
            return {}
        try:
            with open(os.path.join(self.emulator_state, "state.json")) as source:
                return json.load(source).get("tokens", {})
        except (OSError, ValueError):
            return {}

    def account_of(self, token):
        """(account, None) for a valid token, (None, "invalid" or "expired") otherwise."""
        if token in self.fixed:
            return "fixed", None
        now_ms = int(time.time() * 1000)
        known = False
        for entry in self._issued().values():
            if entry.get("AccessToken") != token:
                continue
            known = True
            expires = entry.get("ExpiresAt")
            if expires is None or expires > now_ms:
                return str(entry.get("DestinationId")), None
        return None, ("expired" if known else "invalid")


class Faults:
    """Failures injected through the control interface: the next `count` calls of a route answer
    `status` with `body` (the provider's own error shape, given by the test)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.pending = []

    def add(self, route, status, body, count=1, **extra):
        """extra: what else the provider answers the failure with (reply headers, Retry-After)."""
        with self.lock:
            self.pending.append(dict(extra, route=route, status=status, body=body, count=count))

    def take(self, route):
        with self.lock:
            for fault in self.pending:
                if fault["route"] in (route, "*") and fault["count"] > 0:
                    fault["count"] -= 1
                    return fault
        return None

    def clear(self):
        with self.lock:
            self.pending = []


class CallLog:
    def __init__(self):
        self.lock = threading.Lock()
        self.calls = []

    def add(self, record):
        with self.lock:
            self.calls.append(record)

    def all(self):
        with self.lock:
            return list(self.calls)

    def clear(self):
        with self.lock:
            self.calls = []


def write_port_file(path, text):
    temp = "%s.tmp.%d" % (path, os.getpid())
    with open(temp, "w") as sink:
        sink.write(text)
    os.replace(temp, path)


# --- accounts and stand-ins ----------------------------------------------------------------------

class AccountFolder:
    """ROOT/<account>/: index.json (the provider's metadata, saved whole on every change) and the
    file contents in blobs/."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "blobs"), exist_ok=True)
        self.index_path = os.path.join(folder, "index.json")

    def read_index(self):
        """The saved index, or None where there is none or it does not parse."""
        try:
            with open(self.index_path) as source:
                return json.load(source)
        except (OSError, ValueError):
            return None

    def write_index(self, value):
        temp = self.index_path + ".tmp"
        with open(temp, "w") as sink:
            json.dump(value, sink)
        os.replace(temp, self.index_path)

    def blob_path(self, name):
        return os.path.join(self.folder, "blobs", name)


class StandIn:
    """A provider's state: its accounts (account_class, one per name, made on first use), tokens,
    injected failures and call log, guarded by one lock."""

    account_class = AccountFolder

    def __init__(self, root, tokens, faults, calls, page_size, lock=None):
        self.root = root
        self.tokens = tokens
        self.faults = faults
        self.calls = calls
        self.page_size = page_size
        self.lock = lock or threading.Lock()
        self.accounts = {}
        self.ports = {}  # role -> port, filled in by the listeners

    def account(self, name):
        if name not in self.accounts:
            self.accounts[name] = self.account_class(os.path.join(self.root, name))
        return self.accounts[name]


# --- HTTP ----------------------------------------------------------------------------------------

class Handler(http.server.BaseHTTPRequestHandler):
    """Keeps connections alive and answers without delay; reads request bodies; serves the control
    routes. A provider's handler adds its routes and its answer(status, body, headers, ...)."""

    protocol_version = "HTTP/1.1"
    # A reply's headers and body go out in separate writes; without TCP_NODELAY the body waits for
    # the client's delayed ACK (40 ms per request on a kept-alive connection), as no real host does.
    disable_nagle_algorithm = True
    block_size = 1024 * 1024
    control_role = "api"  # the listener that serves /_control/
    unknown_control = {"error": "unknown control path"}

    def log_message(self, fmt, *args):  # quiet: the call log has everything
        pass

    def send_reply(self, status, headers, payload=b"", file_path=None, span=None):
        """Status, headers and Content-Length, then payload, or the bytes span=(first, last) of
        file_path (the whole file without a span)."""
        if file_path is not None:
            first, last = span if span is not None else (0, os.path.getsize(file_path) - 1)
            length = last - first + 1 if last >= first else 0
        else:
            length = len(payload)
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if self.command == "HEAD":
            return
        if file_path is None:
            self.wfile.write(payload)
            return
        with open(file_path, "rb") as source:
            source.seek(first)
            remaining = length
            while remaining:
                block = source.read(min(self.block_size, remaining))
                if not block:
                    break
                self.wfile.write(block)
                remaining -= len(block)

    def copy_body(self, length, sink):
        """Exactly length bytes of the request into sink (None drops them); returns length."""
        remaining = length
        while remaining:
            block = self.rfile.read(min(remaining, self.block_size))
            if not block:
                raise ConnectionError("body ended early")
            if sink is not None:
                sink.write(block)
            remaining -= len(block)
        return length

    # --- control ---------------------------------------------------------------------------------

    def is_control(self):
        return self.path.startswith("/_control/") and self.server.role == self.control_role

    def control(self, method, path):
        """GET or POST /_control/...: calls, fault, clear, and the provider's control_reads() (any
        method) and control_actions() (POST only), each a function of the JSON body giving
        (status, reply)."""
        stand_in = self.server.stand_in
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = json.loads(self.rfile.read(length) or b"null") if length else None
        reads = dict(self.control_reads(), **{"/_control/calls": lambda _: (200, stand_in.calls.all())})
        actions = dict(self.control_actions(), **{"/_control/fault": self.add_fault, "/_control/clear": self.clear})
        route = reads.get(path) or (actions.get(path) if method == "POST" else None)
        if route is None:
            return self.answer(404, self.unknown_control)
        status, reply = route(body)
        return self.answer(status, reply)

    def control_reads(self):
        return {}

    def control_actions(self):
        return {}

    def fault_of(self, body):
        """(the failure's body, what else goes with it) from a /_control/fault request."""
        return body.get("body"), {}

    def add_fault(self, body):
        stored, extra = self.fault_of(body)
        self.server.stand_in.faults.add(body["route"], body["status"], stored, body.get("count", 1), **extra)
        return 200, {"ok": True}

    def clear(self, _):
        self.server.stand_in.faults.clear()
        self.server.stand_in.calls.clear()
        return 200, {"ok": True}


class MethodDispatch:
    """Hands GET, POST, PUT, PATCH and DELETE to the handler's dispatch(method)."""

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def do_DELETE(self):
        self.dispatch("DELETE")


class Listener(http.server.ThreadingHTTPServer):
    """One host of a stand-in on a free loopback port, its role named in the port file; TLS when
    given (certificate, key). The provider's subclass names its handler_class."""

    daemon_threads = True
    handler_class = Handler

    def __init__(self, stand_in, role, tls=None):
        super().__init__(("127.0.0.1", 0), self.handler_class)
        self.stand_in = stand_in
        self.role = role
        self.tls = bool(tls)
        stand_in.ports[role] = self.server_address[1]
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls[0], tls[1])
            self.socket = context.wrap_socket(self.socket, server_side=True)
