"""A Dropbox API v2 stand-in, written from Dropbox's public HTTP documentation.

Two listeners, as Dropbox has two hosts: the API host answers the RPC routes (JSON body, JSON
reply) and the content host answers the upload and download routes (arguments in the
"Dropbox-API-Arg" header, the file in the body or the reply). A route asked of the wrong host is
refused. Routes: files/upload, files/upload_session/start, files/upload_session/append_v2,
files/upload_session/finish, files/list_folder, files/list_folder/continue, files/delete_v2,
files/download, files/get_metadata.

What the real API refuses is refused the same way: a missing or unknown bearer token (401 with
an AuthError), a wrong Content-Type, arguments that are not JSON, unknown or mistyped members,
non-ASCII text in the argument header, the root named "/" in a listing, malformed paths, unknown
upload sessions and wrong offsets (409 with the route's error union), paths that do not exist.
Paths are case-insensitive and keep the case they were first written with; parent folders of an
uploaded file are made as Dropbox makes them.
"""

import hashlib
import json
import os
import re
import secrets
import shutil
import time
import uuid

from providers import common

BLOCK = 4 * 1024 * 1024
MAX_PAYLOAD = 150 * 1024 * 1024

PATH_PATTERN = re.compile(r"\A(/(.|[\r\n])*|ns:[0-9]+(/.*)?|id:.*)\Z", re.S)
LIST_PATH_PATTERN = re.compile(r"\A(/(.|[\r\n])*)?|id:.*|(ns:[0-9]+(/.*)?)\Z", re.S)

# Members each route accepts, with their JSON kinds; anything else is refused as Dropbox does.
COMMIT_FIELDS = {"path": str, "mode": (str, dict), "autorename": bool, "client_modified": str, "mute": bool,
                 "property_groups": list, "strict_conflict": bool}
CURSOR_FIELDS = {"session_id": str, "offset": int}
ROUTES = {
    "files/upload": ("content-upload", dict(COMMIT_FIELDS, content_hash=str), ["path"]),
    "files/upload_session/start": ("content-upload", {"close": bool, "session_type": (str, dict), "content_hash": str}, []),
    "files/upload_session/append_v2": ("content-upload", {"cursor": dict, "close": bool, "content_hash": str}, ["cursor"]),
    "files/upload_session/finish": ("content-upload", {"cursor": dict, "commit": dict, "content_hash": str},
                                    ["cursor", "commit"]),
    "files/download": ("content-download", {"path": str, "rev": str}, ["path"]),
    "files/list_folder": ("rpc", {"path": str, "recursive": bool, "include_media_info": bool, "include_deleted": bool,
                                  "include_has_explicit_shared_members": bool, "include_mounted_folders": bool,
                                  "limit": int, "shared_link": dict, "include_property_groups": dict,
                                  "include_non_downloadable_files": bool}, ["path"]),
    "files/list_folder/continue": ("rpc", {"cursor": str}, ["cursor"]),
    "files/delete_v2": ("rpc", {"path": str, "parent_rev": str}, ["path"]),
    "files/get_metadata": ("rpc", {"path": str, "include_media_info": bool, "include_deleted": bool,
                                   "include_has_explicit_shared_members": bool, "include_property_groups": dict},
                           ["path"]),
}


class ApiError(Exception):
    """An answer other than success: status, and a JSON error or a plain text."""

    def __init__(self, status, body, headers=None):
        super().__init__(str(body))
        self.status = status
        self.body = body
        self.headers = headers or {}


def bad_request(route, text):
    return ApiError(400, 'Error in call to API function "%s": %s' % (route, text))


def route_error(tags, error):
    """409 with the route's error union; tags make the error_summary ("path/not_found/")."""
    return ApiError(409, {"error_summary": "/".join(tags) + "/", "error": error})


def lookup_not_found(outer):
    return route_error([outer, "not_found"], {".tag": outer, outer: {".tag": "not_found"}})


def content_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        while True:
            block = source.read(BLOCK)
            if not block:
                break
            digest.update(hashlib.sha256(block).digest())
    return digest.hexdigest()


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


class Account(common.AccountFolder):
    """One account's files: metadata by lower-case path, contents in blobs/."""

    def __init__(self, folder):
        super().__init__(folder)
        self.entries = self.read_index() or {}

    def save(self):
        self.write_index(self.entries)

    def blob(self, entry):
        return self.blob_path(entry["id"][3:])

    def make_parents(self, display):
        parts = display.split("/")[1:-1]
        for depth in range(1, len(parts) + 1):
            folder = "/" + "/".join(parts[:depth])
            existing = self.entries.get(folder.lower())
            if existing and existing[".tag"] == "file":
                return False
            if not existing:
                self.entries[folder.lower()] = {".tag": "folder", "name": parts[depth - 1], "path_display": folder,
                                                "path_lower": folder.lower(), "id": "id:" + secrets.token_urlsafe(16)}
        return True


class DropboxStandIn(common.StandIn):
    account_class = Account

    def __init__(self, root, tokens, faults, calls, page_size=2000):
        super().__init__(root, tokens, faults, calls, page_size)
        self.sessions = {}
        self.cursors = {}
        os.makedirs(os.path.join(root, "sessions"), exist_ok=True)

    # --- helpers ---------------------------------------------------------------------------------

    @staticmethod
    def check_members(route, where, value, fields, required):
        if not isinstance(value, dict):
            raise bad_request(route, "%s: expected object, got %s" % (where, type(value).__name__))
        for key, item in value.items():
            if key not in fields:
                raise bad_request(route, "%s: unknown field '%s'" % (where, key))
            kind = fields[key]
            if isinstance(item, bool) and kind is int:
                raise bad_request(route, "%s: %s: expected integer, got boolean" % (where, key))
            if item is None or not isinstance(item, kind):
                raise bad_request(route, "%s: %s: wrong JSON kind" % (where, key))
        for key in required:
            if key not in value:
                raise bad_request(route, "%s: missing required field '%s'" % (where, key))

    @staticmethod
    def check_write_path(route, path, outer, session_id=None):
        if not PATH_PATTERN.match(path):
            raise bad_request(route, "request body: path: '%s' did not match pattern" % path)
        if path.endswith("/") or "//" in path or any(part in (".", "..") for part in path.split("/")[1:]):
            reason = {".tag": "malformed_path"}
            error = {".tag": outer, outer: reason} if session_id is None else \
                {".tag": "path", "reason": reason, "upload_session_id": session_id}
            raise route_error([outer, "malformed_path"], error)

    @staticmethod
    def mode_of(route, mode):
        tag = mode if isinstance(mode, str) else mode.get(".tag")
        if tag not in ("add", "overwrite", "update"):
            raise bad_request(route, "request body: mode: unknown tag '%s'" % tag)
        return tag

    @staticmethod
    def metadata(entry):
        return dict(entry)

    def commit(self, route, account, commit, source, outer_for_conflict):
        path = commit["path"]
        mode = self.mode_of(route, commit.get("mode", "add"))
        lower = path.lower()
        existing = account.entries.get(lower)
        if existing and (existing[".tag"] == "folder" or mode == "add"):
            conflict = {".tag": "conflict", "conflict": {".tag": "folder" if existing[".tag"] == "folder" else "file"}}
            if outer_for_conflict == "upload":
                error = {".tag": "path", "reason": conflict, "upload_session_id": ""}
            else:
                error = {".tag": "path", "path": conflict}
            raise route_error(["path", "conflict", conflict["conflict"][".tag"]], error)
        if not account.make_parents(path):
            conflict = {".tag": "conflict", "conflict": {".tag": "file_ancestor"}}
            raise route_error(["path", "conflict", "file_ancestor"], {".tag": "path", "path": conflict}
                              if outer_for_conflict != "upload" else
                              {".tag": "path", "reason": conflict, "upload_session_id": ""})
        display = existing["path_display"] if existing else path
        entry = {".tag": "file", "name": display.rsplit("/", 1)[1], "path_display": display, "path_lower": lower,
                 "id": existing["id"] if existing else "id:" + secrets.token_urlsafe(16),
                 "client_modified": commit.get("client_modified", now_text()), "server_modified": now_text(),
                 "rev": secrets.token_hex(8) + "0", "size": os.path.getsize(source), "is_downloadable": True,
                 "content_hash": content_hash(source)}
        os.replace(source, account.blob(entry))
        account.entries[lower] = entry
        account.save()
        return self.metadata(entry)

    def children(self, account, path):
        prefix = path.lower() + "/" if path else "/"
        out = []
        for lower, entry in sorted(account.entries.items()):
            if lower.startswith(prefix) and "/" not in lower[len(prefix):]:
                out.append(self.metadata(entry))
        return out

    def page(self, entries, start, limit):
        end = start + limit
        has_more = end < len(entries)
        cursor = "AA" + secrets.token_urlsafe(24)
        self.cursors[cursor] = (entries, end)
        return {"entries": entries[start:end], "cursor": cursor, "has_more": has_more}

    # --- routes ----------------------------------------------------------------------------------

    def handle(self, route, account_name, args, body_file):
        """body_file: the uploaded bytes in a temporary file (content-upload routes), else None.
        Returns (reply JSON, download file path or None)."""
        account = self.account(account_name)
        with self.lock:
            if route == "files/upload":
                self.check_write_path(route, args["path"], "path", session_id="")
                return self.commit(route, account, args, body_file, "upload"), None
            if route == "files/upload_session/start":
                session_id = "AAAAAAAAA" + uuid.uuid4().hex
                target = os.path.join(self.root, "sessions", session_id)
                os.replace(body_file, target)
                self.sessions[session_id] = {"account": account_name, "file": target, "closed": args.get("close", False)}
                return {"session_id": session_id}, None
            if route in ("files/upload_session/append_v2", "files/upload_session/finish"):
                cursor = args["cursor"]
                self.check_members(route, "request body: cursor", cursor, CURSOR_FIELDS, ["session_id", "offset"])
                finishing = route.endswith("finish")
                session = self.sessions.get(cursor["session_id"])

                def lookup(tag, value=None):
                    inner = {".tag": tag}
                    if value:
                        inner.update(value)
                    if finishing:
                        return route_error(["lookup_failed", tag], {".tag": "lookup_failed", "lookup_failed": inner})
                    return route_error([tag], inner)

                if session is None or session["account"] != account_name:
                    raise lookup("not_found")
                size = os.path.getsize(session["file"])
                if cursor["offset"] != size:
                    raise lookup("incorrect_offset", {"correct_offset": size})
                if session["closed"] and os.path.getsize(body_file) > 0:
                    raise lookup("closed")
                with open(session["file"], "ab") as sink, open(body_file, "rb") as source:
                    shutil.copyfileobj(source, sink, BLOCK)
                os.unlink(body_file)
                if not finishing:
                    session["closed"] = args.get("close", False)
                    return None, None
                commit = args["commit"]
                self.check_members(route, "request body: commit", commit, COMMIT_FIELDS, ["path"])
                self.check_write_path(route, commit["path"], "path")
                reply = self.commit(route, account, commit, session["file"], "finish")
                del self.sessions[cursor["session_id"]]
                return reply, None
            if route == "files/list_folder":
                path = args["path"]
                if path == "/":
                    raise bad_request(route, "request body: path: Specify the root folder as an empty string "
                                             "rather than as \"/\".")
                if not LIST_PATH_PATTERN.match(path):
                    raise bad_request(route, "request body: path: '%s' did not match pattern" % path)
                if path and (account.entries.get(path.lower()) or {}).get(".tag") != "folder":
                    if path.lower() in account.entries:
                        raise route_error(["path", "not_folder"], {".tag": "path", "path": {".tag": "not_folder"}})
                    raise lookup_not_found("path")
                limit = args.get("limit", self.page_size)
                if not 1 <= limit <= 2000:
                    raise bad_request(route, "request body: limit: %d is not within [1, 2000]" % limit)
                return self.page(self.children(account, path), 0, min(limit, self.page_size)), None
            if route == "files/list_folder/continue":
                state = self.cursors.pop(args["cursor"], None)
                if state is None:
                    raise bad_request(route, "Invalid \"cursor\" parameter")
                entries, start = state
                return self.page(entries, start, self.page_size), None
            if route in ("files/delete_v2", "files/get_metadata", "files/download"):
                path = args["path"]
                if not PATH_PATTERN.match(path):
                    raise bad_request(route, "request body: path: '%s' did not match pattern" % path)
                entry = account.entries.get(path.lower())
                if route == "files/delete_v2":
                    if entry is None:
                        raise route_error(["path_lookup", "not_found"],
                                          {".tag": "path_lookup", "path_lookup": {".tag": "not_found"}})
                    prefix = entry["path_lower"] + "/"
                    for lower in [k for k in account.entries if k == entry["path_lower"] or k.startswith(prefix)]:
                        gone = account.entries.pop(lower)
                        if gone[".tag"] == "file":
                            os.unlink(account.blob(gone))
                    account.save()
                    return {"metadata": self.metadata(entry)}, None
                if entry is None:
                    raise lookup_not_found("path")
                if route == "files/get_metadata":
                    return self.metadata(entry), None
                if entry[".tag"] != "file":
                    raise route_error(["path", "not_file"], {".tag": "path", "path": {".tag": "not_file"}})
                return self.metadata(entry), account.blob(entry)
        raise ApiError(404, "Unknown API function: \"%s\"" % route)


class Handler(common.Handler):
    server_version = "DropboxStandIn"
    block_size = BLOCK
    unknown_control = "unknown control path"

    def answer(self, status, body, headers=None, file_path=None):
        headers = dict(headers or {})
        payload = b""
        if file_path is not None:
            headers["Content-Type"] = "application/octet-stream"
        elif isinstance(body, (dict, list)) or body is None:
            payload = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        else:
            payload = body.encode()
            headers["Content-Type"] = "text/plain; charset=utf-8"
        self.send_reply(status, headers, payload, file_path)

    def read_body_to(self, path):
        """The request body into path, chunked or by Content-Length; returns its size."""
        total = 0
        with open(path, "wb") as sink:
            if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
                while True:
                    size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                    if size == 0:
                        while self.rfile.readline().strip():
                            pass
                        break
                    total += self.copy_body(size, sink)
                    self.rfile.readline()
            else:
                total = self.copy_body(int(self.headers.get("Content-Length", "0")), sink)
        return total

    def do_GET(self):
        if self.is_control():
            return self.control("GET", self.path)
        self.answer(400, "Error in call to API function: expected POST")

    def control_reads(self):
        stand_in = self.server.stand_in
        return {"/_control/files": lambda _: (200, {name: dict(acc.entries) for name, acc in stand_in.accounts.items()}),
                "/_control/sessions": lambda _: (200, sorted(stand_in.sessions))}

    def fault_of(self, body):
        return body.get("body"), {"headers": body.get("headers") or {}}

    def do_POST(self):
        stand_in = self.server.stand_in
        if self.is_control():
            return self.control("POST", self.path)
        route = self.path.split("?", 1)[0][len("/2/"):] if self.path.startswith("/2/") else self.path
        record = {"route": route, "host": self.server.role, "arg": self.headers.get("Dropbox-API-Arg"),
                  "content_type": self.headers.get("Content-Type")}
        temp = os.path.join(stand_in.root, "sessions", "upload-" + uuid.uuid4().hex)
        try:
            # The body is read whatever the answer, so that the connection stays usable.
            size = self.read_body_to(temp)
            headers = None
            try:
                status, reply, download = self.route(route, record, temp, size)
            except ApiError as error:
                status, reply, download = error.status, error.body, None
                headers = error.headers
            record["status"] = status
            stand_in.calls.add(record)
            if download is not None:
                self.answer(200, None, {"Dropbox-API-Result": json.dumps(reply, ensure_ascii=True)}, file_path=download)
            else:
                self.answer(status, reply, headers)
        finally:
            if os.path.exists(temp):
                os.unlink(temp)

    def route(self, route, record, temp, size):
        stand_in = self.server.stand_in
        if route not in ROUTES:
            raise ApiError(404, "Unknown API function: \"%s\"" % route)
        style, fields, required = ROUTES[route]
        wanted_host = "api" if style == "rpc" else "content"
        if self.server.role != wanted_host:
            raise bad_request(route, "this route is served by the %s host" % wanted_host)
        authorization = self.headers.get("Authorization")
        if not authorization:
            raise bad_request(route, "Must provide HTTP header \"Authorization\" or URL parameter \"authorization\".")
        if not authorization.startswith("Bearer "):
            raise bad_request(route, "Invalid authorization value in HTTP header \"Authorization\": \"%s\"."
                              % authorization.split(" ")[0])
        account, problem = stand_in.tokens.account_of(authorization[len("Bearer "):])
        if problem:
            tag = problem + "_access_token"
            raise ApiError(401, {"error_summary": tag + "/", "error": {".tag": tag}})
        record["account"] = account
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if style == "rpc":
            if content_type != "application/json":
                raise bad_request(route, "Bad HTTP \"Content-Type\" header: \"%s\".  Expecting one of "
                                         "\"application/json\", \"application/json; charset=utf-8\", "
                                         "\"text/plain; charset=dropbox-cors-hack\"." % self.headers.get("Content-Type"))
            with open(temp, "rb") as source:
                text = source.read()
            try:
                args = json.loads(text.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                raise bad_request(route, "request body: could not decode input as JSON")
            where = "request body"
        else:
            header = self.headers.get("Dropbox-API-Arg")
            if header is None:
                raise bad_request(route, "Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\".")
            if any(ord(ch) > 0x7E for ch in header):
                raise bad_request(route, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON "
                                         "(non-ASCII characters must be escaped)")
            try:
                args = json.loads(header)
            except ValueError:
                raise bad_request(route, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON")
            where = "HTTP header \"Dropbox-API-Arg\""
            if style == "content-upload":
                if content_type != "application/octet-stream":
                    raise bad_request(route, "Bad HTTP \"Content-Type\" header: \"%s\".  Expecting one of "
                                             "\"application/octet-stream\", \"text/plain; charset=dropbox-cors-hack\"."
                                      % self.headers.get("Content-Type"))
                record["size"] = size
                if size > MAX_PAYLOAD:
                    raise route_error(["payload_too_large"], {".tag": "payload_too_large"})
            else:
                if content_type not in ("", "text/plain"):
                    raise bad_request(route, "Bad HTTP \"Content-Type\" header: \"%s\".  Expecting one of "
                                             "\"text/plain\"." % self.headers.get("Content-Type"))
                if size:
                    raise bad_request(route, "this route takes no request body")
        stand_in.check_members(route, where, args, fields, required)
        fault = stand_in.faults.take(route)
        if fault:
            raise ApiError(fault["status"], fault["body"], fault["headers"])
        reply, download = stand_in.handle(route, account, args, temp if style == "content-upload" else None)
        return 200, reply, download


class Listener(common.Listener):
    handler_class = Handler
