"""Independent SigV4 checks for the S3 tests, computed with botocore (Debian's python3-botocore).

Two uses:
  - as a program: reads a JSON list of signing cases (from the file named as argument, else stdin) and prints, for each, the headers
    botocore's S3 signer produces (the table test compares the agent's signer with these);
  - as a module: verify_request() recomputes the signature of a captured request and says
    whether it holds (the verifying proxy runs it on every request the agent sends).
Run it with /usr/bin/python3 (botocore is installed for Debian's interpreter).
"""
import base64
import hashlib
import json
import sys
from datetime import datetime, timezone
from urllib.parse import unquote, urlsplit

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.config import Config
from botocore.credentials import Credentials
from botocore.utils import percent_encode


def botocore_sign(case):
    """Signs a case the way botocore signs S3 requests; returns the three headers it sets."""
    path = percent_encode(case["raw_path"], safe="/~")
    url = f"{case.get('scheme', 'https')}://{case['host']}{path}"
    request = AWSRequest(method=case["method"], url=url, data=case.get("body", "").encode("utf-8"),
                         headers=dict(case.get("headers", {})), params=[tuple(p) for p in case.get("params", [])])
    if case.get("unsigned"):
        request.context["client_config"] = Config(s3={"payload_signing_enabled": False})
    request.context["timestamp"] = case["timestamp"]
    auth = S3SigV4Auth(Credentials(case["access_key"], case["secret_key"]), "s3", case["region"])
    # add_auth without its own clock: the steps it runs, at the case's time.
    auth._modify_request_before_signing(request)
    canonical = auth.canonical_request(request)
    signature = auth.signature(auth.string_to_sign(request, canonical), request)
    auth._inject_signature_to_request(request, signature)
    return {"authorization": request.headers["Authorization"], "x-amz-date": request.headers["X-Amz-Date"],
            "x-amz-content-sha256": request.headers["X-Amz-Content-SHA256"]}


def _parse_authorization(value):
    scheme, _, rest = value.partition(" ")
    if scheme != "AWS4-HMAC-SHA256":
        raise ValueError("not a SigV4 authorisation: " + scheme)
    fields = {}
    for item in rest.split(","):
        name, _, field = item.strip().partition("=")
        fields[name] = field
    credential = fields["Credential"].split("/")
    if len(credential) != 5 or credential[3] != "s3" or credential[4] != "aws4_request":
        raise ValueError("malformed credential scope " + fields["Credential"])
    return credential, fields["SignedHeaders"].split(";"), fields["Signature"]


def verify_request(method, raw_target, headers, body, access_key, secret_key, max_skew_seconds=900):
    """None when the captured request is signed correctly for these keys, else the reason.

    raw_target is the request target as received ("/bucket/a%20b?list-type=2"); headers a list of
    (name, value) as received; body the bytes received."""
    by_name = {}
    for name, value in headers:
        by_name.setdefault(name.lower(), value)
    if "authorization" not in by_name:
        return "no Authorization header"
    try:
        credential, signed, signature = _parse_authorization(by_name["authorization"])
    except (ValueError, KeyError) as error:
        return f"bad Authorization header: {error}"
    if credential[0] != access_key:
        return "unknown access key " + credential[0]
    for needed in ("host", "x-amz-date", "x-amz-content-sha256"):
        if needed not in signed:
            return needed + " is not signed"
    if "content-md5" in by_name and "content-md5" not in signed:
        return "content-md5 is not signed"
    missing = [name for name in signed if name not in by_name]
    if missing:
        return "signed headers not sent: " + ",".join(missing)
    stamp = by_name["x-amz-date"]
    if stamp[:8] != credential[1]:
        return "credential date differs from x-amz-date"
    taken = datetime.strptime(stamp, "%Y%m%dT%H%M%SZ").replace(tzinfo=timezone.utc)
    if abs((datetime.now(timezone.utc) - taken).total_seconds()) > max_skew_seconds:
        return "x-amz-date too far from now"
    claimed = by_name["x-amz-content-sha256"]
    if claimed == "UNSIGNED-PAYLOAD":
        if "content-md5" not in by_name:
            return "unsigned payload without Content-MD5"
    elif claimed != hashlib.sha256(body).hexdigest():
        return "x-amz-content-sha256 does not match the body"
    if "content-md5" in by_name and by_name["content-md5"] != base64.b64encode(hashlib.md5(body).digest()).decode():
        return "BadDigest: Content-MD5 does not match the body"

    # The query as the store decodes it, re-encoded by botocore itself.
    target = urlsplit(raw_target)
    params = []
    if target.query:
        for pair in target.query.split("&"):
            name, _, value = pair.partition("=")
            params.append((unquote(name), unquote(value)))
    request = AWSRequest(method=method, url="http://" + by_name["host"] + target.path, data=body,
                         headers={name: by_name[name] for name in signed}, params=params)
    request.context["timestamp"] = stamp
    auth = S3SigV4Auth(Credentials(access_key, secret_key), "s3", credential[2])
    canonical = auth.canonical_request(request)
    expected = auth.signature(auth.string_to_sign(request, canonical), request)
    if expected != signature:
        return "SignatureDoesNotMatch"
    return None


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") if len(sys.argv) > 1 else sys.stdin as source:
        print(json.dumps([botocore_sign(case) for case in json.load(source)]))
