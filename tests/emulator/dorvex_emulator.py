#!/usr/bin/env python3
"""DorvexCloud emulator: a local stand-in for the agent's vendor service.

    python3 dorvex_emulator.py --state DIR [--host 127.0.0.1] [--port 0] [--port-file FILE] [--quiet]

Listens on 127.0.0.1 only. With --port 0 a free port is picked; once listening,
the port number is written to FILE (atomically: temporary file, then rename).
All state lives in DIR and survives a restart. SIGTERM or SIGINT stops it cleanly.
See README.md beside this file for the control interface and a walk-through.
"""

import argparse
import os
import signal
import sys
import threading

# The package sits in the source tree: leave no __pycache__ folders there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emulator.server import EmulatorServer  # noqa: E402
from emulator.store import Store  # noqa: E402

LOOPBACK = ("127.0.0.1", "localhost")


def write_port_file(path, port):
    temp = "%s.tmp.%d" % (path, os.getpid())
    with open(temp, "w") as sink:
        sink.write("%d\n" % port)
    os.replace(temp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="DorvexCloud emulator")
    parser.add_argument("--state", required=True, help="folder that holds the service's state")
    parser.add_argument("--host", default="127.0.0.1", help="must be 127.0.0.1 (loopback only)")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--port-file", help="where to write the port once listening")
    parser.add_argument("--quiet", action="store_true", help="do not log each request on stderr")
    args = parser.parse_args(argv)
    if args.host not in LOOPBACK:
        parser.error("the emulator listens on 127.0.0.1 only, not on %s" % args.host)

    store = Store(args.state)
    server = EmulatorServer(("127.0.0.1", args.port), store, quiet=args.quiet)
    port = server.server_address[1]

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                              name="emulator-server", daemon=True)
    worker.start()
    if args.port_file:
        write_port_file(args.port_file, port)
    if not args.quiet:
        sys.stderr.write("emulator: listening on http://127.0.0.1:%d/ (state in %s)\n"
                         % (port, store.folder))
    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    with store.lock:
        store.save()
    return 0


if __name__ == "__main__":
    sys.exit(main())
