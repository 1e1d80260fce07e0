"""What the provider stand-ins share: bearer tokens checked against the tokens the vendor's
emulator issued, a folder of files per account, call records and injected failures.

Tokens: a stand-in started with --emulator-state DIR accepts a bearer token only while the
emulator's state.json lists it for some destination and its ExpiresAt (milliseconds since the
epoch, or null) lies in the future; the files of that token live in ROOT/<DestinationId>/. Tokens
given with --token TEXT (self-tests) are accepted for the account "fixed". A token the emulator
replaced or moved into the past is refused from the next request on: that is how tests expire one.
"""

import json
import os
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

    def add(self, route, status, body, count=1):
        with self.lock:
            self.pending.append({"route": route, "status": status, "body": body, "count": count})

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
