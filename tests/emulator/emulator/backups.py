"""Backup history questions: object info, restore chains, cleanup, deletion.

Objects are visible to every agent of the account that made them (a restore
triggered on another server reads objects of this one). Objects marked deleted
(DeleteBackupFilesList) are never offered again.

A "backup" here is what one run made of one object name and type; its copies are
the objects of that run, name and type at each destination.

Restore chains (GetBackupsForRestoreEx), for the asked object of type T:
  FULL or FOLDER  the object's backup alone
  DIFF            the newest successful FULL before it, then it
  LOG             that FULL, the newest successful DIFF between the FULL and the
                  object (if any), then every successful LOG after that, up to it
  INC             that FULL, then every successful INC after it, up to the object
in time order. A chain that needs a FULL and finds none is refused.

Cleanup (GetBackupsForCleanup) lists the objects of the job, destination, object
type and object name whose BackupAt lies more than the keep period in the past:
KeepIncBackups for LOG and INC objects, KeepFullBackups for all others. Never
listed: objects whose IsCleanupAllowed is false, and the newest chain, that is
the newest successful FULL with every object of the same job, destination and
name made after it (without any successful FULL, the newest successful object of
the asked type), so a retention of "P0D" still leaves one restorable backup.
"""

from . import wire
from .wire import Refusal

FULL, DIFF, LOG, FOLDER, INC = 1, 2, 3, 4, 5
DAY_MS = 24 * 3600 * 1000


def _account_objects(store, agent):
    return [o for o in store.data["objects"].values()
            if o["AccountName"] == agent["AccountName"]]


def object_of_account(store, agent, object_id):
    obj = store.data["objects"].get(str(object_id))
    if obj is None or obj["AccountName"] != agent["AccountName"]:
        raise Refusal("Backup object %s is not found" % object_id)
    return obj


def _file_info(entry):
    return {"BackupObjectFileId": entry["BackupObjectFileId"], "FileName": entry["FileName"],
            "OutId": entry["OutId"], "FileSize": entry["FileSize"]}


def object_info(obj):
    """A backup object as the service describes it, with its files."""
    info = {
        "BackupObjectId": obj["BackupObjectId"],
        "BackupId": obj["BackupId"],
        "JobId": obj["JobId"],
        "DestinationId": obj["DestinationId"],
        "ObjectType": obj["ObjectType"],
        "ObjectName": obj["ObjectName"],
        "Folder": obj["Folder"],
        "BackupAt": wire.stamp(obj["BackupAt"]),
        "IsSuccess": obj["IsSuccess"],
        "Size": obj["Size"],
        "ArchiveSize": obj["ArchiveSize"],
        "ObjectFileInfos": [_file_info(f) for f in obj["ObjectFileInfos"]],
    }
    if obj.get("Password") is not None:
        info["password"] = obj["Password"]
    return info


def _live(objects):
    return [o for o in objects if not o["IsDeleted"]]


def _backup_key(obj):
    return (obj["BackupId"], obj["ObjectName"], obj["ObjectType"])


def _restore_chain(candidates, target):
    """The objects whose backups make up the chain ending at `target`, oldest first."""
    kind = target["ObjectType"]
    if kind in (FULL, FOLDER):
        return [target]
    earlier = sorted([o for o in candidates if o["IsSuccess"] and o["BackupAt"] <= target["BackupAt"]
                      and _backup_key(o) != _backup_key(target)],
                     key=lambda o: (o["BackupAt"], o["BackupObjectId"]))
    fulls = [o for o in earlier if o["ObjectType"] == FULL]
    if not fulls:
        raise Refusal("No full backup of %s precedes backup object %d"
                      % (target["ObjectName"], target["BackupObjectId"]))
    full = fulls[-1]
    after_full = [o for o in earlier if o["BackupAt"] >= full["BackupAt"] and o is not full]
    if kind == DIFF:
        return [full, target]
    if kind == INC:
        return [full] + _one_per_backup([o for o in after_full if o["ObjectType"] == INC]) + [target]
    if kind == LOG:
        diffs = [o for o in after_full if o["ObjectType"] == DIFF]
        base = diffs[-1] if diffs else full
        logs = [o for o in after_full if o["ObjectType"] == LOG and o["BackupAt"] >= base["BackupAt"]]
        return [full] + ([base] if diffs else []) + _one_per_backup(logs) + [target]
    raise Refusal("Backup object %d has an unknown object type %d"
                  % (target["BackupObjectId"], kind))


def _one_per_backup(objects):
    seen, kept = set(), []
    for obj in objects:
        if _backup_key(obj) not in seen:
            seen.add(_backup_key(obj))
            kept.append(obj)
    return kept


def get_backups_for_restore(call):
    store = call.store
    target = object_of_account(store, call.agent, int(call.query["backupObjectId"]))
    if target["IsDeleted"]:
        raise Refusal("Backup object %d has been deleted" % target["BackupObjectId"])
    same = _live([o for o in _account_objects(store, call.agent)
                  if o["JobId"] == target["JobId"] and o["ObjectName"] == target["ObjectName"]])
    chain = []
    for member in _restore_chain(same, target):
        copies = [o for o in same if _backup_key(o) == _backup_key(member)]
        copies.sort(key=lambda o: o["BackupObjectId"])
        chain.append({
            "BackupId": member["BackupId"],
            "ObjectType": member["ObjectType"],
            "ObjectName": member["ObjectName"],
            "BackupAt": wire.stamp(member["BackupAt"]),
            "BackupObjects": [object_info(c) for c in copies],
        })
    return chain


def get_backup_object_info(call):
    obj = object_of_account(call.store, call.agent, int(call.query["backupObjectId"]))
    if obj["IsDeleted"]:
        raise Refusal("Backup object %d has been deleted" % obj["BackupObjectId"])
    return object_info(obj)


def overdue_objects(objects, object_type, keep_full_days, keep_inc_days, now_ms):
    """The cleanup rule (module docstring) applied to one job, destination and name."""
    ordered = sorted(objects, key=lambda o: (o["BackupAt"], o["BackupObjectId"]))
    fulls = [o for o in ordered if o["ObjectType"] == FULL and o["IsSuccess"]]
    if fulls:
        protected = {o["BackupObjectId"] for o in ordered if o["BackupAt"] >= fulls[-1]["BackupAt"]}
    else:
        same_type = [o for o in ordered if o["ObjectType"] == object_type and o["IsSuccess"]]
        protected = {same_type[-1]["BackupObjectId"]} if same_type else set()
    keep_days = keep_inc_days if object_type in (LOG, INC) else keep_full_days
    limit = now_ms - keep_days * DAY_MS
    return [o for o in ordered
            if o["ObjectType"] == object_type and o["IsCleanupAllowed"]
            and o["BackupObjectId"] not in protected and o["BackupAt"] < limit]


def get_backups_for_cleanup(call):
    body = call.body
    candidates = _live([o for o in _account_objects(call.store, call.agent)
                        if o["JobId"] == body["JobId"]
                        and o["DestinationId"] == body["DestinationId"]
                        and o["ObjectName"] == body["ObjectName"]])
    overdue = overdue_objects(candidates, body["BackupObjectType"],
                              wire.parse_days(body["KeepFullBackups"]),
                              wire.parse_days(body["KeepIncBackups"]), wire.now_ms())
    return [object_info(o) for o in overdue]


def delete_backup_files_list(call):
    store = call.store
    objects = [object_of_account(store, call.agent, object_id) for object_id in call.body]
    now = wire.now_ms()
    for obj in objects:
        if not obj["IsDeleted"]:
            obj["IsDeleted"] = True
            obj["DeletedAt"] = now
            obj["DeletedBy"] = call.agent["AgentId"]
    return None


def get_backup_job_info(call):
    return None


HANDLERS = {
    "GetBackupsForRestoreEx": get_backups_for_restore,
    "GetBackupObjectInfo": get_backup_object_info,
    "GetBackupsForCleanup": get_backups_for_cleanup,
    "DeleteBackupFilesList": delete_backup_files_list,
    "GetBackupJobInfo": get_backup_job_info,
}
