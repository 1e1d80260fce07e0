"""The bulk backup log document of UploadJobBackupX and its reply.

The agent sends one XML document per batch: a root `Backup` element describing
the run, with three children listing the run's object results, its backup objects
(with their files) and a batch of log records (with their parameters). Every
attribute is checked for presence and form; anything else is a DocumentError,
which the operation answers as a failure envelope.

The reply (the envelope's Data, an XML text) names the service's ids for the run
and for every result, object and log record of the document, by the agent's keys.
"""

import calendar
import re
import time
import xml.etree.ElementTree as ET

from . import jobs, schema
from .wire import Refusal

RECORD_TIME_RE = re.compile(
    r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{6})([+-])(\d{2}):(\d{2})$")
RUN_TIME_FORMAT = "%Y-%m-%d %H:%M:%S"
BACKUP_TYPE_LETTERS = ("f", "d", "l", "i")

ROOT_ATTRIBUTES = ("BackupId", "JobId", "BackupType", "IsSuccess", "Size", "ArchiveSize",
                   "StartTime", "EndTime", "MessageId", "BackupStatus", "BackupKey", "Mode",
                   "IsCleanupAllowed", "IsEncrypted", "JobCredentialsId")
RESULT_ATTRIBUTES = ("ObjectType", "ObjectName", "BackupTime", "IsSuccess", "ObjectStatus",
                     "BackupObjectResultKey")
OBJECT_ATTRIBUTES = ("DestinationId", "ObjectType", "ObjectName", "BackupTime", "IsSuccess",
                     "Folder", "Size", "ArchiveSize", "BackupObjectKey")
FILE_ATTRIBUTES = ("FileName", "Exist", "FileSize", "OutId")
LOG_ATTRIBUTES = ("ActionType", "CreatedTime", "Severity", "BackupLogKey")
PARAM_ATTRIBUTES = ("ParamName", "ParamValue")

CHILDREN = ("BackupObjectResultRecords", "BackupObjectRecords", "BackupLogRecords")


class DocumentError(ValueError):
    """The document is not XML or does not have the expected form."""


# ---- attribute readers ----

def _where(element):
    return "<%s>" % element.tag


def _attr(element, name, optional=False):
    value = element.get(name)
    if value is None and not optional:
        raise DocumentError("%s lacks the attribute %s" % (_where(element), name))
    return value


def _int(element, name, optional=False, low=None, high=None):
    value = _attr(element, name, optional)
    if value is None:
        return None
    if not re.match(r"^-?\d+$", value):
        raise DocumentError("%s attribute %s must be an integer, not %r"
                            % (_where(element), name, value))
    number = int(value)
    if (low is not None and number < low) or (high is not None and number > high):
        raise DocumentError("%s attribute %s is out of range: %d" % (_where(element), name, number))
    return number


def _bool(element, name):
    value = _attr(element, name)
    if value not in ("True", "False"):
        raise DocumentError('%s attribute %s must be "True" or "False", not %r'
                            % (_where(element), name, value))
    return value == "True"


def _record_time(element, name):
    """Milliseconds of a local time with its UTC offset, e.g. 2024-05-01T10:00:00.000000+02:00."""
    value = _attr(element, name)
    match = RECORD_TIME_RE.match(value)
    if not match:
        raise DocumentError("%s attribute %s must look like 2024-05-01T10:00:00.000000+02:00, not %r"
                            % (_where(element), name, value))
    year, month, day, hour, minute, second, micro, sign, off_h, off_m = match.groups()
    try:
        local = calendar.timegm((int(year), int(month), int(day), int(hour), int(minute),
                                 int(second), 0, 0, 0))
        time.strptime("%s-%s-%s %s:%s:%s" % (year, month, day, hour, minute, second),
                      RUN_TIME_FORMAT)
    except ValueError:
        raise DocumentError("%s attribute %s is not a valid date: %r" % (_where(element), name, value))
    offset = (int(off_h) * 60 + int(off_m)) * 60
    utc = local - offset if sign == "+" else local + offset
    return utc * 1000 + int(micro) // 1000


def _run_time(element, name, allow_empty=False):
    value = _attr(element, name)
    if value == "" and allow_empty:
        return None
    try:
        return calendar.timegm(time.strptime(value, RUN_TIME_FORMAT)) * 1000
    except ValueError:
        raise DocumentError("%s attribute %s must look like 2024-05-01 10:00:00, not %r"
                            % (_where(element), name, value))


def _only(element, allowed):
    unknown = [name for name in element.attrib if name not in allowed]
    if unknown:
        raise DocumentError("%s has unexpected attribute(s): %s" % (_where(element), ", ".join(unknown)))


def _records(parent):
    for child in parent:
        if child.tag != "Record":
            raise DocumentError("<%s> may hold only <Record> elements, not <%s>"
                                % (parent.tag, child.tag))
    return list(parent)


def _single_child(element, tag):
    children = list(element)
    if len(children) != 1 or children[0].tag != tag:
        raise DocumentError("%s must hold exactly one <%s>" % (_where(element), tag))
    return children[0]


# ---- parsing ----

def parse(text):
    """Read and check a bulk document; returns a plain dict of its content."""
    try:
        root = schema.parse_xml_text(text)
    except ET.ParseError as error:
        raise DocumentError("not well-formed XML (%s)" % error)
    if root.tag != "Backup":
        raise DocumentError("the root element must be <Backup>, not <%s>" % root.tag)
    _only(root, ROOT_ATTRIBUTES)
    backup_type = _attr(root, "BackupType")
    if backup_type not in BACKUP_TYPE_LETTERS:
        raise DocumentError("<Backup> attribute BackupType must be one of f, d, l, i, not %r"
                            % backup_type)
    credentials = _attr(root, "JobCredentialsId")
    if credentials != "NULL":
        credentials = _int(root, "JobCredentialsId")
    else:
        credentials = None
    run = {
        "LocalBackupId": _int(root, "BackupId"),
        "JobId": _int(root, "JobId"),
        "BackupType": backup_type,
        "IsSuccess": _bool(root, "IsSuccess"),
        "Size": _int(root, "Size", low=0),
        "ArchiveSize": _int(root, "ArchiveSize", low=0),
        "StartTime": _run_time(root, "StartTime"),
        "EndTime": _run_time(root, "EndTime", allow_empty=True),
        "MessageId": _int(root, "MessageId", optional=True),
        "BackupStatus": _int(root, "BackupStatus"),
        "BackupKey": _attr(root, "BackupKey"),
        "Mode": _int(root, "Mode", low=1, high=3),
        "IsCleanupAllowed": _bool(root, "IsCleanupAllowed"),
        "IsEncrypted": _bool(root, "IsEncrypted"),
        "JobCredentialsId": credentials,
    }
    if not run["BackupKey"]:
        raise DocumentError("<Backup> attribute BackupKey is empty")
    children = list(root)
    if [child.tag for child in children] != list(CHILDREN):
        raise DocumentError("<Backup> must hold %s, in this order; found %s"
                            % (", ".join("<%s>" % c for c in CHILDREN),
                               ", ".join("<%s>" % c.tag for c in children) or "nothing"))
    results_el, objects_el, logs_el = children
    return {
        "run": run,
        "results": [_result(r) for r in _records(results_el)],
        "objects": [_object(o, run["IsCleanupAllowed"]) for o in _records(objects_el)],
        "logs": [_log(r) for r in _records(logs_el)],
    }


def _result(element):
    _only(element, RESULT_ATTRIBUTES)
    if len(element):
        raise DocumentError("an object result <Record> has no children")
    return {
        "ObjectType": _int(element, "ObjectType"),
        "ObjectName": _attr(element, "ObjectName"),
        "FullObjectName": None,
        "BackupAt": _record_time(element, "BackupTime"),
        "IsSuccess": _bool(element, "IsSuccess"),
        "Status": _int(element, "ObjectStatus"),
        "BackupObjectResultKey": _attr(element, "BackupObjectResultKey"),
    }


def _object(element, cleanup_allowed):
    _only(element, OBJECT_ATTRIBUTES)
    files_el = _single_child(element, "BackupObjectFileRecords")
    files = []
    for record in _records(files_el):
        _only(record, FILE_ATTRIBUTES)
        files.append({
            "FileName": _attr(record, "FileName"),
            "Exist": _bool(record, "Exist"),
            "FileSize": _int(record, "FileSize", low=0),
            "OutId": _attr(record, "OutId", optional=True),
        })
    return {
        "DestinationId": _int(element, "DestinationId"),
        "ObjectType": _int(element, "ObjectType"),
        "ObjectName": _attr(element, "ObjectName"),
        "BackupAt": _record_time(element, "BackupTime"),
        "IsSuccess": _bool(element, "IsSuccess"),
        "Folder": _attr(element, "Folder"),
        "Size": _int(element, "Size", low=0),
        "ArchiveSize": _int(element, "ArchiveSize", low=0),
        "BackupObjectKey": _attr(element, "BackupObjectKey"),
        "IsCleanupAllowed": cleanup_allowed,
        "ObjectFileInfos": files,
    }


def _log(element):
    _only(element, LOG_ATTRIBUTES)
    params_el = _single_child(element, "BackupLogParamRecords")
    params = []
    for record in _records(params_el):
        _only(record, PARAM_ATTRIBUTES)
        params.append({"ParamName": _attr(record, "ParamName"),
                       "ParamValue": _attr(record, "ParamValue")})
    return {
        "ActionType": _attr(element, "ActionType"),
        "CreatedTime": _attr(element, "CreatedTime"),
        "CreatedMs": _record_time(element, "CreatedTime"),
        "Severity": _int(element, "Severity", low=1, high=4),
        "BackupLogKey": _attr(element, "BackupLogKey"),
        "BackupLogParamRecords": params,
    }


# ---- applying ----

def apply(store, agent, document):
    """Store a parsed document and return the reply text."""
    info = document["run"]
    run = jobs.run_by_key(store, agent, info["BackupKey"])
    if run is None:
        run = jobs.new_run(store, agent, info["JobId"], info["BackupKey"], "UploadJobBackupX")
    elif run["JobId"] != info["JobId"]:
        raise Refusal("BackupKey %s belongs to a run of job %d" % (info["BackupKey"], run["JobId"]))
    run["Bulk"] = info
    run["BulkUploads"] += 1

    reply = ET.Element("BackupResponse", {"BackupId": str(run["BackupId"]),
                                          "BackupKey": run["BackupKey"]})
    _answer(reply, "BackupObjectResultResponses", "BackupObjectResultResponse",
            "BackupObjectResultId", "BackupObjectResultKey",
            [(jobs.add_result(store, run, r, "UploadJobBackupX"), r["BackupObjectResultKey"])
             for r in document["results"]])
    _answer(reply, "BackupObjectResponses", "BackupObjectResponse",
            "BackupObjectId", "BackupObjectKey",
            [(jobs.add_object(store, run, o, "UploadJobBackupX"), o["BackupObjectKey"])
             for o in document["objects"]])
    _answer(reply, "BackupLogResponses", "BackupLogResponse", "BackupLogId", "BackupLogKey",
            [(jobs.add_log_record(store, run, r, "UploadJobBackupX"), r["BackupLogKey"])
             for r in document["logs"]])
    # Written the way the service writes every XML text it sends: with a
    # declaration that names UTF-16.
    return '<?xml version="1.0" encoding="utf-16"?>' + ET.tostring(reply, encoding="unicode")


def _answer(reply, list_tag, item_tag, id_name, key_name, pairs):
    if not pairs:
        return
    holder = ET.SubElement(reply, list_tag)
    for service_id, key in pairs:
        ET.SubElement(holder, item_tag, {id_name: str(service_id), key_name: key})
