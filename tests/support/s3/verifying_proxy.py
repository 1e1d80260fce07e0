"""A recording, signature-checking proxy in front of s3rver, for the S3 tests.

s3rver does not check signatures. Every request that reaches this proxy has its SigV4 signature
(and payload hash and Content-MD5) recomputed with botocore (sigv4_check.py); a request that
fails is answered 403 SignatureDoesNotMatch (400 BadDigest for a wrong Content-MD5) and never
reaches s3rver, so the agent's operation fails and the test with it. Good requests are forwarded
unchanged and s3rver's answer is passed back.

s3rver lacks AbortMultipartUpload and ListMultipartUploads; the proxy answers both itself from
the uploads s3rver keeps on disk (<data>/<bucket>/..._S3rver_uploads/<id>), so tests can check
that an aborted upload leaves no part behind.

Control requests (unsigned) under /__verifier__/:
  GET  log     {"requests": [{"method", "target", "status", "verdict"}], "failures": n}
  POST reset   forgets the log and the faults
  POST fault   {"method": "PUT", "query_has": "partNumber=2", "times": 1, "mode": "drop" | "500"}:
               the next matching requests are cut off after half their body ("drop") or answered
               500 InternalError, before s3rver sees them.
Usage: verifying_proxy.py LISTEN_PORT UPSTREAM_PORT DATA_DIR ACCESS_KEY SECRET_KEY
"""
import http.client
import json
import os
import shutil
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sigv4_check import verify_request  # noqa: E402

LISTEN_PORT, UPSTREAM_PORT, DATA_DIR, ACCESS_KEY, SECRET_KEY = (
    int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])
HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade", "proxy-connection"}

lock = threading.Lock()
log = []
faults = []


def error_xml(code, message):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>{code}</Code>'
            f'<Message>{message}</Message></Error>').encode()


def upload_dirs(bucket):
    # s3rver keeps them in <data>/<bucket>/._S3rver_uploads/<id> (a hidden folder).
    root = os.path.join(DATA_DIR, bucket)
    if "/" in bucket or not os.path.isdir(root):
        return []
    found = []
    for holder in os.listdir(root):
        if holder.endswith("_uploads") and os.path.isdir(os.path.join(root, holder)):
            found.extend(os.path.join(root, holder, upload) for upload in os.listdir(os.path.join(root, holder)))
    return found


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def record(self, status, verdict):
        with lock:
            log.append({"method": self.command, "target": self.path, "status": status, "verdict": verdict})

    def control(self, body):
        name = self.path[len("/__verifier__/"):]
        with lock:
            if name == "log":
                failures = sum(1 for entry in log if entry["verdict"] != "ok")
                return self.reply(200, json.dumps({"requests": log, "failures": failures}).encode(), "application/json")
            if name == "reset":
                log.clear()
                faults.clear()
                return self.reply(200, b"{}", "application/json")
            if name == "fault":
                faults.append(json.loads(body))
                return self.reply(200, b"{}", "application/json")
        return self.reply(404, b"{}", "application/json")

    def take_fault(self):
        with lock:
            for fault in faults:
                if fault["method"] == self.command and fault.get("query_has", "") in self.path and fault["times"] > 0:
                    fault["times"] -= 1
                    return fault["mode"]
        return None

    def handle_any(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            self.record(411, "chunked body")
            return self.reply(411, error_xml("MissingContentLength", "chunked bodies are not accepted"))
        length = int(self.headers.get("Content-Length") or 0)
        if self.path.startswith("/__verifier__/"):
            return self.control(self.rfile.read(length))
        fault = self.take_fault()
        if fault == "drop":
            self.rfile.read(length // 2)
            self.record(0, "ok")
            self.close_connection = True
            self.connection.shutdown(2)
            return
        body = self.rfile.read(length)
        verdict = verify_request(self.command, self.path, list(self.headers.items()), body, ACCESS_KEY, SECRET_KEY)
        if verdict is not None:
            self.record(400 if verdict.startswith("BadDigest") else 403, verdict)
            if verdict.startswith("BadDigest"):
                return self.reply(400, error_xml("BadDigest", verdict))
            return self.reply(403, error_xml("SignatureDoesNotMatch", verdict))
        if fault == "500":
            self.record(500, "ok")
            return self.reply(500, error_xml("InternalError", "injected failure"))
        if self.multipart_bookkeeping():
            return
        self.forward(body)

    # AbortMultipartUpload and ListMultipartUploads over s3rver's upload folders.
    def multipart_bookkeeping(self):
        target = urlsplit(self.path)
        query = parse_qs(target.query, keep_blank_values=True)
        levels = target.path.lstrip("/").split("/", 1)
        bucket = unquote(levels[0])
        if self.command == "DELETE" and "uploadId" in query and len(levels) == 2:
            wanted = query["uploadId"][0]
            for folder in upload_dirs(bucket):
                if os.path.basename(folder) == wanted:
                    shutil.rmtree(folder)
                    self.record(204, "ok")
                    self.send_response(204)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return True
            self.record(404, "ok")
            self.reply(404, error_xml("NoSuchUpload", "The specified upload does not exist."))
            return True
        if self.command == "GET" and "uploads" in query and (len(levels) == 1 or levels[1] == ""):
            entries = []
            for folder in upload_dirs(bucket):
                with open(os.path.join(folder, "key"), encoding="utf-8") as key_file:
                    key = key_file.read()
                entries.append(f"<Upload><Key>{key}</Key><UploadId>{os.path.basename(folder)}</UploadId></Upload>")
            body = (f'<?xml version="1.0" encoding="UTF-8"?>\n<ListMultipartUploadsResult><Bucket>{bucket}</Bucket>'
                    f'<IsTruncated>false</IsTruncated>{"".join(entries)}</ListMultipartUploadsResult>').encode()
            self.record(200, "ok")
            self.reply(200, body)
            return True
        return False

    def forward(self, body):
        upstream = http.client.HTTPConnection("127.0.0.1", UPSTREAM_PORT, timeout=300)
        headers = {name: value for name, value in self.headers.items() if name.lower() not in HOP_BY_HOP}
        upstream.request(self.command, self.path, body=body, headers=headers)
        answer = upstream.getresponse()
        self.record(answer.status, "ok")
        self.send_response(answer.status)
        for name, value in answer.getheaders():
            if name.lower() not in HOP_BY_HOP and name.lower() != "content-length":
                self.send_header(name, value)
        content = answer.read()
        self.send_header("Content-Length", str(len(content)) if self.command != "HEAD"
                         else answer.getheader("Content-Length", "0"))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(content)
        upstream.close()

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


server = ThreadingHTTPServer(("127.0.0.1", LISTEN_PORT), Handler)
server.daemon_threads = True
server.serve_forever()
