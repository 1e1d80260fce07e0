#!/usr/bin/env python3
"""Starts a cloud-provider stand-in on loopback.

    python3 provider_standin.py --provider dropbox --root DIR [--emulator-state DIR] [--token TEXT]...
                                [--tls-cert FILE --tls-key FILE] [--page-size N] [--port-file FILE]

Dropbox listens twice (its API host and its content host); the port file gets
"api=PORT content=PORT" once both listen. Google Drive listens once: "api=PORT". OneDrive listens
as "graph" (the Graph API) and "upload" (the pre-authenticated upload and download URLs). SIGTERM or
SIGINT stops it.
"""

import argparse
import os
import signal
import sys
import threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from providers import common, dropbox, google, onedrive  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description="cloud provider stand-in")
    parser.add_argument("--provider", required=True, choices=["dropbox", "google", "onedrive"])
    parser.add_argument("--root", required=True, help="folder that holds the accounts' files")
    parser.add_argument("--emulator-state", help="the vendor emulator's --state folder: its tokens are accepted")
    parser.add_argument("--token", action="append", default=[], help="a token always accepted (self-tests)")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--page-size", type=int, default=2000, help="most entries a listing page holds")
    parser.add_argument("--port-file")
    args = parser.parse_args(argv)

    os.makedirs(args.root, exist_ok=True)
    tls = (args.tls_cert, args.tls_key) if args.tls_cert else None
    tokens, faults, calls = common.TokenBook(args.emulator_state, args.token), common.Faults(), common.CallLog()
    if args.provider == "google":
        # One host serves the Drive API and its /upload/ routes.
        stand_in = google.GoogleStandIn(args.root, tokens, faults, calls, min(args.page_size, 1000))
        listeners = {"api": google.Listener(stand_in, "api", tls)}
    elif args.provider == "onedrive":
        stand_in = onedrive.OneDriveStandIn(args.root, tokens, faults, calls, args.page_size)
        listeners = {role: onedrive.Listener(stand_in, role, tls) for role in ("graph", "upload")}
    else:
        stand_in = dropbox.DropboxStandIn(args.root, tokens, faults, calls, args.page_size)
        listeners = {role: dropbox.Listener(stand_in, role, tls) for role in ("api", "content")}
    for listener in listeners.values():
        threading.Thread(target=listener.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    ports = " ".join("%s=%d" % (role, listener.server_address[1]) for role, listener in listeners.items())
    if args.port_file:
        common.write_port_file(args.port_file, ports + "\n")
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    while not stop.wait(0.5):
        pass
    for listener in listeners.values():
        listener.shutdown()
        listener.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
