#!/usr/bin/python3
"""The Google Drive stand-in checked against Google's own Python client (Debian's python3-googleapi,
which ships no Drive discovery document): the resumable protocol is driven by its MediaFileUpload
and HttpRequest.next_chunk(), downloads by its MediaIoBaseDownload, and errors are parsed by its
HttpError, so a status, header or reply shape the real API does not have makes these tests fail.
Plain documented requests cover the metadata routes and what the client never sends wrong.
"""

import io
import json
import os
import tempfile
import unittest
import urllib.parse

import httplib2
from googleapiclient import errors, http as gapi_http

from standin_testing import emulator_state, start_stand_in, stop_stand_in

TOKEN = "ya29.test-token-1"
PAGE = 3
QUANTUM = 256 * 1024
FOLDER = "application/vnd.google-apps.folder"


class BearerHttp:
    """The client's own httplib2.Http (build_http: 308 is no redirect) authorising every request, as
    google-auth's AuthorizedHttp does."""

    def __init__(self, token):
        self.http = gapi_http.build_http()
        self.token = token

    def request(self, uri, method="GET", body=None, headers=None, **kwargs):
        headers = dict(headers or {})
        if self.token is not None:
            headers["authorization"] = "Bearer " + self.token
        return self.http.request(uri, method, body=body, headers=headers, **kwargs)


def as_json(resp, content):
    return json.loads(content) if content else None


class GoogleStandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="google-standin-")
        state = emulator_state(cls.folder, 51, "ya29.issued", "ya29.old")
        cls.process, ports, _ = start_stand_in("google", cls.folder, TOKEN, PAGE, state)
        cls.port = ports["api"]
        cls.base = "http://127.0.0.1:%d" % cls.port
        cls.http = BearerHttp(TOKEN)

    @classmethod
    def tearDownClass(cls):
        stop_stand_in(cls.process, cls.folder)

    # --- helpers ---------------------------------------------------------------------------------

    def call(self, method, path, params=None, body=None, http=None, headers=None):
        """A plain request through the client's HttpRequest; its reply parsed, errors as HttpError."""
        uri = self.base + path + ("?" + urllib.parse.urlencode(params) if params else "")
        heads = dict(headers or {})
        if body is not None:
            heads["content-type"] = "application/json"
            body = json.dumps(body)
        return gapi_http.HttpRequest(http or self.http, as_json, uri, method=method, body=body, headers=heads).execute()

    def error_of(self, *args, **kwargs):
        with self.assertRaises(errors.HttpError) as caught:
            self.call(*args, **kwargs)
        error = caught.exception
        detail = json.loads(error.content)["error"]
        self.assertEqual(detail["code"], error.resp.status)
        self.assertTrue(detail["message"] and detail["errors"][0]["domain"] and detail["errors"][0]["message"])
        return error.resp.status, detail["errors"][0]["reason"]

    def folder_in(self, name, parent="root"):
        return self.call("POST", "/drive/v3/files", {"fields": "id"},
                         {"name": name, "mimeType": FOLDER, "parents": [parent]})["id"]

    def upload(self, data, name, parent, chunksize=QUANTUM):
        path = os.path.join(self.folder, "upload.bin")
        with open(path, "wb") as sink:
            sink.write(data)
        media = gapi_http.MediaFileUpload(path, mimetype="application/octet-stream", chunksize=chunksize,
                                          resumable=True)
        request = gapi_http.HttpRequest(self.http, as_json,
                                        self.base + "/upload/drive/v3/files?uploadType=resumable&fields=id%2Csize",
                                        method="POST", body=json.dumps({"name": name, "parents": [parent]}),
                                        headers={"content-type": "application/json"}, resumable=media)
        return request

    def download(self, file_id):
        sink = io.BytesIO()
        request = gapi_http.HttpRequest(self.http, as_json, "%s/drive/v3/files/%s?alt=media" % (self.base, file_id))
        downloader = gapi_http.MediaIoBaseDownload(sink, request, chunksize=QUANTUM)
        done, pieces = False, 0
        while not done:
            _, done = downloader.next_chunk()
            pieces += 1
        return sink.getvalue(), pieces

    def names(self, query, **extra):
        params = dict({"q": query, "fields": "nextPageToken,files(id,name)"}, **extra)
        found, pages = [], 0
        while True:
            reply = self.call("GET", "/drive/v3/files", params)
            found += reply["files"]
            pages += 1
            if "nextPageToken" not in reply:
                return found, pages
            params["pageToken"] = reply["nextPageToken"]

    # --- tests -----------------------------------------------------------------------------------

    def test_resumable_upload_in_pieces_and_ranged_download(self):
        parent = self.folder_in("pieces")
        data = os.urandom(3 * QUANTUM + 1000)
        request = self.upload(data, "a.zip", parent)
        response, pieces, progress = None, 0, []
        while response is None:
            status, response = request.next_chunk()
            pieces += 1
            if status:
                progress.append(status.resumable_progress)
        self.assertEqual(pieces, 4)
        self.assertEqual(progress, [QUANTUM, 2 * QUANTUM, 3 * QUANTUM])
        self.assertEqual(response["size"], str(len(data)))
        content, pieces = self.download(response["id"])
        self.assertEqual(content, data)
        self.assertEqual(pieces, 4)
        meta = self.call("GET", "/drive/v3/files/" + response["id"], {"fields": "name,parents,size,trashed"})
        self.assertEqual(meta, {"name": "a.zip", "parents": [parent], "size": str(len(data)), "trashed": False})

    def test_failed_piece_is_resumed_from_the_status_query(self):
        parent = self.folder_in("resume")
        data = os.urandom(2 * QUANTUM + 7)
        request = self.upload(data, "b.zip", parent)
        request.next_chunk()
        self.control("fault", {"route": "upload.piece", "status": 503, "reason": "backendError", "retry_after": 2})
        with self.assertRaises(errors.HttpError) as caught:
            request.next_chunk()
        self.assertEqual(caught.exception.resp.status, 503)
        self.assertEqual(caught.exception.resp["retry-after"], "2")
        response = None
        while response is None:  # the client first asks "bytes */N" and goes on from the Range
            _, response = request.next_chunk()
        self.assertEqual(self.download(response["id"])[0], data)
        ranges = [c["content_range"] for c in self.control_get("calls") if c.get("route") == "upload.piece"]
        self.assertIn("bytes */%d" % len(data), ranges)

    def test_pieces_the_protocol_refuses(self):
        start = self.raw("POST", "/upload/drive/v3/files?uploadType=resumable", json.dumps({"name": "c.zip"}),
                         {"content-type": "application/json", "x-upload-content-length": str(3 * QUANTUM)})
        self.assertEqual(start[0].status, 200)
        location = start[0]["location"]
        self.assertIn("upload_id=", location)
        piece = os.urandom(QUANTUM)
        cases = [
            ("short piece not last", "bytes 0-99/%d" % (3 * QUANTUM), piece[:100], 400),
            ("range longer than body", "bytes 0-%d/%d" % (QUANTUM, 3 * QUANTUM), piece, 400),
            ("wrong offset", "bytes %d-%d/%d" % (QUANTUM, 2 * QUANTUM - 1, 3 * QUANTUM), piece, 400),
            ("total differs", "bytes 0-%d/%d" % (QUANTUM - 1, 4 * QUANTUM), piece, 400),
            ("bad header", "0-%d" % (QUANTUM - 1), piece, 400),
            ("first piece", "bytes 0-%d/*" % (QUANTUM - 1), piece, 308),
            ("status query", "bytes */%d" % (3 * QUANTUM), b"", 308),
        ]
        for label, content_range, body, status in cases:
            reply, content = self.raw("PUT", location, body, {"content-range": content_range})
            self.assertEqual(reply.status, status, label)
            if status == 308:
                self.assertEqual(reply["range"], "bytes=0-%d" % (QUANTUM - 1), label)
            else:
                self.assertEqual(json.loads(content)["error"]["code"], 400, label)
        self.assertEqual(self.raw("PUT", location.replace("upload_id=", "upload_id=x"), piece,
                                  {"content-range": "bytes 0-%d/*" % (QUANTUM - 1)})[0].status, 404)
        self.control("expire_uploads", {})
        self.assertEqual(self.raw("PUT", location, b"", {"content-range": "bytes */*"})[0].status, 404)

    def test_queries_pages_and_the_trash(self):
        parent = self.folder_in("list")
        odd = ["it's.zip", 'say "hi".zip', "a b#1%2.zip", "\u00e9t\u00e9 \u00fc.zip", "back\\slash.zip"]
        ids = {}
        for name in odd + ["same.zip", "same.zip", "f1.zip", "f2.zip"]:
            ids.setdefault(name, []).append(self.call("POST", "/drive/v3/files", {"fields": "id"},
                                                      {"name": name, "parents": [parent]})["id"])
        in_parent = "'%s' in parents and trashed = false" % parent
        found, pages = self.names(in_parent)
        self.assertEqual(len(found), 9)
        self.assertEqual(pages, 3)
        for name in odd:
            quoted = "'" + name.replace("\\", "\\\\").replace("'", "\\'") + "'"
            found, _ = self.names("name = %s and %s" % (quoted, in_parent))
            self.assertEqual([f["id"] for f in found], ids[name], name)
        found, _ = self.names("name = 'same.zip' and " + in_parent)
        self.assertEqual([f["id"] for f in found], ids["same.zip"])  # creation order
        # Trashed: gone from the listing, still reachable by id.
        self.call("PATCH", "/drive/v3/files/" + ids["f1.zip"][0], body={"trashed": True})
        found, _ = self.names("name = 'f1.zip' and " + in_parent)
        self.assertEqual(found, [])
        self.assertTrue(self.call("GET", "/drive/v3/files/" + ids["f1.zip"][0], {"fields": "trashed"})["trashed"])
        found, _ = self.names("name = 'f1.zip' and '%s' in parents and trashed = true" % parent)
        self.assertEqual(len(found), 1)
        # The root alias, and the documented default fields.
        listed = self.call("GET", "/drive/v3/files", {"q": "name = 'list' and 'root' in parents"})
        self.assertEqual(listed["files"], [{"kind": "drive#file", "id": parent, "name": "list", "mimeType": FOLDER}])
        self.assertEqual(self.call("DELETE", "/drive/v3/files/" + ids["f2.zip"][0]), None)
        self.assertEqual(self.error_of("GET", "/drive/v3/files/" + ids["f2.zip"][0]), (404, "notFound"))

    def test_requests_the_real_api_refuses(self):
        list_path = "/drive/v3/files"
        cases = [
            ("double-quoted literal", list_path, {"q": 'name = "x"'}, (400, "invalid")),
            ("unquoted name", list_path, {"q": "name = x"}, (400, "invalid")),
            ("bad escape", list_path, {"q": "name = 'a\\b'"}, (400, "invalid")),
            ("unterminated", list_path, {"q": "name = 'a"}, (400, "invalid")),
            ("capital boolean", list_path, {"q": "trashed = False"}, (400, "invalid")),
            ("unknown term", list_path, {"q": "colour = 'red'"}, (400, "invalid")),
            ("page size", list_path, {"pageSize": "0"}, (400, "invalid")),
            ("page token", list_path, {"pageToken": "nonsense"}, (400, "invalid")),
            ("unknown field", list_path, {"fields": "files(id,colour)"}, (400, "invalidParameter")),
            ("unknown parameter", list_path, {"colour": "red"}, (400, "invalidParameter")),
            ("unknown file", "/drive/v3/files/nope", None, (404, "notFound")),
        ]
        for label, path, params, expected in cases:
            self.assertEqual(self.error_of("GET", path, params), expected, label)
        self.assertEqual(self.error_of("POST", list_path, None, {"name": "x", "colour": 1}), (400, "badRequest"))
        self.assertEqual(self.error_of("POST", list_path, None, {"name": "x", "parents": ["nope"]}), (404, "notFound"))
        self.assertEqual(self.error_of("POST", list_path, None, {"name": "x", "parents": "root"}), (400, "badRequest"))
        for token, reason in ((None, "required"), ("ya29.old", "authError"), ("ya29.unknown", "authError")):
            self.assertEqual(self.error_of("GET", list_path, http=BearerHttp(token)), (401, reason), token)
        self.control("fault", {"route": "files.list", "status": 429, "reason": "rateLimitExceeded",
                               "domain": "usageLimits", "retry_after": 1})
        self.assertEqual(self.error_of("GET", list_path), (429, "rateLimitExceeded"))

    def test_accounts_are_apart(self):
        issued = BearerHttp("ya29.issued")
        made = self.call("POST", "/drive/v3/files", {"fields": "id"}, {"name": "own.zip"}, http=issued)["id"]
        self.assertEqual(self.error_of("GET", "/drive/v3/files/" + made), (404, "notFound"))
        self.assertEqual(self.call("GET", "/drive/v3/files/" + made, {"fields": "name"}, http=issued),
                         {"name": "own.zip"})

    # --- raw access --------------------------------------------------------------------------------

    def raw(self, method, uri, body, headers):
        if uri.startswith("/"):
            uri = self.base + uri
        return self.http.request(uri, method, body=body, headers=headers)

    def control(self, path, body):
        reply, content = httplib2.Http().request(self.base + "/_control/" + path, "POST", body=json.dumps(body),
                                                 headers={"content-type": "application/json"})
        self.assertEqual(reply.status, 200, content)

    def control_get(self, path):
        reply, content = httplib2.Http().request(self.base + "/_control/" + path, "GET")
        return json.loads(content)


if __name__ == "__main__":
    unittest.main()
