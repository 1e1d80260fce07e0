"""Job runs as the service records them: runs, log records, backup objects, results.

A run is opened by BeginJob (or by the first bulk upload of a run that never got
an id) and closed by EndJob; a closed run may be closed again (a cancelled run is
reported once more, as failed), and every end is kept. Log records, objects and
object results are keyed by the agent's keys (BackupLogKey, BackupObjectKey,
BackupObjectResultKey): sending the same key again updates nothing and returns
the id given the first time, since bulk uploads repeat a run's objects.
"""

from . import bulk_log, wire
from .wire import Refusal


def new_run(store, agent, job_id, backup_key, source):
    run_id = store.new_id("run")
    run = {
        "BackupId": run_id,
        "AgentId": agent["AgentId"],
        "AccountName": agent["AccountName"],
        "JobId": job_id,
        "BackupKey": backup_key,
        "Source": source,
        "Begin": None,
        "Ends": [],
        "Bulk": None,
        "BulkUploads": 0,
        "LogRecords": [],
        "ObjectIds": [],
        "ResultIds": [],
        "CreatedAt": wire.now_ms(),
    }
    store.data["runs"][str(run_id)] = run
    return run


def run_of_agent(store, agent, run_id):
    run = store.data["runs"].get(str(run_id)) if run_id is not None else None
    if run is None or run["AgentId"] != agent["AgentId"]:
        raise Refusal("Backup %s is not found" % run_id)
    return run


def run_by_key(store, agent, backup_key):
    for run in store.data["runs"].values():
        if run["BackupKey"] == backup_key and run["AgentId"] == agent["AgentId"]:
            return run
    return None


def add_log_record(store, run, record, via):
    """Keep a log record once per BackupLogKey; returns its service id."""
    for kept in run["LogRecords"]:
        if kept["BackupLogKey"] == record["BackupLogKey"]:
            return kept["BackupLogId"]
    log_id = store.new_id("log")
    kept = dict(record)
    kept["BackupLogId"] = log_id
    kept["Via"] = via
    kept["ReceivedAt"] = wire.now_ms()
    run["LogRecords"].append(kept)
    return log_id


def add_object(store, run, obj, via):
    """Keep a backup object once per BackupObjectKey; returns its service id."""
    for object_id in run["ObjectIds"]:
        kept = store.data["objects"][str(object_id)]
        if kept["BackupObjectKey"] == obj["BackupObjectKey"]:
            return object_id
    object_id = store.new_id("object")
    kept = dict(obj)
    kept.update({
        "BackupObjectId": object_id,
        "BackupId": run["BackupId"],
        "AgentId": run["AgentId"],
        "AccountName": run["AccountName"],
        "JobId": run["JobId"],
        "IsDeleted": False,
        "DeletedAt": None,
        "Password": None,
        "Via": via,
    })
    files = []
    for info in obj["ObjectFileInfos"]:
        entry = dict(info)
        entry["BackupObjectFileId"] = store.new_id("file")
        files.append(entry)
    kept["ObjectFileInfos"] = files
    store.data["objects"][str(object_id)] = kept
    run["ObjectIds"].append(object_id)
    return object_id


def add_result(store, run, result, via):
    """Keep an object result once per BackupObjectResultKey; returns its service id."""
    for result_id in run["ResultIds"]:
        kept = store.data["results"][str(result_id)]
        if kept["BackupObjectResultKey"] == result["BackupObjectResultKey"]:
            return result_id
    result_id = store.new_id("result")
    kept = dict(result)
    kept.update({"BackupObjectResultId": result_id, "BackupId": run["BackupId"],
                 "AgentId": run["AgentId"], "JobId": run["JobId"], "Via": via})
    store.data["results"][str(result_id)] = kept
    run["ResultIds"].append(result_id)
    return result_id


# ---- operations ----

def begin_job(call):
    body = call.body
    # The same BackupKey again (a retried attempt whose reply was lost) gets the
    # same run: the key, not the call, identifies the run.
    run = run_by_key(call.store, call.agent, body["BackupKey"])
    if run is None:
        run = new_run(call.store, call.agent, body["JobId"], body["BackupKey"], "BeginJob")
    elif run["JobId"] != body["JobId"]:
        raise Refusal("BackupKey %s belongs to a run of job %d" % (body["BackupKey"], run["JobId"]))
    run["Begin"] = dict(body)
    run["BeginCount"] = run.get("BeginCount", 0) + 1
    run["BeginAt"] = wire.parse_stamp(body["BeginAt"])
    return {"BackupId": run["BackupId"]}


def end_job(call):
    body = call.body
    run = run_of_agent(call.store, call.agent, body["BackupId"])
    if body["JobId"] != run["JobId"]:
        raise Refusal("Backup %d belongs to job %d, not to job %d"
                      % (run["BackupId"], run["JobId"], body["JobId"]))
    if body["NextScheduledBackup2"]["JobId"] != body["JobId"]:
        raise Refusal("NextScheduledBackup2.JobId differs from JobId")
    end = dict(body)
    end["ReceivedAt"] = wire.now_ms()
    run["Ends"].append(end)
    return None


def append_log_records(call):
    run = run_of_agent(call.store, call.agent, call.body["BackupId"])
    for record in call.body["BackupLogRecords"]:
        kept = dict(record)
        kept["CreatedMs"] = wire.parse_stamp(record["CreatedTime"])
        add_log_record(call.store, run, kept, "AppendLogRecords")
    return None


def trace_backup_object(call):
    body = call.body
    run = run_of_agent(call.store, call.agent, body["BackupId"])
    if not body["ObjectFileInfos"]:
        raise Refusal("A backup object needs at least one file")
    obj = {key: body[key] for key in (
        "DestinationId", "ObjectType", "ObjectName", "IsSuccess", "Folder", "Size",
        "ArchiveSize", "BackupObjectKey", "IsCleanupAllowed")}
    obj["BackupAt"] = wire.parse_stamp(body["BackupAt"])
    obj["ObjectFileInfos"] = [{"FileName": f["FileName"], "OutId": f["OutId"],
                               "FileSize": f["FileSize"], "Exist": None}
                              for f in body["ObjectFileInfos"]]
    return add_object(call.store, run, obj, "TraceBackupObject")


def trace_backup_object_result(call):
    body = call.body
    run = run_of_agent(call.store, call.agent, body["BackupId"])
    result = {key: body[key] for key in (
        "ObjectType", "ObjectName", "FullObjectName", "IsSuccess", "Status",
        "BackupObjectResultKey")}
    result["BackupAt"] = wire.parse_stamp(body["BackupAt"])
    return add_result(call.store, run, result, "TraceBackupObjectResult")


def upload_job_backup_x(call):
    try:
        document = bulk_log.parse(call.body["backupRecord"])
    except bulk_log.DocumentError as error:
        raise Refusal("The backup record is not valid: %s" % error)
    return bulk_log.apply(call.store, call.agent, document)


def not_used(call):
    return None


HANDLERS = {
    "BeginJob": begin_job,
    "EndJob": end_job,
    "AppendLogRecords": append_log_records,
    "UploadJobBackupX": upload_job_backup_x,
    "TraceBackupObject": trace_backup_object,
    "TraceBackupObjectResult": trace_backup_object_result,
    "TraceBackupLog": not_used,
    "TraceBackupLogs": not_used,
    "GetBackupItems": not_used,
    "GetBackupItem": not_used,
    "ValidateEmails": not_used,
}
