"""State of the emulated service, kept in the --state folder.

Layout of the folder:
  state.json     everything the service knows (accounts, agents, messages, runs,
                 objects, credentials, traces, events, tokens, faults), rewritten
                 atomically (temporary file, then rename) after every change
  calls.jsonl    one line per recorded call, appended as calls complete
  chunks/        bytes of uploaded log files, one file per (session, file name)
  packages/      update packages offered for download

All access goes through one re-entrant lock (`Store.lock`); the server holds it
while an operation runs, so operations see and leave a consistent state.
"""

import base64
import hashlib
import json
import os
import threading

# Each kind of id starts in its own range, so an agent that passes a restore id
# where a download id belongs gets a refusal instead of a lucky match.
ID_STARTS = {
    "agent": 101,
    "credential": 401,
    "restore": 601,
    "download": 801,
    "message": 1001,
    "run": 5001,
    "object": 20001,
    "result": 30001,
    "file": 70001,
    "log": 90001,
    "event": 1,
}


def _fresh():
    return {
        "counters": dict(ID_STARTS),
        "accounts": {},        # account name -> account
        "agents": {},          # agent id (text) -> agent record
        "messages": {},        # message id (text) -> message
        "runs": {},            # run id (text) -> run
        "objects": {},         # backup object id (text) -> object
        "results": {},         # object result id (text) -> result
        "credentials": {},     # credential id (text) -> credential
        "restores": {},        # restore id (text) -> restore
        "downloads": {},       # download id (text) -> download
        "events": [],          # client and application events, in arrival order
        "dbms_states": [],     # NotifyAboutBadConnectionWithDbms bodies
        "log_files": {},       # "<session>/<file name>" -> uploaded log file
        "log_sends": [],       # SendLogToDevelopers calls
        "tokens": {},          # destination id (text) -> token
        "packages": {},        # file name -> package
        "faults": [],          # pending faults, oldest first
    }


class Store:
    """The service's memory, loaded from and saved to the state folder."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        os.makedirs(self.folder, exist_ok=True)
        for sub in ("chunks", "packages"):
            os.makedirs(os.path.join(self.folder, sub), exist_ok=True)
        self.lock = threading.RLock()
        self.data = self._load_state()
        self.calls = self._load_calls()
        self.next_seq = max([c["seq"] for c in self.calls] + [0]) + 1

    # ---- persistence ----

    def _path(self, *parts):
        return os.path.join(self.folder, *parts)

    def _load_state(self):
        try:
            with open(self._path("state.json"), encoding="utf-8") as source:
                data = json.load(source)
        except FileNotFoundError:
            return _fresh()
        fresh = _fresh()
        for key, value in fresh.items():
            data.setdefault(key, value)
        for key, value in ID_STARTS.items():
            data["counters"].setdefault(key, value)
        return data

    def _load_calls(self):
        calls = []
        try:
            with open(self._path("calls.jsonl"), encoding="utf-8") as source:
                for line in source:
                    try:
                        calls.append(json.loads(line))
                    except ValueError:
                        pass  # a line cut short by a kill; the rest stays readable
        except FileNotFoundError:
            pass
        calls.sort(key=lambda c: c["seq"])
        return calls

    def save(self):
        """Write state.json atomically."""
        with self.lock:
            target = self._path("state.json")
            temp = target + ".tmp"
            with open(temp, "w", encoding="utf-8") as sink:
                json.dump(self.data, sink)
            os.replace(temp, target)

    def reset(self):
        """Forget everything: state, calls, uploaded files and packages."""
        with self.lock:
            self.data = _fresh()
            self.calls = []
            self.next_seq = 1
            for sub in ("chunks", "packages"):
                folder = self._path(sub)
                for name in os.listdir(folder):
                    os.remove(os.path.join(folder, name))
            open(self._path("calls.jsonl"), "w").close()
            self.save()

    # ---- ids ----

    def new_id(self, kind):
        with self.lock:
            value = self.data["counters"][kind]
            self.data["counters"][kind] = value + 1
            return value

    # ---- calls ----

    def begin_call(self, record):
        """Give a call its sequence number and keep it; returns the record."""
        with self.lock:
            record["seq"] = self.next_seq
            self.next_seq += 1
            self.calls.append(record)
            return record

    def finish_call(self, record):
        """Append a completed call to calls.jsonl."""
        with self.lock:
            with open(self._path("calls.jsonl"), "a", encoding="utf-8") as sink:
                sink.write(json.dumps(record) + "\n")

    # ---- byte stores ----

    def append_chunk(self, entry, data):
        """Append bytes to an uploaded log file's content."""
        with open(self._path("chunks", entry["Blob"]), "ab") as sink:
            sink.write(data)

    def chunk_bytes(self, entry):
        try:
            with open(self._path("chunks", entry["Blob"]), "rb") as source:
                return source.read()
        except FileNotFoundError:
            return b""

    def put_package(self, file_name, content):
        blob = hashlib.sha256(file_name.encode("utf-8")).hexdigest() + ".pkg"
        temp = self._path("packages", blob + ".tmp")
        with open(temp, "wb") as sink:
            sink.write(content)
        os.replace(temp, self._path("packages", blob))
        return blob

    def package_bytes(self, package):
        with open(self._path("packages", package["Blob"]), "rb") as source:
            return source.read()


def b64(data):
    return base64.b64encode(data).decode("ascii")
