"""A small type language for request bodies and query strings.

Each type knows how to describe itself ("an integer", "a text or null") and how to
check a parsed JSON value. A failed check raises SchemaError with the path of the
offending member, so the server can answer 400 with a text such as
"BeginJob: body member 'MailLogInfo.SmtpInfo.MailTo' must be a text or null".

JSON booleans are not integers here: True where an integer is required is wrong,
and so is an integer where a text is required.
"""

import json
import xml.etree.ElementTree as ET

from . import wire


class SchemaError(Exception):
    """A value that does not match its type; `path` names the member."""

    def __init__(self, path, problem):
        super().__init__(problem)
        self.path = path
        self.problem = problem


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


class Type:
    """Base of all body types."""

    def describe(self):
        raise NotImplementedError

    def check(self, value, path):
        if not self.accepts(value, path):
            raise SchemaError(path, "must be " + self.describe())

    def accepts(self, value, path):
        """True when the value fits; may raise SchemaError for a nested member."""
        raise NotImplementedError


class Int(Type):
    def __init__(self, low=None, high=None):
        self.low, self.high = low, high

    def describe(self):
        if self.low is not None and self.high is not None:
            return "an integer from %d to %d" % (self.low, self.high)
        if self.low is not None:
            return "an integer of at least %d" % self.low
        return "an integer"

    def accepts(self, value, path):
        if not _is_int(value):
            return False
        if self.low is not None and value < self.low:
            return False
        return self.high is None or value <= self.high


class Str(Type):
    def describe(self):
        return "a text"

    def accepts(self, value, path):
        return isinstance(value, str)


class Bool(Type):
    def describe(self):
        return "a boolean"

    def accepts(self, value, path):
        return isinstance(value, bool)


class Null(Type):
    def describe(self):
        return "null"

    def accepts(self, value, path):
        return value is None


class Const(Type):
    """Exactly one value, of exactly its JSON type (true is not 1)."""

    def __init__(self, value):
        self.value = value

    def describe(self):
        return json.dumps(self.value)

    def accepts(self, value, path):
        return type(value) is type(self.value) and value == self.value


class Enum(Type):
    """One of a few texts."""

    def __init__(self, *values):
        self.values = values

    def describe(self):
        return "one of " + ", ".join(json.dumps(v) for v in self.values)

    def accepts(self, value, path):
        return isinstance(value, str) and value in self.values


class Stamp(Type):
    """A "/Date(ms)/" time stamp text."""

    def describe(self):
        return 'a time stamp "/Date(<milliseconds>)/"'

    def accepts(self, value, path):
        return wire.parse_stamp(value) is not None


class DayDuration(Type):
    def describe(self):
        return 'a duration in days "P<n>D"'

    def accepts(self, value, path):
        return wire.parse_days(value) is not None


class HmsDuration(Type):
    def describe(self):
        return 'a duration "PT<h>H<m>M<s>S"'

    def accepts(self, value, path):
        return isinstance(value, str) and wire.HMS_RE.match(value) is not None


class Digits(Type):
    """A decimal integer written as text."""

    def describe(self):
        return "a decimal integer written as text"

    def accepts(self, value, path):
        return isinstance(value, str) and wire.DIGITS_RE.match(value) is not None


class Guid(Type):
    """A GUID with dashes; `braces` also allows the form wrapped in {...}."""

    def __init__(self, braces=False):
        self.braces = braces

    def describe(self):
        return "a GUID text with dashes" + (", optionally in braces" if self.braces else "")

    def accepts(self, value, path):
        if not isinstance(value, str):
            return False
        if self.braces and value.startswith("{") and value.endswith("}"):
            value = value[1:-1]
        return wire.GUID_RE.match(value) is not None


class JsonText(Type):
    """A text that itself holds a JSON document."""

    def describe(self):
        return "a text holding JSON"

    def accepts(self, value, path):
        if not isinstance(value, str):
            return False
        try:
            json.loads(value)
        except ValueError:
            return False
        return True


def parse_xml_text(text):
    """Parse an XML text that may start with a declaration naming any encoding.

    The agent writes its documents as characters; a declaration such as
    encoding="utf-16" describes a byte form we never see, so it is dropped
    before parsing. Raises ET.ParseError on malformed XML.
    """
    body = text.lstrip("\ufeff")
    if body.startswith("<?xml"):
        end = body.find("?>")
        if end < 0:
            raise ET.ParseError("unterminated XML declaration")
        body = body[end + 2:]
    return ET.fromstring(body)


class XmlText(Type):
    """A text that holds a well-formed XML document."""

    def describe(self):
        return "a text holding an XML document"

    def accepts(self, value, path):
        if not isinstance(value, str):
            return False
        try:
            parse_xml_text(value)
        except ET.ParseError:
            return False
        return True


class OneOf(Type):
    def __init__(self, *types):
        self.types = types

    def describe(self):
        return " or ".join(t.describe() for t in self.types)

    def accepts(self, value, path):
        # An object or array alternative reports its own nested errors only when
        # it is the one alternative whose JSON kind matches the value.
        for candidate in self.types:
            try:
                if candidate.accepts(value, path):
                    return True
            except SchemaError:
                if isinstance(candidate, (Obj, Arr, Map)) and _same_kind(candidate, value):
                    raise
        return False


def _same_kind(candidate, value):
    if isinstance(candidate, (Obj, Map)):
        return isinstance(value, dict)
    return isinstance(value, list)


def Nullable(inner):
    return OneOf(inner, Null()) if not isinstance(inner, Null) else inner


class Any(Type):
    def describe(self):
        return "any JSON value"

    def accepts(self, value, path):
        return True


def _join(path, name):
    return name if not path else path + "." + name


class Obj(Type):
    """A JSON object with exactly these members (some may be optional)."""

    def __init__(self, members, optional=()):
        self.members = members
        self.optional = set(optional)

    def describe(self):
        return "a JSON object"

    def accepts(self, value, path):
        if not isinstance(value, dict):
            return False
        for name in value:
            if name not in self.members:
                raise SchemaError(_join(path, name), "is not expected")
        for name, member_type in self.members.items():
            member_path = _join(path, name)
            if name not in value:
                if name in self.optional:
                    continue
                raise SchemaError(member_path, "is missing")
            member_type.check(value[name], member_path)
        return True


class Map(Type):
    """A JSON object whose values share one type; its member names are free, or
    drawn from `names` when given."""

    def __init__(self, value_type, names=None):
        self.value_type = value_type
        self.names = names

    def describe(self):
        return "a JSON object"

    def accepts(self, value, path):
        if not isinstance(value, dict):
            return False
        for name, item in value.items():
            if self.names is not None and name not in self.names:
                raise SchemaError(_join(path, name), "is not expected (known names: %s)"
                                  % ", ".join(self.names))
            self.value_type.check(item, _join(path, name))
        return True


class Arr(Type):
    """A JSON array whose items share one type, optionally of a fixed length."""

    def __init__(self, item, length=None):
        self.item = item
        self.length = length

    def describe(self):
        if self.length is not None:
            return "a JSON array of %d element%s" % (self.length, "" if self.length == 1 else "s")
        return "a JSON array"

    def accepts(self, value, path):
        if not isinstance(value, list):
            return False
        if self.length is not None and len(value) != self.length:
            return False
        for index, item in enumerate(value):
            self.item.check(item, "%s[%d]" % (path, index))
        return True


# ---- query values (always texts after percent-decoding) ----

class QueryValue:
    """Base of the types of query values."""

    def describe(self):
        raise NotImplementedError

    def accepts(self, text):
        raise NotImplementedError


class QText(QueryValue):
    def describe(self):
        return "a text"

    def accepts(self, text):
        return True


class QInt(QueryValue):
    def describe(self):
        return "a decimal integer"

    def accepts(self, text):
        return wire.DIGITS_RE.match(text) is not None


class QEnum(QueryValue):
    def __init__(self, *values):
        self.values = values

    def describe(self):
        if len(self.values) == 1:
            return '"%s"' % self.values[0]
        return "one of " + ", ".join('"%s"' % v for v in self.values)

    def accepts(self, text):
        return text in self.values
