"""Faults injected through the control interface.

A fault names an operation (or "*" for every operation) and a kind, and applies to
the next `count` calls of that operation that passed validation; then it is gone.
Faults wait in the store in the order they were added; the oldest matching one is
used first.
"""

from . import operations

KINDS = ("status", "hang", "not_json", "not_object", "connection_error", "failure", "drop")


class FaultError(ValueError):
    """A fault description the control interface refuses."""


def parse(request):
    """Check a fault description from POST /_control/faults and return the stored form."""
    if not isinstance(request, dict):
        raise FaultError("a fault must be a JSON object")
    operation = request.get("operation")
    known = set(operations.BY_NAME) | {operations.PACKAGE_DOWNLOAD, "*"}
    if operation not in known:
        raise FaultError("unknown operation %r (use an operation name, %r or \"*\")"
                         % (operation, operations.PACKAGE_DOWNLOAD))
    kind = request.get("kind")
    if kind not in KINDS:
        raise FaultError("unknown fault kind %r; kinds: %s" % (kind, ", ".join(KINDS)))
    count = request.get("count", 1)
    if not _is_int(count) or count < 1:
        raise FaultError("count must be a positive integer")
    fault = {"operation": operation, "kind": kind, "count": count}
    if kind == "status":
        status = request.get("status")
        if not _is_int(status) or not 400 <= status <= 599:
            raise FaultError("a status fault needs \"status\": an HTTP status from 400 to 599")
        fault["status"] = status
    elif kind == "hang":
        seconds = request.get("seconds")
        if not isinstance(seconds, (int, float)) or isinstance(seconds, bool) or seconds < 0:
            raise FaultError("a hang fault needs \"seconds\": a number of at least 0")
        fault["seconds"] = seconds
    elif kind == "failure":
        message = request.get("message", "The operation failed")
        if not isinstance(message, str):
            raise FaultError("\"message\" must be a text")
        fault["message"] = message
    unknown = set(request) - {"operation", "kind", "count", "status", "seconds", "message"}
    if unknown:
        raise FaultError("unknown fault member(s): " + ", ".join(sorted(unknown)))
    return fault


def take(pending, operation):
    """Use one count of the oldest fault for `operation`; returns a copy or None."""
    for fault in pending:
        if fault["operation"] in (operation, "*"):
            fault["count"] -= 1
            if fault["count"] <= 0:
                pending.remove(fault)
            return dict(fault)
    return None


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)
