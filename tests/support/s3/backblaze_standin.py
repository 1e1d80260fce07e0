"""A stand-in for Backblaze B2's b2_authorize_account, for the Backblaze destination tests.

GET /b2api/v2/b2_authorize_account with "Authorization: Basic base64(account:key)":
  - the expected account and key: 200 with the account's JSON, s3ApiUrl = S3_URL;
  - account "malformed": 200 with a body that is not JSON;
  - anything else (wrong key, no or malformed header): 401 {"code": "unauthorized", ...}.
Any other method or path: 404. Usage: backblaze_standin.py PORT ACCOUNT KEY S3_URL
"""
import base64
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT, ACCOUNT, KEY, S3_URL = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path != "/b2api/v2/b2_authorize_account":
            return self.reply(404, json.dumps({"status": 404, "code": "not_found", "message": self.path}))
        header = self.headers.get("Authorization", "")
        account, key = None, None
        if header.startswith("Basic "):
            try:
                account, _, key = base64.b64decode(header[6:], validate=True).decode("utf-8").partition(":")
            except ValueError:
                pass
        if account == "malformed":
            return self.reply(200, "<html>not json</html>")
        if account != ACCOUNT or key != KEY:
            return self.reply(401, json.dumps({"status": 401, "code": "unauthorized",
                                               "message": "Invalid authorization token"}))
        return self.reply(200, json.dumps({
            "accountId": ACCOUNT, "authorizationToken": "4_token", "apiUrl": "https://api000.backblazeb2.com",
            "downloadUrl": "https://f000.backblazeb2.com", "recommendedPartSize": 100000000,
            "absoluteMinimumPartSize": 5000000, "s3ApiUrl": S3_URL}))


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
