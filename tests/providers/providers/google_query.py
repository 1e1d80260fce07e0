"""Google Drive's `q` search language and `fields` partial-response selections, as the Drive API
v3 documentation describes them ("Search query terms and operators", "Return specific fields").

Queries: the terms name, mimeType (=, !=, contains; single-quoted strings with \\' and \\\\
escapes), trashed, starred (=, != with true or false), '<id>' in parents; and, or, not and
parentheses. Anything else, a double-quoted literal included, is a malformed query.
"""

import re

from providers.google_errors import ApiError, invalid_query

FOLDER_MIME = "application/vnd.google-apps.folder"
FILE_FIELDS = {"kind", "id", "name", "mimeType", "parents", "trashed", "explicitlyTrashed", "size", "createdTime",
               "modifiedTime", "md5Checksum", "description", "starred"}
LIST_FIELDS = {"kind", "nextPageToken", "incompleteSearch", "files"}


# --- the q language ----------------------------------------------------------------------------

TOKEN_PATTERN = re.compile(r"\s*(?:(!=|<=|>=|=|<|>|\(|\)|,)|([A-Za-z_][A-Za-z0-9_]*)|(.))", re.S)
STRING_FIELDS = {"name", "mimeType"}
BOOLEAN_FIELDS = {"trashed", "starred"}


def tokenize(text):
    """[(kind, value)]: kind is "str", "op", "word"; raises invalid_query for anything else."""
    out = []
    i = 0
    while i < len(text):
        if text[i].isspace():
            i += 1
            continue
        if text[i] == "'":
            i += 1
            value = []
            while True:
                if i >= len(text):
                    raise invalid_query()
                c = text[i]
                if c == "\\":
                    if i + 1 >= len(text) or text[i + 1] not in "'\\":
                        raise invalid_query()
                    value.append(text[i + 1])
                    i += 2
                    continue
                if c == "'":
                    i += 1
                    break
                value.append(c)
                i += 1
            out.append(("str", "".join(value)))
            continue
        match = TOKEN_PATTERN.match(text, i)
        if match.group(1):
            out.append(("op", match.group(1)))
        elif match.group(2):
            out.append(("word", match.group(2)))
        else:  # a double quote among them: literals are single-quoted
            raise invalid_query()
        i = match.end()
    return out


class QueryParser:
    def __init__(self, text):
        self.tokens = tokenize(text)
        self.at = 0

    def peek(self, kind=None, value=None):
        if self.at >= len(self.tokens):
            return False
        token = self.tokens[self.at]
        return (kind is None or token[0] == kind) and (value is None or token[1] == value)

    def take(self, kind=None, value=None):
        if not self.peek(kind, value):
            raise invalid_query()
        self.at += 1
        return self.tokens[self.at - 1][1]

    def parse(self):
        if not self.tokens:
            raise invalid_query()
        tree = self.disjunction()
        if self.at != len(self.tokens):
            raise invalid_query()
        return tree

    def joined(self, word, operand):
        """operand (word operand)*: "and" binds tighter than "or"."""
        terms = [operand()]
        while self.peek("word", word):
            self.at += 1
            terms.append(operand())
        return terms[0] if len(terms) == 1 else (word, terms)

    def disjunction(self):
        return self.joined("or", self.conjunction)

    def conjunction(self):
        return self.joined("and", self.unary)

    def unary(self):
        if self.peek("word", "not"):
            self.at += 1
            return ("not", self.unary())
        if self.peek("op", "("):
            self.at += 1
            tree = self.disjunction()
            self.take("op", ")")
            return tree
        if self.peek("str"):
            value = self.take("str")
            self.take("word", "in")
            field = self.take("word")
            if field != "parents":
                raise invalid_query()
            return ("in_parents", value)
        field = self.take("word")
        if field in STRING_FIELDS:
            if self.peek("word", "contains"):
                self.at += 1
                return ("contains", field, self.take("str"))
            op = self.take("op")
            if op not in ("=", "!="):
                raise invalid_query()
            return (op, field, self.take("str"))
        if field in BOOLEAN_FIELDS:
            op = self.take("op")
            if op not in ("=", "!="):
                raise invalid_query()
            word = self.take("word")
            if word not in ("true", "false"):
                raise invalid_query()
            return (op, field, word == "true")
        raise invalid_query()


def matches(tree, entry, root_id):
    kind = tree[0]
    if kind == "and":
        return all(matches(t, entry, root_id) for t in tree[1])
    if kind == "or":
        return any(matches(t, entry, root_id) for t in tree[1])
    if kind == "not":
        return not matches(tree[1], entry, root_id)
    if kind == "in_parents":
        wanted = root_id if tree[1] == "root" else tree[1]
        return wanted in entry.get("parents", [])
    _, field, value = tree
    actual = entry.get(field, False if field in BOOLEAN_FIELDS else "")
    if kind == "contains":
        return value.lower() in actual.lower()
    return (actual == value) == (kind == "=")


# --- partial responses -------------------------------------------------------------------------

def parse_fields(text, allowed, nested):
    """The `fields` selection as {member: sub-selection or None}; "*" selects every member.
    Grammar: selection := item ("," item)*; item := name ["/" item | "(" selection ")"]."""
    names = re.compile(r"\s*([A-Za-z_][A-Za-z0-9_]*|\*)\s*")
    at = [0]

    def refuse(what):
        return ApiError(400, "invalidParameter", "Invalid field selection %s" % what, "fields")

    def peek():
        return text[at[0]:at[0] + 1]

    def item(allowed_here, nested_here, out):
        match = names.match(text, at[0])
        if not match:
            raise refuse(text)
        name = match.group(1)
        at[0] = match.end()
        if name != "*" and name not in allowed_here:
            raise refuse(name)
        if peek() in ("/", "("):
            if name not in nested_here:
                raise refuse(name)
            opener = peek()
            at[0] += 1
            sub = out.get(name) or {}
            if opener == "/":
                item(FILE_FIELDS, set(), sub)
            else:
                selection(FILE_FIELDS, set(), sub)
                if peek() != ")":
                    raise refuse(text)
                at[0] += 1
                while peek() == " ":
                    at[0] += 1
            out[name] = sub
        else:
            out[name] = None

    def selection(allowed_here, nested_here, out):
        item(allowed_here, nested_here, out)
        while peek() == ",":
            at[0] += 1
            item(allowed_here, nested_here, out)
        return out

    result = selection(allowed, nested, {})
    if at[0] != len(text):
        raise refuse(text)
    return result


def select(value, selection):
    if selection is None or "*" in selection:
        return value
    out = {}
    for name, sub in selection.items():
        if name in value:
            item = value[name]
            if isinstance(item, list) and sub is not None:
                item = [select(element, sub) for element in item]
            elif isinstance(item, dict) and sub is not None:
                item = select(item, sub)
            out[name] = item
    return out
