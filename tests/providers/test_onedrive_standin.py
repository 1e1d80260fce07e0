#!/usr/bin/env python3
"""The OneDrive stand-in checked against Microsoft Graph's documented protocol. Debian ships no
Graph client library, so the requests are made here with the standard library exactly as the
documentation shows them (paths, headers, bodies), and the replies are checked for the documented
statuses, members and error shape: a route, member, status or rule the real API does not have
fails these tests.
"""

import json
import os
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request

from standin_testing import emulator_state, start_stand_in, stop_stand_in

TOKEN = "EwB-fixed-token"
PAGE = 3
UNIT = 320 * 1024


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


OPENER = urllib.request.build_opener(NoRedirect)


class OneDriveStandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="onedrive-standin-")
        state = emulator_state(cls.folder, 61, "EwB-issued", "EwB-old")
        cls.process, cls.ports, _ = start_stand_in("onedrive", cls.folder, TOKEN, PAGE, state)

    @classmethod
    def tearDownClass(cls):
        stop_stand_in(cls.process, cls.folder)

    # --- requests as the documentation writes them ------------------------------------------------

    def call(self, method, url, body=None, headers=None, token=TOKEN):
        """(status, headers, parsed JSON or raw bytes) of one request."""
        if not url.startswith("http"):
            url = "http://127.0.0.1:%d/v1.0/me/drive/%s" % (self.ports["graph"], url)
        headers = dict(headers or {})
        data = body
        if isinstance(body, (dict, list)):
            data = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        if token is not None:
            headers["Authorization"] = "Bearer " + token
        request = urllib.request.Request(url, data=data, headers=headers, method=method)
        try:
            with OPENER.open(request) as reply:
                status, reply_headers, payload = reply.status, reply.headers, reply.read()
        except urllib.error.HTTPError as error:
            status, reply_headers, payload = error.code, error.headers, error.read()
        if (reply_headers.get("Content-Type") or "").startswith("application/json"):
            payload = json.loads(payload)
        return status, reply_headers, payload

    def assert_error(self, reply, status, code):
        self.assertEqual(reply[0], status, reply)
        error = reply[2]["error"]
        self.assertEqual(error["code"], code)
        self.assertIsInstance(error["message"], str)
        self.assertIn("request-id", error["innerError"])

    def make_folder(self, parent_id, name, conflict="fail"):
        return self.call("POST", "items/%s/children" % parent_id,
                         {"name": name, "folder": {}, "@microsoft.graph.conflictBehavior": conflict})

    def session(self, parent_id, name, item=None):
        address = "items/%s:/%s:/createUploadSession" % (parent_id, urllib.parse.quote(name, safe=""))
        return self.call("POST", address, {"item": item or {"@microsoft.graph.conflictBehavior": "replace"}})

    def piece(self, upload_url, data, first, total, headers=None):
        headers = dict(headers or {})
        headers["Content-Range"] = "bytes %d-%d/%d" % (first, first + len(data) - 1, total)
        return self.call("PUT", upload_url, data, headers, token=None)

    # --- tests ------------------------------------------------------------------------------------

    def test_upload_session_takes_320_kib_pieces_in_order_and_makes_the_file(self):
        folder = self.make_folder("root", "sessions")
        self.assertEqual(folder[0], 201, folder)
        data = os.urandom(3 * UNIT + 1000)
        status, _, session = self.session(folder[2]["id"], "b.zip")
        self.assertEqual(status, 200, session)
        self.assertEqual(session["nextExpectedRanges"], ["0-"])
        self.assertTrue(session["expirationDateTime"].endswith("Z"))
        url = session["uploadUrl"]
        # The documented mistakes: a token sent to the upload URL, a piece that is no multiple of
        # 320 KiB, a length that disagrees with the range, a start the session does not expect.
        self.assertEqual(self.piece(url, data[:UNIT], 0, len(data), {"Authorization": "Bearer " + TOKEN})[0], 401)
        self.assertEqual(self.piece(url, data[:1000], 0, len(data))[0], 400)
        bad_range = {"Content-Range": "bytes 0-%d/%d" % (UNIT, len(data))}
        self.assertEqual(self.call("PUT", url, data[:UNIT], bad_range, token=None)[0], 400)
        self.assertEqual(self.call("PUT", url, data[:UNIT], None, token=None)[0], 400)
        status, _, reply = self.piece(url, data[:2 * UNIT], 0, len(data))
        self.assertEqual((status, reply["nextExpectedRanges"]), (202, ["%d-" % (2 * UNIT)]))
        self.assert_error(self.piece(url, data[UNIT:2 * UNIT], UNIT, len(data)), 416, "invalidRange")
        self.assertEqual(self.piece(url, data[2 * UNIT:], 2 * UNIT, len(data) + 1)[0], 400)
        self.assertEqual(self.call("GET", "root:/sessions/b.zip")[0], 404)  # nothing before the last byte
        status, _, item = self.piece(url, data[2 * UNIT:], 2 * UNIT, len(data))
        self.assertEqual((status, item["name"], item["size"]), (201, "b.zip", len(data)))
        self.assert_error(self.piece(url, b"x", 0, 1), 404, "itemNotFound")  # the session is over
        # Content: 302 to a pre-authenticated URL that takes no token.
        status, headers, _ = self.call("GET", "items/%s/content" % item["id"])
        self.assertEqual(status, 302)
        location = headers["Location"]
        self.assertTrue(location.startswith("http://127.0.0.1:%d/" % self.ports["upload"]), location)
        self.assertEqual(self.call("GET", location, token=None)[2], data)
        # The same name again with "replace" keeps the item and takes the new bytes.
        status, _, session = self.session(folder[2]["id"], "b.zip")
        status, _, again = self.piece(session["uploadUrl"], b"new", 0, 3)
        self.assertEqual((status, again["id"], again["size"]), (200, item["id"], 3))

    def test_sessions_expire_cancel_and_check_their_body(self):
        status, _, session = self.session("root", "c.zip")
        self.assertEqual(self.call("DELETE", session["uploadUrl"], token=None)[0], 204)
        self.assert_error(self.piece(session["uploadUrl"], b"abc", 0, 3), 404, "itemNotFound")
        _, _, session = self.session("root", "c.zip")
        self.control("POST", "expire_sessions")
        self.assert_error(self.piece(session["uploadUrl"], b"abc", 0, 3), 404, "itemNotFound")
        self.assert_error(self.call("POST", "items/root:/c.zip:/createUploadSession",
                                    {"fileSystemInfo": {}, "name": "c.zip"}), 400, "invalidRequest")
        self.assert_error(self.session("root", "c.zip", {"bogus": 1}), 400, "invalidRequest")
        self.assert_error(self.session("nosuchid", "c.zip"), 404, "itemNotFound")
        self.assert_error(self.session("root", 'quo"te.zip'), 400, "invalidRequest")

    def test_path_addressing_decodes_each_level_and_takes_both_colon_forms(self):
        names = ["sp ace", "it's #1 100%", "\u00e9t\u00e9 \u0436"]
        parent = "root"
        for name in names:
            reply = self.make_folder(parent, name)
            self.assertEqual((reply[0], reply[2]["name"]), (201, name), reply)
            parent = reply[2]["id"]
        encoded = "/".join(urllib.parse.quote(name, safe="") for name in names)
        for form in ("root:/%s" % encoded, "root:/%s:" % encoded):
            status, _, item = self.call("GET", form)
            self.assertEqual((status, item["id"], item["name"]), (200, parent, names[-1]), form)
        status, _, item = self.call("GET", "items/%s:/%s:" % (self.call("GET", "root:/sp%20ace")[2]["id"],
                                                               urllib.parse.quote(names[1], safe="")))
        self.assertEqual((status, item["name"]), (200, names[1]))
        self.assertEqual(self.call("PUT", "items/%s:/f%%231.zip:/content" % parent, b"hello",
                                   {"Content-Type": "application/octet-stream"})[0], 201)
        status, _, item = self.call("GET", "root:/%s/f%%231.zip" % encoded)
        self.assertEqual((status, item["name"], item["size"]), (200, "f#1.zip", 5))
        self.assert_error(self.call("GET", "root:/sp%20ace/missing"), 404, "itemNotFound")
        self.assert_error(self.call("GET", "root:/missing:/children"), 404, "itemNotFound")
        self.assert_error(self.call("GET", "root:/a/../b"), 400, "invalidRequest")

    def test_folder_conflicts_rename_or_fail(self):
        first = self.make_folder("root", "twice")
        self.assertEqual(first[0], 201)
        self.assert_error(self.make_folder("root", "TWICE"), 409, "nameAlreadyExists")
        renamed = self.make_folder("root", "twice", "rename")
        self.assertEqual((renamed[0], renamed[2]["name"]), (201, "twice 1"))
        self.assertEqual(self.make_folder("root", "twice", "rename")[2]["name"], "twice 2")
        self.assert_error(self.call("POST", "items/root/children", {"name": "x", "folder": {}, "size": 1}),
                          400, "invalidRequest")
        self.assert_error(self.call("POST", "items/root/children", b'{"name": "x", "folder": {}}',
                                    {"Content-Type": "text/plain"}), 400, "invalidRequest")

    def test_children_page_with_next_links_and_delete(self):
        folder = self.make_folder("root", "listing")[2]
        names = ["f%d.zip" % i for i in range(7)]
        for name in names:
            self.call("PUT", "items/%s:/%s:/content" % (folder["id"], name), b"1")
        status, _, page = self.call("GET", "root:/listing:/children")
        self.assertEqual((status, len(page["value"])), (200, PAGE))
        seen = [item["name"] for item in page["value"]]
        while "@odata.nextLink" in page:
            status, _, page = self.call("GET", page["@odata.nextLink"])
            self.assertEqual(status, 200, page)
            seen += [item["name"] for item in page["value"]]
        self.assertEqual(seen, names)
        self.assertEqual(self.call("DELETE", "items/%s:/f0.zip:" % folder["id"])[0], 204)
        self.assert_error(self.call("DELETE", "items/%s:/f0.zip:" % folder["id"]), 404, "itemNotFound")
        self.assertNotIn("f0.zip", [i["name"] for i in self.call("GET", "items/%s/children" % folder["id"])[2]["value"]])

    def test_tokens_come_from_the_emulator_and_failures_are_injected(self):
        self.assert_error(self.call("GET", "root", token=None), 401, "InvalidAuthenticationToken")
        self.assert_error(self.call("GET", "root", token="EwB-old"), 401, "InvalidAuthenticationToken")
        self.assert_error(self.call("GET", "root", token="EwB-unknown"), 401, "InvalidAuthenticationToken")
        self.assertEqual(self.call("PUT", "root:/own.zip:/content", b"mine", token="EwB-issued")[0], 201)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "root", "61", "index.json")))
        self.assertEqual(self.call("GET", "root:/own.zip", token=TOKEN)[0], 404)  # another account
        self.control("POST", "fault", {"route": "get_item", "status": 429, "retry_after": 3,
                                       "body": {"code": "activityLimitReached", "message": "slow down"}})
        reply = self.call("GET", "root:/own.zip", token="EwB-issued")
        self.assert_error(reply, 429, "activityLimitReached")
        self.assertEqual(reply[1]["Retry-After"], "3")
        self.assertEqual(self.call("GET", "root:/own.zip", token="EwB-issued")[0], 200)
        self.assertEqual(self.call("GET", "http://127.0.0.1:%d/v1.0/me/drives" % self.ports["graph"])[0], 400)
        calls = self.control("GET", "calls")
        self.assertTrue(any(c.get("route") == "get_item" and c["status"] == 429 for c in calls))

    def control(self, method, path, body=None):
        url = "http://127.0.0.1:%d/_control/%s" % (self.ports["graph"], path)
        status, _, reply = self.call(method, url, body if body is not None else (b"" if method == "POST" else None),
                                     token=None)
        self.assertEqual(status, 200, reply)
        return reply


if __name__ == "__main__":
    unittest.main()
