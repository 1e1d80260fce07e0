#!/usr/bin/python3
"""The Dropbox stand-in checked against Dropbox's own Python SDK (Debian's python3-dropbox): every
request here is made and every reply parsed by the SDK, so a route, member or error shape that the
real API does not have makes these tests fail. Raw requests cover what the SDK never sends wrong.
"""

import json
import os
import ssl
import tempfile
import unittest
import urllib.error
import urllib.request

from standin_testing import emulator_state, start_stand_in, stop_stand_in

TOKEN = "sl.test-token-1"
PAGE = 3


class DropboxStandInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="dropbox-standin-")
        state = emulator_state(cls.folder, 41, "sl.issued", "sl.old")
        cls.process, cls.ports, cls.cert = start_stand_in("dropbox", cls.folder, TOKEN, PAGE, state, tls=True)
        # The SDK reads its hosts from the environment when it is first imported.
        os.environ["DROPBOX_API_HOST"] = "127.0.0.1:%d" % cls.ports["api"]
        os.environ["DROPBOX_API_CONTENT_HOST"] = "127.0.0.1:%d" % cls.ports["content"]
        # requests verifies against this bundle: the stand-in's certificate and nothing else.
        os.environ["REQUESTS_CA_BUNDLE"] = cls.cert
        import dropbox
        cls.dropbox = dropbox
        cls.client = cls.client_for(TOKEN)

    @classmethod
    def client_for(cls, token):
        return cls.dropbox.Dropbox(token, max_retries_on_error=0)

    @classmethod
    def tearDownClass(cls):
        stop_stand_in(cls.process, cls.folder)

    def api_error(self, call, *args, **kwargs):
        with self.assertRaises(self.dropbox.exceptions.ApiError) as caught:
            call(*args, **kwargs)
        return caught.exception.error

    def raw(self, role, route, headers, body=b""):
        request = urllib.request.Request("https://127.0.0.1:%d/2/%s" % (self.ports[role], route), data=body,
                                         headers=headers, method="POST")
        context = ssl.create_default_context(cafile=self.cert)
        try:
            with urllib.request.urlopen(request, context=context) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def test_small_upload_downloads_the_same_bytes_and_overwrites_in_place(self):
        files = self.dropbox.files
        data = os.urandom(1000)
        meta = self.client.files_upload(data, "/Backups/a.zip", mode=files.WriteMode.overwrite)
        self.assertEqual((meta.size, meta.path_display), (1000, "/Backups/a.zip"))
        _, reply = self.client.files_download("/backups/A.ZIP")  # paths are case-insensitive
        self.assertEqual(reply.content, data)
        again = self.client.files_upload(b"new", "/backups/a.zip", mode=files.WriteMode.overwrite)
        self.assertEqual((again.size, again.path_display, again.id), (3, "/Backups/a.zip", meta.id))
        error = self.api_error(self.client.files_upload, b"x", "/backups/a.zip", mode=files.WriteMode.add)
        self.assertTrue(error.is_path() and error.get_path().reason.is_conflict())

    def test_upload_session_with_offsets_checked(self):
        files = self.dropbox.files
        piece = 4 * 1024 * 1024
        data = os.urandom(2 * piece + 123)
        start = self.client.files_upload_session_start(data[:piece])
        cursor = files.UploadSessionCursor(start.session_id, piece)
        error = self.api_error(self.client.files_upload_session_append_v2, data[piece:2 * piece],
                               files.UploadSessionCursor(start.session_id, piece + 1))
        self.assertTrue(error.is_incorrect_offset())
        self.assertEqual(error.get_incorrect_offset().correct_offset, piece)
        self.client.files_upload_session_append_v2(data[piece:2 * piece], cursor)
        commit = files.CommitInfo("/big/b.zip", mode=files.WriteMode.overwrite)
        error = self.api_error(self.client.files_upload_session_finish, data[2 * piece:],
                               files.UploadSessionCursor(start.session_id, piece), commit)
        self.assertTrue(error.is_lookup_failed() and error.get_lookup_failed().is_incorrect_offset())
        meta = self.client.files_upload_session_finish(data[2 * piece:],
                                                       files.UploadSessionCursor(start.session_id, 2 * piece), commit)
        self.assertEqual(meta.size, len(data))
        self.assertEqual(self.client.files_download("/big/b.zip")[1].content, data)
        error = self.api_error(self.client.files_upload_session_append_v2, b"x",
                               files.UploadSessionCursor(start.session_id, 0))
        self.assertTrue(error.is_not_found())

    def test_listing_pages_with_cursors_and_lookup_errors(self):
        names = ["f%d.zip" % i for i in range(7)] + ["sp ace+%#.zip", "\u00e9t\u00e9.zip"]
        for name in names:
            self.client.files_upload(b"1", "/list/" + name)
        page = self.client.files_list_folder("/list")
        seen = [entry.name for entry in page.entries]
        self.assertEqual(len(seen), PAGE)
        while page.has_more:
            page = self.client.files_list_folder_continue(page.cursor)
            seen += [entry.name for entry in page.entries]
        self.assertEqual(sorted(seen), sorted(names))
        root = [entry.name for entry in self.client.files_list_folder("").entries]
        self.assertIn("list", root)
        with self.assertRaises(self.dropbox.exceptions.BadInputError):
            self.client.files_list_folder("/")
        error = self.api_error(self.client.files_list_folder, "/missing")
        self.assertTrue(error.is_path() and error.get_path().is_not_found())
        error = self.api_error(self.client.files_delete_v2, "/list/none.zip")
        self.assertTrue(error.is_path_lookup() and error.get_path_lookup().is_not_found())
        self.client.files_delete_v2("/list/f0.zip")
        error = self.api_error(self.client.files_download, "/list/f0.zip")
        self.assertTrue(error.is_path() and error.get_path().is_not_found())

    def test_tokens_are_those_the_vendor_issued_and_expire(self):
        issued = self.client_for("sl.issued")
        issued.files_upload(b"mine", "/own.zip")
        # Accounts are apart: the fixed token's account does not see the issued token's file.
        error = self.api_error(self.client.files_download, "/own.zip")
        self.assertTrue(error.is_path())
        for token, expected in (("sl.old", "is_expired_access_token"), ("sl.unknown", "is_invalid_access_token")):
            client = self.client_for(token)
            with self.assertRaises(self.dropbox.exceptions.AuthError) as caught:
                client.files_list_folder("")
            self.assertTrue(getattr(caught.exception.error, expected)(), token)

    def test_injected_busy_reply_carries_retry_after(self):
        context = ssl.create_default_context(cafile=self.cert)
        fault = {"route": "files/list_folder", "status": 429, "headers": {"Retry-After": "7"},
                 "body": {"error_summary": "too_many_requests/", "error": {"reason": {".tag": "too_many_requests"},
                                                                         "retry_after": 7}}}
        request = urllib.request.Request("https://127.0.0.1:%d/_control/fault" % self.ports["api"],
                                         data=json.dumps(fault).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, context=context).read()
        request = urllib.request.Request("https://127.0.0.1:%d/2/files/list_folder" % self.ports["api"],
                                         data=b'{"path": ""}', method="POST",
                                         headers={"Authorization": "Bearer " + TOKEN,
                                                  "Content-Type": "application/json"})
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(request, context=context)
        self.assertEqual((caught.exception.code, caught.exception.headers.get("Retry-After")), (429, "7"))
        # The SDK reads the same reply as its rate-limit error; the next call goes through.
        fault["headers"] = {"Retry-After": "3"}
        fault["body"]["error"]["retry_after"] = 3
        request = urllib.request.Request("https://127.0.0.1:%d/_control/fault" % self.ports["api"],
                                         data=json.dumps(fault).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, context=context).read()
        impatient = self.dropbox.Dropbox(TOKEN, max_retries_on_error=0, max_retries_on_rate_limit=0)
        with self.assertRaises(self.dropbox.exceptions.RateLimitError) as limited:
            impatient.files_list_folder("")
        self.assertEqual(limited.exception.backoff, 3)
        self.client.files_list_folder("")

    def test_requests_the_sdk_would_never_send_are_refused(self):
        auth = {"Authorization": "Bearer " + TOKEN}
        octet = dict(auth, **{"Content-Type": "application/octet-stream"})
        cases = [
            ("content", "files/upload", dict(octet, **{"Dropbox-API-Arg": json.dumps({"path": "/\u00e9.zip"},
                                                                                       ensure_ascii=False)}), 400),
            ("content", "files/upload", dict(octet, **{"Dropbox-API-Arg": '{"path": "/a.zip", "bogus": 1}'}), 400),
            ("content", "files/upload", dict(octet, **{"Dropbox-API-Arg": '{"path": "/a.zip", "mode": 3}'}), 400),
            ("content", "files/upload", dict(auth, **{"Dropbox-API-Arg": '{"path": "/a.zip"}',
                                                      "Content-Type": "application/json"}), 400),
            ("content", "files/upload", dict(octet, **{"Dropbox-API-Arg": '{"path": "/dir/"}'}), 409),
            ("api", "files/upload", dict(octet, **{"Dropbox-API-Arg": '{"path": "/a.zip"}'}), 400),
            ("content", "files/upload", {"Content-Type": "application/octet-stream",
                                         "Dropbox-API-Arg": '{"path": "/a.zip"}'}, 400),
            ("api", "files/list_folder", dict(auth, **{"Content-Type": "text/plain"}), 400),
        ]
        for role, route, headers, status in cases:
            self.assertEqual(self.raw(role, route, headers, b"data")[0], status, (role, route, headers))
        # The same upload, escaped as the documentation asks, is taken.
        status, body = self.raw("content", "files/upload",
                                dict(octet, **{"Dropbox-API-Arg": json.dumps({"path": "/\u00e9.zip"})}), b"data")
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["name"], "\u00e9.zip")


if __name__ == "__main__":
    unittest.main()
