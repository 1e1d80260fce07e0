"""A Microsoft Graph (OneDrive) stand-in, written from Microsoft's public Graph v1.0 documentation
of driveItem: get by id or path, list children, create folder, createUploadSession, upload
bytes to the session, simple upload (PUT content), download content, delete.

Two listeners. "graph" answers /v1.0/me/drive/... with a bearer token. "upload" answers the
pre-authenticated URLs: the upload session URLs handed out by createUploadSession (PUT a piece,
DELETE to cancel) and the download URLs that GET .../content redirects to (302 Found with a
Location, as Graph does). Neither takes a token: an Authorization header sent to an upload URL is
refused with 401, as the documentation warns.

Items live in a tree per account: ROOT/<account>/index.json holds them by id, file contents sit in
ROOT/<account>/blobs/<id>. "root" names the drive's root. Addressing: items/{id}, root,
root:/a/b, items/{id}:/name, each with or without the closing ":" and with /children, /content
or /createUploadSession after it. Names are compared without regard to case, as OneDrive does.

Refused as Graph refuses them: a missing or unknown token (401 InvalidAuthenticationToken), a
path or parent that does not exist (404 itemNotFound), a name already there with
conflictBehavior "fail" (409 nameAlreadyExists), invalid characters in a name, unknown JSON
members or a body that is not JSON (400 invalidRequest), a piece that does not start where the
session expects (416 with nextExpectedRanges-style message), a piece that is not a multiple of
320 KiB unless it ends the file, more than 60 MiB, a Content-Length that disagrees with the
Content-Range, an unknown or expired session (404 itemNotFound).
"""

import datetime
import io
import json
import os
import re
import secrets
import threading
import time
import urllib.parse
import uuid

from providers import common

BLOCK = 1024 * 1024
PIECE_UNIT = 320 * 1024
MAX_PIECE = 60 * 1024 * 1024
MAX_SIMPLE_UPLOAD = 250 * 1024 * 1024
SESSION_SECONDS = 15 * 60
DOWNLOAD_URL_SECONDS = 5 * 60
INVALID_NAME_CHARACTERS = set('"*:<>?/\\|')
CONFLICT_VALUES = ("fail", "replace", "rename")
FOLDER_MEMBERS = {"name", "folder", "@microsoft.graph.conflictBehavior", "description", "fileSystemInfo"}
SESSION_MEMBERS = {"item", "deferCommit"}
SESSION_ITEM_MEMBERS = {"@odata.type", "@microsoft.graph.conflictBehavior", "description", "fileSize",
                        "fileSystemInfo", "name"}
RANGE = re.compile(r"\Abytes (\d+)-(\d+)/(\d+)\Z")


class GraphError(Exception):
    """An answer other than success, in Graph's error shape."""

    def __init__(self, status, code, message, headers=None):
        super().__init__(message)
        self.status = status
        self.body = {"error": {"code": code, "message": message,
                               "innerError": {"date": now_text(), "request-id": str(uuid.uuid4()),
                                              "client-request-id": str(uuid.uuid4())}}}
        self.headers = headers or {}


def not_found(message="The resource could not be found."):
    return GraphError(404, "itemNotFound", message)


def invalid(message):
    return GraphError(400, "invalidRequest", message)


def now_text(offset_seconds=0):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


def check_name(name):
    if not name or name.strip() != name.rstrip() or name.endswith(".") or any(c in INVALID_NAME_CHARACTERS for c in name):
        raise invalid("The provided name contains invalid characters or is not valid: %r" % name)


class Account(common.AccountFolder):
    """One account's drive: items by id, file bytes in blobs/."""

    def __init__(self, folder):
        super().__init__(folder)
        self.items = self.read_index()
        if self.items is None:
            self.items = {"root": {"id": "root", "name": "root", "parent": None, "folder": True, "size": 0,
                                   "created": now_text(), "modified": now_text()}}

    def save(self):
        self.write_index(self.items)

    def blob(self, item_id):
        return self.blob_path(item_id)

    def child(self, parent_id, name):
        for item in self.items.values():
            if item["parent"] == parent_id and item["name"].lower() == name.lower():
                return item
        return None

    def children(self, parent_id):
        return sorted((i for i in self.items.values() if i["parent"] == parent_id), key=lambda i: i["name"].lower())

    def by_path(self, start_id, path):
        """The item at path (levels split by "/", already decoded) below start_id."""
        item = self.items.get(start_id)
        if item is None:
            raise not_found("Item does not exist")
        for level in [p for p in path.split("/") if p]:
            if not item["folder"]:
                raise not_found("Item does not exist")
            item = self.child(item["id"], level)
            if item is None:
                raise not_found("Item does not exist")
        return item

    def free_name(self, parent_id, name, conflict):
        """The name a new item gets under parent_id, or raises for "fail"; also the item replaced."""
        existing = self.child(parent_id, name)
        if existing is None:
            return name, None
        if conflict == "fail":
            raise GraphError(409, "nameAlreadyExists", "The specified item name already exists.")
        if conflict == "replace":
            return name, existing
        stem, dot, extension = name.rpartition(".")
        if not dot or not stem:
            stem, extension = name, ""
        for number in range(1, 10000):
            candidate = "%s %d%s" % (stem, number, "." + extension if extension else "")
            if self.child(parent_id, candidate) is None:
                return candidate, None
        raise GraphError(409, "nameAlreadyExists", "The specified item name already exists.")

    def remove(self, item_id):
        for child in self.children(item_id):
            self.remove(child["id"])
        item = self.items.pop(item_id)
        if not item["folder"] and os.path.exists(self.blob(item_id)):
            os.unlink(self.blob(item_id))

    def path_of(self, item):
        levels = []
        while item["parent"] is not None:
            levels.append(item["name"])
            item = self.items[item["parent"]]
        return "/" + "/".join(reversed(levels))

    def resource(self, item):
        out = {"id": item["id"], "name": item["name"], "size": item["size"], "createdDateTime": item["created"],
               "lastModifiedDateTime": item["modified"], "eTag": '"{%s},1"' % item["id"],
               "fileSystemInfo": {"createdDateTime": item["created"], "lastModifiedDateTime": item["modified"]}}
        if item["parent"] is not None:
            parent_path = self.path_of(self.items[item["parent"]])
            out["parentReference"] = {"driveId": "b!standin", "driveType": "personal", "id": item["parent"],
                                      "path": "/drive/root:" + ("" if parent_path == "/" else parent_path)}
        if item["folder"]:
            out["folder"] = {"childCount": len(self.children(item["id"]))}
        else:
            out["file"] = {"mimeType": "application/octet-stream"}
        return out


class OneDriveStandIn(common.StandIn):
    account_class = Account

    def __init__(self, root, tokens, faults, calls, page_size=200):
        super().__init__(root, tokens, faults, calls, page_size, threading.RLock())
        self.sessions = {}
        self.downloads = {}
        self.pages = {}
        self.sessions_folder = os.path.join(root, "sessions")
        os.makedirs(self.sessions_folder, exist_ok=True)

    # --- item creation ---------------------------------------------------------------------------

    def create_folder(self, account, parent_id, body):
        parent = account.items.get(parent_id)
        if parent is None or not parent["folder"]:
            raise not_found("Item does not exist")
        unknown = set(body) - FOLDER_MEMBERS
        if unknown:
            raise invalid("Property '%s' does not exist on type 'microsoft.graph.driveItem'." % sorted(unknown)[0])
        if not isinstance(body.get("name"), str) or not isinstance(body.get("folder"), dict):
            raise invalid("A folder needs a \"name\" and a \"folder\" facet.")
        check_name(body["name"])
        conflict = body.get("@microsoft.graph.conflictBehavior", "fail")
        if conflict not in CONFLICT_VALUES:
            raise invalid("Invalid value for @microsoft.graph.conflictBehavior: %r" % conflict)
        if conflict == "replace":
            conflict = "rename" if (account.child(parent_id, body["name"]) or {}).get("folder") else conflict
        name, replaced = account.free_name(parent_id, body["name"], conflict)
        if replaced is not None:
            account.remove(replaced["id"])
        item = {"id": "F" + secrets.token_hex(8).upper(), "name": name, "parent": parent_id, "folder": True,
                "size": 0, "created": now_text(), "modified": now_text()}
        account.items[item["id"]] = item
        account.save()
        return account.resource(item)

    def store_file(self, account, parent_id, name, conflict, source):
        """Moves source into the drive as parent/name; the new item's resource."""
        parent = account.items.get(parent_id)
        if parent is None or not parent["folder"]:
            raise not_found("Item does not exist")
        name, replaced = account.free_name(parent_id, name, conflict)
        if replaced is not None and replaced["folder"]:
            raise GraphError(409, "nameAlreadyExists", "The specified item name already exists.")
        item_id = replaced["id"] if replaced else "D" + secrets.token_hex(8).upper()
        item = {"id": item_id, "name": name, "parent": parent_id, "folder": False,
                "size": os.path.getsize(source), "created": replaced["created"] if replaced else now_text(),
                "modified": now_text()}
        os.replace(source, account.blob(item_id))
        account.items[item_id] = item
        account.save()
        return account.resource(item)

    # --- sessions --------------------------------------------------------------------------------

    def session(self, session_id):
        session = self.sessions.get(session_id)
        if session is None or session["expires"] < time.time():
            raise not_found("The upload session was not found or has expired.")
        return session

    def drop_session(self, session_id):
        session = self.sessions.pop(session_id, None)
        if session and os.path.exists(session["file"]):
            os.unlink(session["file"])


class Handler(common.MethodDispatch, common.Handler):
    server_version = "OneDriveStandIn"
    block_size = BLOCK
    control_role = "graph"

    # --- plumbing --------------------------------------------------------------------------------

    def answer(self, status, body=None, headers=None, file_path=None):
        headers = dict(headers or {})
        payload = b""
        if file_path is not None:
            headers["Content-Type"] = "application/octet-stream"
        elif body is not None:
            payload = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        self.send_reply(status, headers, payload, file_path)

    def read_body(self, sink=None, limit=None):
        """The body by Content-Length (chunked bodies are refused: Graph wants a length). Into sink
        when given (returns the size), else returned as bytes."""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            raise GraphError(411, "invalidRequest", "Content-Length is required.")
        remaining = int(self.headers.get("Content-Length", "0") or "0")
        if limit is not None and remaining > limit:
            raise GraphError(413, "requestTooLarge", "The request body is too large.")
        if sink is not None:
            return self.copy_body(remaining, sink)
        collected = io.BytesIO()
        self.copy_body(remaining, collected)
        return collected.getvalue()

    def drain(self):
        try:
            self.read_body(open(os.devnull, "wb"))
        except (GraphError, ValueError, ConnectionError):
            self.close_connection = True

    def json_body(self):
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        try:
            text = self.read_body(limit=1024 * 1024)
        except GraphError:
            self.close_connection = True
            raise
        if not text:
            return {}
        if content_type != "application/json":
            raise invalid("Content-Type must be application/json.")
        try:
            body = json.loads(text.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise invalid("Unable to read JSON request payload.")
        if not isinstance(body, dict):
            raise invalid("The request body must be a JSON object.")
        return body

    def base_url(self, role):
        port = self.server.stand_in.ports[role]
        scheme = "https" if self.server.tls else "http"
        return "%s://127.0.0.1:%d" % (scheme, port)

    def dispatch(self, method):
        stand_in = self.server.stand_in
        record = {"method": method, "host": self.server.role, "path": self.path,
                  "authorization": "Authorization" in self.headers,
                  "content_range": self.headers.get("Content-Range"),
                  "content_length": self.headers.get("Content-Length")}
        body_read = [False]
        try:
            if self.is_control():
                return self.control(method, self.path)
            if self.server.role == "graph":
                status, reply, headers, file_path = self.graph(method, record, body_read)
            else:
                status, reply, headers, file_path = self.upload(method, record, body_read)
        except GraphError as error:
            status, reply, headers, file_path = error.status, error.body, error.headers, None
            if not body_read[0]:
                self.drain()
        record["status"] = status
        stand_in.calls.add(record)
        self.answer(status, reply, headers, file_path)

    def take_fault(self, route):
        fault = self.server.stand_in.faults.take(route)
        if fault:
            headers = {}
            if fault.get("retry_after") is not None:
                headers["Retry-After"] = str(fault["retry_after"])
            body = fault["body"] if fault["body"] is not None else {}
            error = GraphError(fault["status"], body.get("code", "serviceNotAvailable"),
                               body.get("message", "Injected failure"), headers)
            raise error

    # --- control ---------------------------------------------------------------------------------

    def control(self, method, path):
        with self.server.stand_in.lock:
            return super().control(method, path)

    def control_reads(self):
        stand_in = self.server.stand_in

        def files(_):
            out = {}
            for name, account in stand_in.accounts.items():
                out[name] = {account.path_of(item): {"id": item["id"], "size": item["size"], "folder": item["folder"]}
                             for item in account.items.values() if item["parent"] is not None}
            return 200, out

        def sessions(_):
            now = time.time()
            return 200, sorted(k for k, v in stand_in.sessions.items() if v["expires"] >= now)

        return {"/_control/files": files, "/_control/sessions": sessions}

    def control_actions(self):
        def expire_sessions(_):
            for session in self.server.stand_in.sessions.values():
                session["expires"] = time.time() - 1
            return 200, {"ok": True}

        return {"/_control/expire_sessions": expire_sessions}

    def fault_of(self, body):
        return body.get("body"), {"retry_after": body.get("retry_after")}

    # --- graph -----------------------------------------------------------------------------------

    def parse_address(self, raw):
        """(start id, decoded path or None, action) from the part after /v1.0/me/drive/."""
        if raw == "root" or raw.startswith("root:") or raw.startswith("root/"):
            start, rest = "root", raw[4:]
        elif raw.startswith("items/"):
            match = re.match(r"items/([^/:]+)", raw)
            if not match:
                raise invalid("Invalid request")
            start, rest = match.group(1), raw[match.end():]
        else:
            raise invalid("Invalid request")
        path = None
        if rest.startswith(":"):
            rest = rest[1:]
            end = rest.find(":")
            raw_path, rest = (rest, "") if end < 0 else (rest[:end], rest[end + 1:])
            if not raw_path.startswith("/") or "//" in raw_path or raw_path == "/":
                raise invalid("Invalid path: %s" % raw_path)
            levels = [urllib.parse.unquote(level, errors="strict") for level in raw_path[1:].rstrip("/").split("/")]
            for level in levels:
                if level in (".", ".."):
                    raise invalid("Invalid path: %s" % raw_path)
            path = "/".join(levels)
        if rest not in ("", "/children", "/content", "/createUploadSession"):
            raise invalid("Invalid request")
        return start, path, rest[1:]

    def authorise(self):
        stand_in = self.server.stand_in
        authorization = self.headers.get("Authorization")
        if not authorization:
            raise GraphError(401, "InvalidAuthenticationToken", "Access token is empty.")
        if not authorization.startswith("Bearer "):
            raise GraphError(401, "InvalidAuthenticationToken", "Access token validation failure.")
        account, problem = stand_in.tokens.account_of(authorization[len("Bearer "):])
        if problem == "expired":
            raise GraphError(401, "InvalidAuthenticationToken", "Access token has expired or is not yet valid.")
        if problem:
            raise GraphError(401, "InvalidAuthenticationToken", "IDX14100: JWT is not well formed.")
        return account

    def graph(self, method, record, body_read):
        stand_in = self.server.stand_in
        url = urllib.parse.urlsplit(self.path)
        if not url.path.startswith("/v1.0/me/drive/"):
            raise GraphError(400, "BadRequest", "Resource not found for the segment '%s'." % url.path)
        # The address is read first so that the call log names the route of a refused token too;
        # the token is still checked before any address error is answered.
        try:
            start, path, action = self.parse_address(url.path[len("/v1.0/me/drive/"):])
            address_error = None
        except GraphError as error:
            start, path, action, address_error = None, None, None, error
        route = {("GET", ""): "get_item", ("GET", "children"): "list_children", ("GET", "content"): "download",
                 ("POST", "children"): "create_folder", ("POST", "createUploadSession"): "create_session",
                 ("PUT", "content"): "simple_upload", ("DELETE", ""): "delete"}.get((method, action))
        record["route"] = route
        account_name = self.authorise()
        record["account"] = account_name
        if address_error:
            raise address_error
        if route is None:
            raise GraphError(405, "invalidRequest", "The request method is not allowed for this resource.")
        self.take_fault(route)
        account = stand_in.account(account_name)
        if route == "simple_upload":
            return self.simple_upload(account, start, path, url, body_read)
        body_read[0] = True
        body = self.json_body() if method == "POST" else {}
        if method != "POST":
            self.drain()
        with stand_in.lock:
            if route == "create_session":
                return self.create_session(account, start, path, body)
            item = account.by_path(start, path or "")
            if route == "get_item":
                return 200, account.resource(item), None, None
            if route == "create_folder":
                if not item["folder"]:
                    raise invalid("The parent is not a folder.")
                return 201, stand_in.create_folder(account, item["id"], body), None, None
            if route == "list_children":
                return self.list_children(account, item, url)
            if route == "delete":
                if item["id"] == "root":
                    raise GraphError(403, "accessDenied", "The root cannot be deleted.")
                account.remove(item["id"])
                account.save()
                return 204, None, None, None
            if route == "download":
                if item["folder"]:
                    raise not_found("The item has no content.")
                key = secrets.token_urlsafe(24)
                stand_in.downloads[key] = (account_name, item["id"], time.time() + DOWNLOAD_URL_SECONDS)
                return 302, None, {"Location": self.base_url("upload") + "/download/" + key}, None
        raise invalid("Invalid request")

    def list_children(self, account, item, url):
        stand_in = self.server.stand_in
        if not item["folder"]:
            return 200, {"value": []}, None, None
        query = urllib.parse.parse_qs(url.query)
        skip = query.get("$skiptoken", [None])[0]
        if skip is not None:
            state = stand_in.pages.pop(skip, None)
            if state is None or state[0] != item["id"]:
                raise invalid("Invalid $skiptoken.")
            start = state[1]
        else:
            start = 0
        size = stand_in.page_size
        if "$top" in query:
            size = min(size, int(query["$top"][0]))
        children = account.children(item["id"])
        reply = {"@odata.context": "https://graph.microsoft.com/v1.0/$metadata#users('me')/drive/items",
                 "value": [account.resource(child) for child in children[start:start + size]]}
        if start + size < len(children):
            token = secrets.token_urlsafe(12)
            stand_in.pages[token] = (item["id"], start + size)
            reply["@odata.nextLink"] = "%s%s?$skiptoken=%s" % (self.base_url("graph"), url.path, token)
        return 200, reply, None, None

    def split_target(self, account, start, path):
        """(parent item, file name) of an address that names a new file: a parent plus a path."""
        if not path:
            raise invalid("A file name is required.")
        parent_path, _, name = path.rpartition("/")
        check_name(name)
        parent = account.by_path(start, parent_path)
        if not parent["folder"]:
            raise invalid("The parent is not a folder.")
        return parent, name

    def create_session(self, account, start, path, body):
        stand_in = self.server.stand_in
        unknown = set(body) - SESSION_MEMBERS
        if unknown:
            raise invalid("Property '%s' does not exist as a declared property or extension property."
                          % sorted(unknown)[0])
        item = body.get("item", {})
        if not isinstance(item, dict):
            raise invalid("item must be an object.")
        unknown = set(item) - SESSION_ITEM_MEMBERS
        if unknown:
            raise invalid("Property '%s' does not exist on type 'microsoft.graph.driveItemUploadableProperties'."
                          % sorted(unknown)[0])
        conflict = item.get("@microsoft.graph.conflictBehavior", "replace")
        if conflict not in CONFLICT_VALUES:
            raise invalid("Invalid value for @microsoft.graph.conflictBehavior: %r" % conflict)
        file_size = item.get("fileSize")
        if file_size is not None and (not isinstance(file_size, int) or isinstance(file_size, bool) or file_size < 0):
            raise invalid("fileSize must be a non-negative integer.")
        parent, name = self.split_target(account, start, path)
        if "name" in item and item["name"] != name:
            raise invalid("The name in the body does not match the name in the path.")
        if conflict == "fail" and account.child(parent["id"], name) is not None:
            raise GraphError(409, "nameAlreadyExists", "The specified item name already exists.")
        session_id = secrets.token_hex(16)
        target = os.path.join(stand_in.sessions_folder, session_id)
        open(target, "wb").close()
        stand_in.sessions[session_id] = {"account": account, "parent": parent["id"], "name": name,
                                         "conflict": conflict, "file": target, "received": 0, "total": file_size,
                                         "expires": time.time() + SESSION_SECONDS}
        return 200, {"uploadUrl": self.base_url("upload") + "/up/" + session_id,
                     "expirationDateTime": now_text(SESSION_SECONDS), "nextExpectedRanges": ["0-"]}, None, None

    def simple_upload(self, account, start, path, url, body_read):
        stand_in = self.server.stand_in
        query = urllib.parse.parse_qs(url.query)
        conflict = query.get("@microsoft.graph.conflictBehavior", ["replace"])[0]
        if conflict not in CONFLICT_VALUES:
            raise invalid("Invalid value for @microsoft.graph.conflictBehavior: %r" % conflict)
        with stand_in.lock:
            parent, name = self.split_target(account, start, path)
        temp = os.path.join(stand_in.sessions_folder, "simple-" + uuid.uuid4().hex)
        try:
            with open(temp, "wb") as sink:
                self.read_body(sink, limit=MAX_SIMPLE_UPLOAD)
            body_read[0] = True
            with stand_in.lock:
                existed = account.child(parent["id"], name) is not None
                resource = stand_in.store_file(account, parent["id"], name, conflict, temp)
            return (200 if existed and conflict == "replace" else 201), resource, None, None
        finally:
            if os.path.exists(temp):
                os.unlink(temp)

    # --- pre-authenticated URLs ------------------------------------------------------------------

    def upload(self, method, record, body_read):
        stand_in = self.server.stand_in
        url = urllib.parse.urlsplit(self.path)
        if method == "GET" and url.path.startswith("/download/"):
            record["route"] = "download_url"
            with stand_in.lock:
                grant = stand_in.downloads.get(url.path[len("/download/"):])
                if grant is None or grant[2] < time.time():
                    raise GraphError(401, "unauthenticated", "The download URL is not valid or has expired.")
                account = stand_in.account(grant[0])
                if grant[1] not in account.items:
                    raise not_found()
                return 200, None, None, account.blob(grant[1])
        if not url.path.startswith("/up/"):
            raise not_found()
        session_id = url.path[len("/up/"):]
        if method == "DELETE":
            record["route"] = "cancel_session"
            with stand_in.lock:
                stand_in.session(session_id)
                stand_in.drop_session(session_id)
            return 204, None, None, None
        if method != "PUT":
            raise GraphError(405, "invalidRequest", "The request method is not allowed for this resource.")
        record["route"] = "upload_piece"
        if "Authorization" in self.headers:
            raise GraphError(401, "unauthenticated", "An upload URL takes no Authorization header.")
        self.take_fault("upload_piece")
        content_range = RANGE.match(self.headers.get("Content-Range", ""))
        if not content_range:
            raise invalid("The Content-Range header is missing or malformed.")
        first, last, total = (int(v) for v in content_range.groups())
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            raise GraphError(411, "invalidRequest", "Content-Length is required.")
        if last < first or last >= total or int(length) != last - first + 1:
            raise invalid("The Content-Range header does not match the Content-Length.")
        piece = last - first + 1
        if piece > MAX_PIECE:
            raise GraphError(413, "requestTooLarge", "A fragment must be smaller than 60 MiB.")
        with stand_in.lock:
            session = stand_in.session(session_id)
            if session["total"] is None:
                session["total"] = total
            if total != session["total"]:
                raise invalid("The total size differs from the size given before.")
            if first != session["received"]:
                raise GraphError(416, "invalidRange",
                                 "The uploaded fragment does not start at the next expected byte %d."
                                 % session["received"])
            if last + 1 < total and piece % PIECE_UNIT:
                raise invalid("A fragment that does not end the file must be a multiple of 320 KiB.")
            session["busy"] = True
        with open(session["file"], "ab") as sink:
            got = self.read_body(sink)
        body_read[0] = True
        with stand_in.lock:
            session["received"] += got
            session["expires"] = time.time() + SESSION_SECONDS
            if session["received"] < total:
                return 202, {"expirationDateTime": now_text(SESSION_SECONDS),
                             "nextExpectedRanges": ["%d-" % session["received"]]}, None, None
            account = session["account"]
            existed = account.child(session["parent"], session["name"]) is not None
            try:
                resource = stand_in.store_file(account, session["parent"], session["name"], session["conflict"],
                                               session["file"])
            finally:
                stand_in.drop_session(session_id)
            return (200 if existed else 201), resource, None, None


class Listener(common.Listener):
    handler_class = Handler
