"""The /_control/ interface: how tests set the service up and look inside it.

Plain JSON over HTTP, never validated as protocol. Errors answer 4xx with
{"error": "..."}. `handle` returns (status, JSON value); the server writes it.
"""

import base64
import binascii
import json

from . import accounts, faults, messaging, traces, wire


class ControlError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def _bad(message):
    return ControlError(400, message)


def _not_found(message):
    return ControlError(404, message)


def _is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def _object_body(body):
    if body is None:
        return {}
    if not isinstance(body, dict):
        raise _bad("the body must be a JSON object")
    return body


def _agent(store, text):
    agent = accounts.agent_by_id(store, text) if text.isdigit() else None
    if agent is None:
        raise _not_found("no agent with id %s" % text)
    return agent


def agent_view(agent):
    """An agent record for the control interface (internal bookkeeping left out)."""
    return {k: v for k, v in agent.items() if k not in ("IssuedChecks", "Confirmations")}


# ---- accounts and agents ----

def create_account(store, body):
    body = _object_body(body)
    name = body.get("name")
    if not isinstance(name, str) or not name:
        raise _bad('"name" must be a non-empty text')
    working_dir = body.get("WorkingDir")
    if working_dir is not None and not isinstance(working_dir, str):
        raise _bad('"WorkingDir" must be a text')
    check_timeout = body.get("CheckTimeout")
    if check_timeout is not None and (not _is_int(check_timeout) or check_timeout < 0):
        raise _bad('"CheckTimeout" must be an integer of at least 0')
    try:
        account = accounts.create_account(store, name, working_dir, check_timeout)
    except ValueError as error:
        raise ControlError(409, str(error))
    return dict(account)


AGENT_FIELDS = {
    "IsDeleted": lambda v: isinstance(v, bool),
    "IsActive": lambda v: isinstance(v, bool),
    "AgentName": lambda v: isinstance(v, str),
    "WorkingDir": lambda v: isinstance(v, str),
    "CheckTimeout": lambda v: _is_int(v) and v >= 0,
    "AutoUpdateEnabled": lambda v: isinstance(v, bool),
    "MaxVersion": lambda v: v is None or (
        isinstance(v, dict) and set(v) == {"MajorVersion", "MinorVersion", "PatchVersion"}
        and all(_is_int(x) and x >= 0 for x in v.values())),
}


def update_agent(store, agent, body):
    body = _object_body(body)
    for name, value in body.items():
        check = AGENT_FIELDS.get(name)
        if check is None:
            raise _bad("unknown agent field %r; fields: %s" % (name, ", ".join(AGENT_FIELDS)))
        if not check(value):
            raise _bad("agent field %r has a value of the wrong form: %r" % (name, value))
    for name, value in body.items():
        if name == "WorkingDir":
            agent["Profile"]["WorkingDir"] = value
        elif name == "CheckTimeout":
            agent["Plan"]["CheckTimeout"] = value
        else:
            agent[name] = value
    return agent_view(agent)


def push_message(store, agent, body):
    body = _object_body(body)
    message_type = body.get("MessageType")
    if not _is_int(message_type):
        raise _bad('"MessageType" must be an integer')
    data = body.get("Data", {})
    expected = body.get("IsResponseExpected", True)
    if not isinstance(expected, bool):
        raise _bad('"IsResponseExpected" must be a boolean')
    created = body.get("CreatedDateUtc")
    if created is not None and not _is_int(created):
        raise _bad('"CreatedDateUtc" must be milliseconds since the epoch')
    unknown = set(body) - {"MessageType", "Data", "IsResponseExpected", "CreatedDateUtc"}
    if unknown:
        raise _bad("unknown message member(s): " + ", ".join(sorted(unknown)))
    message = messaging.push_message(store, agent, message_type, data, expected, created)
    return {"MessageId": message["MessageId"]}


def answers(store, agent):
    return {str(m["MessageId"]): m["Answers"]
            for m in messaging.messages_for(store, agent["AgentId"]) if m["Answers"]}


def fast_poll(store, agent, body):
    body = _object_body(body)
    interval, duration = body.get("CheckInterval"), body.get("CheckDuration")
    if not _is_int(interval) or interval < 0 or not _is_int(duration) or duration < 0:
        raise _bad('"CheckInterval" and "CheckDuration" must be integers (milliseconds)')
    agent["FastPoll"] = {"CheckInterval": interval, "CheckDuration": duration,
                         "OrderedAt": wire.now_ms()}
    return agent["FastPoll"]


# ---- runs and objects ----

def run_detail(store, run):
    detail = dict(run)
    detail["End"] = run["Ends"][-1] if run["Ends"] else None
    detail["Objects"] = [store.data["objects"][str(i)] for i in run["ObjectIds"]]
    detail["Results"] = [store.data["results"][str(i)] for i in run["ResultIds"]]
    return detail


def run_summary(run):
    summary = {k: v for k, v in run.items() if k != "LogRecords"}
    summary["End"] = run["Ends"][-1] if run["Ends"] else None
    summary["LogRecordCount"] = len(run["LogRecords"])
    return summary


OBJECT_FIELDS = {
    "BackupAt": _is_int,
    "Password": lambda v: v is None or isinstance(v, str),
    "IsDeleted": lambda v: isinstance(v, bool),
    "Folder": lambda v: v is None or isinstance(v, str),
    "IsSuccess": lambda v: isinstance(v, bool),
}


def update_object(store, object_id, body):
    obj = store.data["objects"].get(object_id)
    if obj is None:
        raise _not_found("no backup object with id %s" % object_id)
    body = _object_body(body)
    for name, value in body.items():
        check = OBJECT_FIELDS.get(name)
        if check is None:
            raise _bad("unknown object field %r; fields: %s" % (name, ", ".join(OBJECT_FIELDS)))
        if not check(value):
            raise _bad("object field %r has a value of the wrong form: %r" % (name, value))
    obj.update(body)
    return obj


# ---- tokens and packages ----

def add_token(store, body):
    body = _object_body(body)
    destination = body.get("DestinationId")
    token = body.get("AccessToken")
    expires = body.get("ExpiresAt")
    if not _is_int(destination):
        raise _bad('"DestinationId" must be an integer')
    if not isinstance(token, str):
        raise _bad('"AccessToken" must be a text')
    if expires is not None and not _is_int(expires):
        raise _bad('"ExpiresAt" must be milliseconds since the epoch, or null')
    entry = {"DestinationId": destination, "AccessToken": token, "ExpiresAt": expires, "Served": 0}
    store.data["tokens"][str(destination)] = entry
    return entry


def add_package(store, body):
    body = _object_body(body)
    name = body.get("FileName")
    token = body.get("Token")
    content = body.get("ContentBase64")
    if not isinstance(name, str) or not name or "/" in name:
        raise _bad('"FileName" must be a file name without "/"')
    if token is not None and not isinstance(token, str):
        raise _bad('"Token" must be a text, or absent to accept any valid download token')
    if not isinstance(content, str):
        raise _bad('"ContentBase64" must be a Base64 text')
    try:
        data = base64.b64decode(content, validate=True)
    except (binascii.Error, ValueError):
        raise _bad('"ContentBase64" is not valid Base64')
    package = {"FileName": name, "Token": token, "Size": len(data), "Downloads": 0,
               "Blob": store.put_package(name, data)}
    store.data["packages"][name] = package
    return {k: v for k, v in package.items() if k != "Blob"}


# ---- the router ----

def handle(store, method, parts, params, body_text):
    """Answer one control request with its JSON text. `parts` is the path after
    /_control/, split on "/". The answer is serialised under the store's lock, since
    it may hold records that protocol calls are changing."""
    try:
        body = json.loads(body_text) if body_text else None
    except ValueError:
        raise _bad("the body is not JSON")
    with store.lock:
        result = _route(store, method, parts, params, body)
        if method != "GET":
            store.save()
        return json.dumps(result)


def _route(store, method, parts, params, body):
    data = store.data
    route = (method, parts[0] if parts else "", len(parts))
    if route == ("GET", "health", 1):
        return {"ok": True}
    if route == ("POST", "reset", 1):
        store.reset()
        return {"ok": True}
    if route == ("POST", "accounts", 1):
        return create_account(store, body)
    if route == ("GET", "accounts", 1):
        return list(data["accounts"].values())
    if parts and parts[0] == "agents":
        return _route_agents(store, method, parts, body)
    if route == ("GET", "calls", 1):
        return _calls(store, params)
    if route == ("GET", "runs", 1):
        return [run_summary(r) for r in sorted(data["runs"].values(), key=lambda r: r["BackupId"])]
    if route == ("GET", "runs", 2):
        run = data["runs"].get(parts[1])
        if run is None:
            raise _not_found("no run with id %s" % parts[1])
        return run_detail(store, run)
    if route == ("GET", "objects", 1):
        return sorted(data["objects"].values(), key=lambda o: o["BackupObjectId"])
    if route == ("POST", "objects", 2):
        return update_object(store, parts[1], body)
    if route == ("GET", "events", 1):
        return list(data["events"])
    if route == ("GET", "credentials", 1):
        return sorted(data["credentials"].values(), key=lambda c: c["JobCredentialsId"])
    if route == ("GET", "restores", 1):
        return sorted(data["restores"].values(), key=lambda r: r["RestoreId"])
    if route == ("GET", "downloads", 1):
        return sorted(data["downloads"].values(), key=lambda d: d["DownloadId"])
    if route == ("GET", "log-chunks", 1):
        return traces.log_files_view(store)
    if route == ("GET", "dbms-states", 1):
        return list(data["dbms_states"])
    if route == ("POST", "tokens", 1):
        return add_token(store, body)
    if route == ("GET", "tokens", 1):
        return list(data["tokens"].values())
    if route == ("POST", "packages", 1):
        return add_package(store, body)
    if route == ("GET", "packages", 1):
        return [{k: v for k, v in p.items() if k != "Blob"} for p in data["packages"].values()]
    if route == ("POST", "faults", 1):
        try:
            fault = faults.parse(body)
        except faults.FaultError as error:
            raise _bad(str(error))
        data["faults"].append(fault)
        return fault
    if route == ("GET", "faults", 1):
        return list(data["faults"])
    if route == ("DELETE", "faults", 1):
        data["faults"] = []
        return {"ok": True}
    raise _not_found("no control endpoint %s /_control/%s" % (method, "/".join(parts)))


def _route_agents(store, method, parts, body):
    if len(parts) == 1 and method == "GET":
        return [agent_view(a) for a in sorted(store.data["agents"].values(),
                                               key=lambda a: a["AgentId"])]
    if len(parts) < 2:
        raise _not_found("no control endpoint %s /_control/agents" % method)
    agent = _agent(store, parts[1])
    tail = (method, parts[2] if len(parts) > 2 else "", len(parts))
    if tail == ("GET", "", 2):
        return agent_view(agent)
    if tail == ("POST", "", 2):
        return update_agent(store, agent, body)
    if tail == ("POST", "messages", 3):
        return push_message(store, agent, body)
    if tail == ("GET", "messages", 3):
        return messaging.messages_for(store, agent["AgentId"])
    if tail == ("GET", "answers", 3):
        return answers(store, agent)
    if tail == ("POST", "fast-poll", 3):
        return fast_poll(store, agent, body)
    if tail == ("DELETE", "fast-poll", 3):
        agent["FastPoll"] = None
        return {"ok": True}
    if tail == ("GET", "confirmations", 3):
        return list(agent["Confirmations"])
    raise _not_found("no control endpoint %s /_control/%s" % (method, "/".join(parts)))


def _calls(store, params):
    calls = store.calls
    operation = params.get("operation")
    if operation:
        calls = [c for c in calls if c.get("operation") == operation]
    since = params.get("since")
    if since:
        if not since.isdigit():
            raise _bad('"since" must be a sequence number')
        calls = [c for c in calls if c["seq"] > int(since)]
    return list(calls)

