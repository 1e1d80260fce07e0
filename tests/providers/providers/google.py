"""A Google Drive API v3 stand-in, written from Google's public Drive API documentation.

One listener serves both the metadata routes (/drive/v3/files...) and the upload routes
(/upload/drive/v3/files...), as the real API does on one host. Supported:

- files.list with the `q` search language (the terms `name`, `mimeType`, `trashed`, `starred`,
  `'<id>' in parents`, joined with `and`, `or`, `not` and parentheses), `pageSize`, `pageToken`,
  `orderBy` (ignored), `fields` partial responses; files are listed in creation order.
- files.get (metadata, or the content with `alt=media`, honouring a `Range` header), files.create
  of metadata only (folders, empty files), files.update (PATCH: name, trashed), files.delete.
- Resumable uploads: POST /upload/drive/v3/files?uploadType=resumable with the metadata answers
  200 and a `Location` holding `upload_id`; PUT pieces with `Content-Range: bytes a-b/total` (or
  `/*` while the total is unknown) answer 308 with `Range: bytes=0-n` until the last piece, which
  answers the new file's metadata; a status query is `Content-Range: bytes */total` with no body.

What the real API refuses is refused the same way, with its error shape {"error": {"code",
"message", "errors": [{"domain", "reason", "message", ...}]}}: a missing bearer token (401
required) or one the vendor did not issue or that expired (401 authError), malformed queries
(400 invalid, location q; string literals are single-quoted with \\' and \\\\ escapes as the
documentation says, so a double-quoted literal is malformed), unknown fields in `fields`, unknown
query parameters, unknown or mistyped metadata members, a parent that does not exist (404
notFound), upload pieces that do not start where the upload stands, are not a multiple of 256 KiB
without being the last, or disagree with their own length or the upload's declared size (400),
unknown or expired upload ids (404), files that do not exist (404 notFound "File not found: ID.").
Trashed files stay reachable by id and vanish from `trashed = false` listings.
"""

import base64
import hashlib
import json
import os
import re
import secrets
import time
import urllib.parse

from providers import common
from providers.google_errors import ApiError, bad_request, not_found
from providers.google_query import (FILE_FIELDS, FOLDER_MIME, LIST_FIELDS, QueryParser, matches, parse_fields,
                                    select)

BLOCK = 1024 * 1024
PIECE_QUANTUM = 256 * 1024
DEFAULT_FILE_FIELDS = ("kind", "id", "name", "mimeType")
# Members a request body may set, with their JSON kinds.
WRITABLE = {"name": str, "mimeType": str, "parents": list, "description": str, "starred": bool, "trashed": bool}
COMMON_PARAMS = {"fields", "prettyPrint", "key", "quotaUser", "userIp", "alt", "access_token", "$.xgafv", "callback"}
PARAMS = {
    "files.list": COMMON_PARAMS | {"q", "pageSize", "pageToken", "orderBy", "spaces", "corpora", "driveId",
                                   "includeItemsFromAllDrives", "supportsAllDrives", "supportsTeamDrives",
                                   "includeTeamDriveItems"},
    "files.get": COMMON_PARAMS | {"supportsAllDrives", "supportsTeamDrives", "acknowledgeAbuse"},
    "files.create": COMMON_PARAMS | {"supportsAllDrives", "supportsTeamDrives", "uploadType", "keepRevisionForever",
                                     "useContentAsIndexableText", "ignoreDefaultVisibility"},
    "files.update": COMMON_PARAMS | {"supportsAllDrives", "supportsTeamDrives", "addParents", "removeParents"},
    "files.delete": COMMON_PARAMS | {"supportsAllDrives", "supportsTeamDrives"},
    "upload.start": COMMON_PARAMS | {"uploadType", "supportsAllDrives", "supportsTeamDrives", "keepRevisionForever",
                                     "useContentAsIndexableText", "ignoreDefaultVisibility"},
    "upload.piece": COMMON_PARAMS | {"uploadType", "upload_id", "supportsAllDrives", "supportsTeamDrives"},
}


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())


# --- accounts ----------------------------------------------------------------------------------

class Account(common.AccountFolder):
    """One account's Drive: file entries by id (in creation order) and their contents in blobs/."""

    def __init__(self, folder):
        super().__init__(folder)
        try:
            state = self.read_index()
            self.root_id, self.files = state["root_id"], state["files"]
        except (KeyError, TypeError):
            self.root_id = new_id()
            self.files = {}

    def save(self):
        self.write_index({"root_id": self.root_id, "files": self.files})

    def blob(self, file_id):
        return self.blob_path(file_id)

    def resolve(self, file_id):
        return self.root_id if file_id == "root" else file_id

    def entry(self, file_id):
        file_id = self.resolve(file_id)
        if file_id == self.root_id:
            return {"kind": "drive#file", "id": self.root_id, "name": "My Drive", "mimeType": FOLDER_MIME,
                    "trashed": False, "parents": []}
        entry = self.files.get(file_id)
        if entry is None:
            raise not_found(file_id)
        return entry

    def add(self, metadata, content_path=None):
        parents = metadata.get("parents") or [self.root_id]
        if len(parents) != 1:
            raise ApiError(400, "cannotAddParent", "Increasing the number of parents is not allowed.")
        parent = self.entry(parents[0])
        if parent["mimeType"] != FOLDER_MIME:
            raise ApiError(400, "badRequest", "The parent %s is not a folder." % parents[0])
        file_id = new_id()
        stamp = now_text()
        entry = {"kind": "drive#file", "id": file_id, "name": metadata.get("name", "Untitled"),
                 "mimeType": metadata.get("mimeType") or "application/octet-stream", "parents": [parent["id"]],
                 "trashed": False, "explicitlyTrashed": False, "starred": metadata.get("starred", False),
                 "createdTime": stamp, "modifiedTime": stamp}
        if "description" in metadata:
            entry["description"] = metadata["description"]
        if entry["mimeType"] != FOLDER_MIME:
            target = self.blob(file_id)
            if content_path:
                os.replace(content_path, target)
            else:
                open(target, "wb").close()
            entry["size"] = str(os.path.getsize(target))
            digest = hashlib.md5()
            with open(target, "rb") as source:
                for block in iter(lambda: source.read(BLOCK), b""):
                    digest.update(block)
            entry["md5Checksum"] = digest.hexdigest()
        self.files[file_id] = entry
        self.save()
        return entry

    def remove(self, file_id):
        entry = self.entry(file_id)
        if entry["id"] == self.root_id:
            raise ApiError(403, "insufficientFilePermissions", "The user does not have sufficient permissions for "
                                                                "this file.")
        gone = [entry["id"]]
        while gone:
            current = gone.pop()
            self.files.pop(current, None)
            if os.path.exists(self.blob(current)):
                os.unlink(self.blob(current))
            gone += [i for i, e in self.files.items() if current in e.get("parents", [])]
        self.save()

    def set_trashed(self, file_id, trashed):
        entry = self.entry(file_id)
        entry["trashed"] = entry["explicitlyTrashed"] = trashed
        self.save()
        return entry


def new_id():
    return "1" + base64.urlsafe_b64encode(secrets.token_bytes(24)).decode().rstrip("=")


def check_metadata(value):
    if not isinstance(value, dict):
        raise bad_request("Invalid JSON payload received.")
    for key, item in value.items():
        if key not in WRITABLE:
            raise bad_request("Invalid JSON payload received. Unknown name \"%s\"." % key)
        if not isinstance(item, WRITABLE[key]):
            raise bad_request("Invalid value for %s." % key)
    for parent in value.get("parents", []):
        if not isinstance(parent, str):
            raise bad_request("Invalid value for parents.")
    return value


CONTENT_RANGE = re.compile(r"\Abytes (?:(\d+)-(\d+)|\*)/(\d+|\*)\Z")


class GoogleStandIn(common.StandIn):
    account_class = Account

    def __init__(self, root, tokens, faults, calls, page_size=1000):
        super().__init__(root, tokens, faults, calls, page_size)
        self.uploads = {}
        self.uploads_dir = os.path.join(root, "_uploads")
        os.makedirs(self.uploads_dir, exist_ok=True)

    # --- files ---------------------------------------------------------------------------------

    def list_files(self, account, params):
        selection = parse_fields(params["fields"], LIST_FIELDS, {"files"}) if "fields" in params else None
        page_size = 100
        if "pageSize" in params:
            if not re.fullmatch(r"\d+", params["pageSize"]) or not 1 <= int(params["pageSize"]) <= 1000:
                raise ApiError(400, "invalid", "Invalid value '%s'. Values must be within the range: [1, 1000]"
                               % params["pageSize"], "pageSize")
            page_size = int(params["pageSize"])
        query = params.get("q", "")
        tree = QueryParser(query).parse() if query.strip() else None
        start = 0
        if "pageToken" in params:
            try:
                state = json.loads(base64.urlsafe_b64decode(params["pageToken"].encode()).decode())
                if state["q"] != query:
                    raise ValueError("another query")
                start = int(state["at"])
            except (ValueError, KeyError, TypeError):
                raise ApiError(400, "invalid", "Invalid Value", "pageToken")
        found = [e for e in account.files.values() if tree is None or matches(tree, e, account.root_id)]
        end = start + min(page_size, self.page_size)
        reply = {"kind": "drive#fileList", "incompleteSearch": False, "files": found[start:end]}
        if end < len(found):
            reply["nextPageToken"] = base64.urlsafe_b64encode(json.dumps({"q": query, "at": end}).encode()).decode()
        if selection is None:
            reply["files"] = [{k: f[k] for k in DEFAULT_FILE_FIELDS if k in f} for f in reply["files"]]
            return reply
        return select(reply, selection)

    @staticmethod
    def file_reply(entry, params):
        if "fields" not in params:
            return {k: entry[k] for k in DEFAULT_FILE_FIELDS if k in entry}
        return select(entry, parse_fields(params["fields"], FILE_FIELDS, {}))

    # --- resumable uploads ---------------------------------------------------------------------

    def start_upload(self, account_name, params, metadata, headers, host):
        account = self.account(account_name)
        if metadata.get("parents"):
            for parent in metadata["parents"]:
                account.entry(parent)
        declared = headers.get("X-Upload-Content-Length")
        if declared is not None and not re.fullmatch(r"\d+", declared):
            raise bad_request("Invalid X-Upload-Content-Length.")
        upload_id = "ADPycd" + secrets.token_urlsafe(32)
        path = os.path.join(self.uploads_dir, upload_id)
        open(path, "wb").close()
        self.uploads[upload_id] = {"account": account_name, "metadata": metadata, "file": path, "received": 0,
                                   "total": int(declared) if declared is not None else None,
                                   "fields": params.get("fields"), "done": None}
        if "fields" in params:
            parse_fields(params["fields"], FILE_FIELDS, {})
        location = "%s/upload/drive/v3/files?uploadType=resumable&upload_id=%s" % (host, upload_id)
        return location

    def piece_plan(self, upload, content_range, length):
        """Checks a piece against the upload; returns (first, total or None) where first is the offset
        its bytes start at (None for a status query)."""
        if content_range is None:
            content_range = "bytes 0-%d/%d" % (length - 1, length) if length else "bytes */0"
        match = CONTENT_RANGE.match(content_range)
        if not match:
            raise bad_request("Failed to parse Content-Range header.")
        total = None if match.group(3) == "*" else int(match.group(3))
        if total is not None and upload["total"] is not None and total != upload["total"]:
            raise bad_request("The Content-Range total %d differs from the declared upload size %d."
                              % (total, upload["total"]))
        if match.group(1) is None:
            if length:
                raise bad_request("A status query carries no body.")
            return None, total
        first, last = int(match.group(1)), int(match.group(2))
        if last < first or last - first + 1 != length:
            raise bad_request("The Content-Range %s does not match the %d bytes sent." % (content_range, length))
        if first != upload["received"]:
            raise bad_request("Invalid request. According to the Content-Range header, the upload offset is %d "
                              "byte(s), which differs from the %d byte(s) already uploaded." % (first, upload["received"]))
        if total is not None and last + 1 > total:
            raise bad_request("The Content-Range %s reaches past the upload's size." % content_range)
        if (total is None or last + 1 < total) and length % PIECE_QUANTUM:
            raise bad_request("Invalid request. The number of bytes uploaded is required to be equal or greater "
                              "than 262144, except for the final request (it's recommended to be the exact "
                              "multiple of 262144). The received request contained %d bytes, which does not meet "
                              "this requirement." % length)
        return first, total

    def finish_upload(self, upload):
        account = self.account(upload["account"])
        entry = account.add(upload["metadata"], upload["file"])
        upload["done"] = entry["id"]
        return entry


class Handler(common.MethodDispatch, common.Handler):
    server_version = "GoogleDriveStandIn"
    block_size = BLOCK

    # --- plumbing ------------------------------------------------------------------------------

    def answer(self, status, body=None, headers=None, file_path=None, span=None):
        headers = dict(headers or {})
        payload = b""
        if file_path is not None:
            headers.setdefault("Content-Type", "application/octet-stream")
        elif body is not None:
            payload = json.dumps(body).encode()
            headers["Content-Type"] = "application/json; charset=UTF-8"
        self.send_reply(status, headers, payload, file_path, span)

    def body_length(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            raise bad_request("Chunked request bodies are not accepted here; send a Content-Length.")
        text = self.headers.get("Content-Length", "0")
        if not re.fullmatch(r"\d+", text):
            raise bad_request("Bad Content-Length.")
        return int(text)

    def read_json(self, length):
        data = self.rfile.read(length) if length else b""
        self.consumed = True
        if not data:
            return {}
        content_type = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if content_type != "application/json":
            raise bad_request("Media type '%s' is not supported. Valid media types: [application/json]" % content_type)
        try:
            return json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise ApiError(400, "parseError", "Parse Error")

    def authorise(self, optional=False):
        authorization = self.headers.get("Authorization")
        if not authorization:
            if optional:
                return None
            raise ApiError(401, "required", "Login Required.", "Authorization", "header",
                           {"WWW-Authenticate": 'Bearer realm="https://accounts.google.com/"'})
        token = authorization[len("Bearer "):] if authorization.startswith("Bearer ") else ""
        account, problem = self.server.stand_in.tokens.account_of(token)
        if problem:
            raise ApiError(401, "authError", "Invalid Credentials", "Authorization", "header",
                           {"WWW-Authenticate": 'Bearer realm="https://accounts.google.com/", error="invalid_token"'})
        return account

    def fault(self, route):
        fault = self.server.stand_in.faults.take(route)
        if not fault:
            return
        body = fault["body"] or {}
        error = ApiError(fault["status"], body.get("reason", "backendError"), body.get("message", "injected failure"),
                         domain=body.get("domain", "global"))
        if body.get("retry_after") is not None:
            error.headers["Retry-After"] = str(body["retry_after"])
        raise error

    def params_of(self, route, query):
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        params = {}
        for name, value in pairs:
            if name not in PARAMS[route]:
                raise ApiError(400, "invalidParameter", "Invalid parameter %s" % name, name)
            if name in params:
                raise ApiError(400, "invalidParameter", "Parameter %s given twice" % name, name)
            params[name] = value
        if params.get("alt", "json") not in ("json", "media"):
            raise ApiError(400, "invalidParameter", "Invalid value for alt", "alt")
        return params

    # --- dispatch ------------------------------------------------------------------------------

    def dispatch(self, method):
        stand_in = self.server.stand_in
        path, _, query = self.path.partition("?")
        if self.is_control():
            return self.control(method, path)
        record = {"method": method, "path": path, "query": query, "content_range": self.headers.get("Content-Range"),
                  "range": self.headers.get("Range"), "authorization": bool(self.headers.get("Authorization"))}
        self.consumed = False
        try:
            length = self.body_length()
            record["length"] = length
            status, body, headers, download = self.route(method, path, query, length, record)
        except ApiError as error:
            status, body, headers, download = error.status, error.body, error.headers, None
        except ConnectionError:
            self.close_connection = True
            return
        if not self.consumed:
            # Whatever the answer, the body is read so that the connection stays usable.
            try:
                self.copy_body(int(self.headers.get("Content-Length", "0") or 0), None)
            except (ConnectionError, ValueError):
                self.close_connection = True
        record["status"] = status
        stand_in.calls.add(record)
        if download is not None:
            self.answer(status, None, headers, file_path=download[0], span=download[1])
        else:
            self.answer(status, body, headers)

    def route(self, method, path, query, length, record):
        stand_in = self.server.stand_in
        file_match = re.fullmatch(r"/drive/v3/files/([^/]+)", path)
        if path == "/drive/v3/files" and method == "GET":
            route = "files.list"
        elif path == "/drive/v3/files" and method == "POST":
            route = "files.create"
        elif file_match and method == "GET":
            route = "files.get"
        elif file_match and method == "PATCH":
            route = "files.update"
        elif file_match and method == "DELETE":
            route = "files.delete"
        elif path == "/upload/drive/v3/files" and method == "POST":
            route = "upload.start"
        elif path == "/upload/drive/v3/files" and method == "PUT":
            route = "upload.piece"
        else:
            raise ApiError(404, "notFound", "Not Found")
        record["route"] = route
        params = self.params_of(route, query)
        if route == "upload.piece":
            return self.upload_piece(params, length, record)
        account_name = self.authorise()
        record["account"] = account_name
        if params.get("alt") == "media":
            route = record["route"] = "files.download"
            if method != "GET":
                raise ApiError(400, "invalidParameter", "alt=media is for downloads", "alt")
        self.fault(route)
        file_id = urllib.parse.unquote(file_match.group(1)) if file_match else None
        with stand_in.lock:
            account = stand_in.account(account_name)
            if route == "files.list":
                if length:
                    raise bad_request("files.list takes no body")
                return 200, stand_in.list_files(account, params), {}, None
            if route == "files.get":
                return 200, stand_in.file_reply(account.entry(file_id), params), {}, None
            if route == "files.download":
                entry = account.entry(file_id)
                if entry["mimeType"] == FOLDER_MIME:
                    raise ApiError(403, "fileNotDownloadable", "Only files with binary content can be downloaded.")
                return self.download(account, entry)
            if route == "files.delete":
                account.remove(file_id)
                return 204, None, {}, None
            metadata = check_metadata(self.read_json(length))
            if route == "files.update":
                entry = account.entry(file_id)
                for key in ("parents", "mimeType"):
                    if key in metadata:
                        raise ApiError(403, "fieldNotWritable", "The resource body includes fields which are not "
                                                                "directly writable.")
                if "trashed" in metadata:
                    account.set_trashed(entry["id"], metadata["trashed"])
                for key in ("name", "description", "starred"):
                    if key in metadata:
                        entry[key] = metadata[key]
                entry["modifiedTime"] = now_text()
                account.save()
                return 200, stand_in.file_reply(entry, params), {}, None
            if metadata.get("trashed"):
                raise bad_request("A new file cannot be trashed.")
            if route == "files.create":
                if params.get("uploadType"):
                    raise bad_request("Media uploads go to /upload/drive/v3/files.", "uploadType")
                return 200, stand_in.file_reply(account.add(metadata), params), {}, None
            # upload.start
            if params.get("uploadType") != "resumable":
                raise ApiError(400, "invalidParameter", "This stand-in takes resumable uploads only "
                                                         "(uploadType=resumable).", "uploadType")
            host = "%s://%s" % ("https" if self.server.tls else "http", self.headers.get("Host"))
            location = stand_in.start_upload(account_name, params, metadata, self.headers, host)
            return 200, None, {"Location": location}, None

    def download(self, account, entry):
        blob = account.blob(entry["id"])
        size = os.path.getsize(blob)
        wanted = self.headers.get("Range")
        if wanted is None:
            return 200, None, {}, (blob, (0, size - 1))
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted.strip())
        if not match or int(match.group(1)) >= max(size, 1):
            raise ApiError(416, "requestedRangeNotSatisfiable", "Request range not satisfiable")
        first = int(match.group(1))
        last = min(int(match.group(2)) if match.group(2) else size - 1, size - 1)
        return 206, None, {"Content-Range": "bytes %d-%d/%d" % (first, last, size)}, (blob, (first, last))

    def upload_piece(self, params, length, record):
        stand_in = self.server.stand_in
        upload_id = params.get("upload_id")
        with stand_in.lock:
            upload = stand_in.uploads.get(upload_id or "")
        if upload is None or upload.get("expired"):
            raise ApiError(404, "notFound", "No upload session %s." % upload_id, "upload_id")
        # The session URI itself authorises the upload; a bearer token sent with it must be valid.
        account = self.authorise(optional=True)
        if account is not None and account != upload["account"]:
            raise ApiError(403, "forbidden", "The upload session belongs to another user.")
        record["account"] = upload["account"]
        self.fault("upload.piece")
        with stand_in.lock:
            if upload["done"]:
                entry = stand_in.account(upload["account"]).entry(upload["done"])
                return 200, select(entry, parse_fields(upload["fields"], FILE_FIELDS, {}) if upload["fields"] else
                                   {k: None for k in DEFAULT_FILE_FIELDS}), {}, None
            first, total = stand_in.piece_plan(upload, self.headers.get("Content-Range"), length)
            if first is not None:
                with open(upload["file"], "ab") as sink:
                    try:
                        self.copy_body(length, sink)
                    except ConnectionError:
                        sink.truncate(upload["received"])
                        raise
                self.consumed = True
                upload["received"] += length
            if total is not None:
                upload["total"] = total
            if upload["total"] is not None and upload["received"] == upload["total"]:
                entry = stand_in.finish_upload(upload)
                reply = select(entry, parse_fields(upload["fields"], FILE_FIELDS, {})) if upload["fields"] else \
                    {k: entry[k] for k in DEFAULT_FILE_FIELDS if k in entry}
                return 200, reply, {}, None
            headers = {}
            if upload["received"]:
                headers["Range"] = "bytes=0-%d" % (upload["received"] - 1)
            return 308, None, headers, None

    # --- control -------------------------------------------------------------------------------

    def control_reads(self):
        stand_in = self.server.stand_in

        def files(_):
            with stand_in.lock:
                return 200, {name: {"root_id": acc.root_id, "files": list(acc.files.values())}
                             for name, acc in stand_in.accounts.items()}

        def sessions(_):
            with stand_in.lock:
                return 200, {upload_id: {k: u[k] for k in ("account", "received", "total", "done")}
                             for upload_id, u in stand_in.uploads.items() if not u.get("expired")}

        return {"/_control/files": files, "/_control/sessions": sessions}

    def control_actions(self):
        stand_in = self.server.stand_in

        def trash(body):
            with stand_in.lock:
                for account in stand_in.accounts.values():
                    if body["id"] in account.files:
                        account.set_trashed(body["id"], body.get("trashed", True))
                        return 200, {"ok": True}
            return 404, {"error": "no such file"}

        def expire_uploads(_):
            with stand_in.lock:
                for upload in stand_in.uploads.values():
                    upload["expired"] = True
            return 200, {"ok": True}

        return {"/_control/trash": trash, "/_control/expire_uploads": expire_uploads}

    def fault_of(self, body):
        return body, {}


class Listener(common.Listener):
    handler_class = Handler
