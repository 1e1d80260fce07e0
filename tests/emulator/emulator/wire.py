"""Value forms used on the wire and the reply envelope.

The service writes its time stamps as "/Date(<milliseconds since the epoch>)/" and
its durations as ISO 8601 texts; every operation answers with the same JSON
envelope. Keeping these in one place lets validation and behaviour agree.
"""

import re
import time

STAMP_RE = re.compile(r"^/Date\((\d+)\)/$")
DAYS_RE = re.compile(r"^P(\d+)D$")
# Hours, minutes and seconds as integers without leading zeros.
HMS_RE = re.compile(r"^PT(0|[1-9]\d*)H(0|[1-9]\d*)M(0|[1-9]\d*)S$")
GUID_RE = re.compile(r"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$")
DIGITS_RE = re.compile(r"^-?\d+$")


def now_ms():
    """Current time in whole milliseconds since the epoch."""
    return int(round(time.time() * 1000))


def stamp(ms):
    """The wire form of a time stamp."""
    return "/Date(%d)/" % ms


def parse_stamp(text):
    """Milliseconds of a "/Date(ms)/" text, or None when the text has another form."""
    if not isinstance(text, str):
        return None
    match = STAMP_RE.match(text)
    return int(match.group(1)) if match else None


def parse_days(text):
    """Number of days of a "P{n}D" duration, or None when the text has another form."""
    if not isinstance(text, str):
        return None
    match = DAYS_RE.match(text)
    return int(match.group(1)) if match else None


def success(data=None):
    """A reply envelope for an operation the service carried out."""
    return {"IsSuccess": True, "Data": data, "ErrorMessage": None, "IsConnectionError": False}


def failure(message, connection_error=False):
    """A reply envelope for an operation the service refused."""
    return {"IsSuccess": False, "Data": None, "ErrorMessage": message,
            "IsConnectionError": connection_error}


class Refusal(Exception):
    """Raised by an operation's behaviour to answer a failure envelope (HTTP 200)."""
