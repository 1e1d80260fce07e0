"""Everything else the agent reports or asks: connections' credentials, restore and
download traces, client and application events, log uploads, database
availability, and OAuth access tokens.
"""

import base64
import hashlib

from . import wire
from .wire import Refusal

# ---- ClientContent.svc ----

def save_job_credentials(call):
    body = call.body
    credentials = call.store.data["credentials"]
    now = wire.now_ms()
    if body["JobCredentialsId"] is None:
        credential_id = call.store.new_id("credential")
        credentials[str(credential_id)] = {
            "JobCredentialsId": credential_id, "AgentId": call.agent["AgentId"],
            "Name": body["Name"], "Version": body["Version"], "ServerType": body["ServerType"],
            "IsDeleted": False, "SavedAt": now, "History": [],
        }
        return credential_id
    credential = credentials.get(str(body["JobCredentialsId"]))
    if credential is None or credential["AgentId"] != call.agent["AgentId"] or credential["IsDeleted"]:
        raise Refusal("Job credentials %d are not found" % body["JobCredentialsId"])
    credential["History"].append({k: credential[k] for k in ("Name", "Version", "ServerType", "SavedAt")})
    credential.update({"Name": body["Name"], "Version": body["Version"],
                       "ServerType": body["ServerType"], "SavedAt": now})
    return credential["JobCredentialsId"]


def delete_job_credentials(call):
    credential = call.store.data["credentials"].get(call.query["connectionId"].lstrip("0") or "0")
    if credential is None or credential["AgentId"] != call.agent["AgentId"]:
        raise Refusal("Job credentials %s are not found" % call.query["connectionId"])
    # Deleting twice is not an error: the second call finds what it asked for.
    if not credential["IsDeleted"]:
        credential["IsDeleted"] = True
        credential["DeletedAt"] = wire.now_ms()
    return None


# ---- RestoreTrace.svc ----

def _restore(call, restore_id):
    restore = call.store.data["restores"].get(str(restore_id))
    if restore is None or restore["AgentId"] != call.agent["AgentId"]:
        raise Refusal("Restore %d is not found" % restore_id)
    return restore


def _check_backup_entry(body):
    if body["Backups"][0]["BackupObjectId"] != body["BackupObjectId"]:
        raise Refusal("Backups[0].BackupObjectId differs from BackupObjectId")


def begin_restore(call):
    body = call.body
    _check_backup_entry(body)
    restore_id = call.store.new_id("restore")
    call.store.data["restores"][str(restore_id)] = {
        "RestoreId": restore_id, "AgentId": call.agent["AgentId"],
        "AccountName": call.agent["AccountName"],
        "MessageId": body["MessageId"], "BackupObjectId": body["BackupObjectId"],
        "ObjectName": body["ObjectName"], "JobCredentialsId": body["JobCredentialsId"],
        "Status": body["Status"], "Message": body["Message"],
        "Begin": dict(body), "Traces": [], "Ended": False, "Pings": 0,
    }
    return {"RestoreId": restore_id}


def _trace_restore(call, operation):
    body = call.body
    restore = _restore(call, body["RestoreId"])
    if body["BackupObjectId"] != restore["BackupObjectId"]:
        raise Refusal("Restore %d is about backup object %d, not %d"
                      % (restore["RestoreId"], restore["BackupObjectId"], body["BackupObjectId"]))
    _check_backup_entry(body)
    trace = dict(body)
    trace["Operation"] = operation
    trace["ReceivedAt"] = wire.now_ms()
    restore["Traces"].append(trace)
    restore["Status"] = body["Status"]
    restore["Message"] = body["Message"]
    if operation == "EndRestore":
        restore["Ended"] = True
    return None


def trace_restore(call):
    return _trace_restore(call, "TraceRestore")


def end_restore(call):
    return _trace_restore(call, "EndRestore")


def get_info_by_message(call):
    message_id = int(call.query["messageId"])
    store = call.store
    restores = [r for r in store.data["restores"].values()
                if r["MessageId"] == message_id and r["AccountName"] == call.agent["AccountName"]]
    if restores:
        restore = max(restores, key=lambda r: r["RestoreId"])
        return {"RestoreId": restore["RestoreId"], "Status": restore["Status"],
                "Message": restore["Message"]}
    message = store.data["messages"].get(str(message_id))
    if message is None or call.agent["AgentId"] not in (message["SenderId"], message["ReceiverId"]):
        raise Refusal("Message %d is not found" % message_id)
    # The message exists but its receiver has not begun the restore yet.
    return {"RestoreId": None, "Status": 0, "Message": None}


def ping_restore(call):
    restore = _restore(call, call.body["RestoreId"])
    restore["Pings"] += 1
    restore["LastPingAt"] = wire.parse_stamp(call.body["PingAt"])
    return None


# ---- DownloadTrace.svc ----

def _download(call, download_id):
    download = call.store.data["downloads"].get(str(download_id))
    if download is None or download["AgentId"] != call.agent["AgentId"]:
        raise Refusal("Download %d is not found" % download_id)
    return download


def begin_download(call):
    body = call.body
    download_id = call.store.new_id("download")
    call.store.data["downloads"][str(download_id)] = {
        "DownloadId": download_id, "AgentId": call.agent["AgentId"],
        "MessageId": body["MessageId"], "BackupObjectId": body["BackupObjectId"],
        "WorkingDir": body["WorkingDir"], "TotalSize": body["TotalSize"],
        "StartTime": wire.parse_stamp(body["StartTime"]),
        "Files": [], "Status": 0, "End": None, "Traces": [],
    }
    return {"DownloadId": download_id}


def begin_file_download(call):
    download = _download(call, call.body["DownloadId"])
    entry = dict(call.body)
    entry["Operation"] = "BeginFileDownload"
    download["Files"].append(entry)
    download["Status"] = 1
    return None


def end_file_download(call):
    download = _download(call, call.body["DownloadId"])
    file_id = call.body["BackupObjectFileId"]
    if not any(f["BackupObjectFileId"] == file_id and f["Operation"] == "BeginFileDownload"
               for f in download["Files"]):
        raise Refusal("File %d of download %d has not begun" % (file_id, download["DownloadId"]))
    entry = dict(call.body)
    entry["Operation"] = "EndFileDownload"
    download["Files"].append(entry)
    return None


def end_download(call):
    download = _download(call, call.body["DownloadId"])
    if call.body["BackupObjectId"] != download["BackupObjectId"]:
        raise Refusal("Download %d is about backup object %d, not %d"
                      % (download["DownloadId"], download["BackupObjectId"],
                         call.body["BackupObjectId"]))
    download["End"] = dict(call.body)
    download["Status"] = call.body["Status"]
    return None


def trace_download(call):
    download = _download(call, call.body["DownloadId"])
    download["Traces"].append(dict(call.body))
    return None


# ---- ClientTrace.svc ----

def _event(call, kind):
    event_id = call.store.new_id("event")
    call.store.data["events"].append({
        "Seq": event_id, "Kind": kind,
        "AgentId": call.agent["AgentId"] if call.agent is not None else None,
        "ReceivedAt": wire.now_ms(), "Event": dict(call.body),
    })
    return None


def trace_event(call):
    return _event(call, "client")


def trace_application_event(call):
    return _event(call, "application")


# ---- Logging.svc ----

def upload_file_chunk(call):
    body = call.body
    files = call.store.data["log_files"]
    name = "%s/%s" % (body["SessionId"], body["FileName"])
    entry = files.get(name)
    if entry is None:
        entry = {"SessionId": body["SessionId"], "FileName": body["FileName"],
                 "AgentId": call.agent["AgentId"], "Size": 0, "Chunks": 0,
                 "Blob": hashlib.sha256(name.encode("utf-8")).hexdigest() + ".bin"}
        files[name] = entry
    elif entry["AgentId"] != call.agent["AgentId"]:
        raise Refusal("Session %s belongs to another agent" % body["SessionId"])
    data = bytes(body["ChunkContent"])
    call.store.append_chunk(entry, data)
    entry["Size"] += len(data)
    entry["Chunks"] += 1
    return None


def send_log_to_developers(call):
    call.store.data["log_sends"].append({"AgentId": call.agent["AgentId"],
                                         "SessionId": call.body["SessionId"],
                                         "ReceivedAt": wire.now_ms()})
    return None


def log_files_view(store):
    """The uploaded log files with their content (control interface)."""
    files = []
    for entry in store.data["log_files"].values():
        content = store.chunk_bytes(entry)
        view = {k: v for k, v in entry.items() if k != "Blob"}
        view["Sha256"] = hashlib.sha256(content).hexdigest()
        view["ContentBase64"] = base64.b64encode(content).decode("ascii")
        files.append(view)
    return {"Files": files, "SentToDevelopers": list(store.data["log_sends"])}


# ---- MonitoringDataBase.svc ----

def notify_about_bad_connection(call):
    call.store.data["dbms_states"].append({"AgentId": call.agent["AgentId"],
                                           "ReceivedAt": wire.now_ms(),
                                           "States": list(call.body)})
    return None


# ---- OAuth2.svc ----

def get_token_info(call):
    destination_id = int(call.query["destinationId"])
    token = call.store.data["tokens"].get(str(destination_id))
    if token is None:
        raise Refusal("No access token is known for destination %d" % destination_id)
    token["Served"] = token.get("Served", 0) + 1
    expires = token["ExpiresAt"]
    return {"AccessToken": token["AccessToken"],
            "ExpiresAt": wire.stamp(expires) if expires is not None else None}


HANDLERS = {
    "SaveJobCredentials": save_job_credentials,
    "DeleteJobCredentials": delete_job_credentials,
    "BeginRestore": begin_restore,
    "TraceRestore": trace_restore,
    "EndRestore": end_restore,
    "GetInfoByMessage": get_info_by_message,
    "PingRestore": ping_restore,
    "BeginDownload": begin_download,
    "BeginFileDownload": begin_file_download,
    "EndFileDownload": end_file_download,
    "EndDownload": end_download,
    "TraceDownload": trace_download,
    "TraceEvent": trace_event,
    "TraceApplicationEvent": trace_application_event,
    "UploadFileChunk": upload_file_chunk,
    "SendLogToDevelopers": send_log_to_developers,
    "NotifyAboutBadConnectionWithDbms": notify_about_bad_connection,
    "GetTokenInfo": get_token_info,
}
