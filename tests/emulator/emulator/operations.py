"""The table of every operation of the service API.

One row per operation: the service file, the operation name, the HTTP method, the
query keys (all required, none other allowed) with the form of their values, and
the body (NO_BODY for GETs and for POSTs that carry an empty body). The server
validates every request against its row before anything else happens.

`handler` names the behaviour function (see behaviour.HANDLERS); `key` says where
the caller's identity comes from: the `agentKey` query value, the `AgentKey` body
member, the `secretKey` query value, or nothing.
"""

from .schema import (Any, Arr, Bool, Const, DayDuration, Digits, Enum, Guid, HmsDuration,
                     Int, JsonText, Map, Null, Nullable, Obj, OneOf, QEnum, QInt, QText,
                     Stamp, Str, XmlText)

NO_BODY = None

AGENT = "agent"          # agent key in the `agentKey` query value
BODY_AGENT = "body"      # agent key in the `AgentKey` body member
SECRET = "secret"        # account secret key in the `secretKey` query value
NOBODY = "none"          # no key at all


class Operation:
    """One row of the table."""

    def __init__(self, service, name, method, query, body=NO_BODY, key=AGENT, used=True):
        self.service = service
        self.name = name
        self.method = method
        self.query = query
        self.body = body
        self.key = key
        self.used = used

    def __repr__(self):
        return "<%s %s/%s>" % (self.method, self.service, self.name)


AGENT_KEY = {"agentKey": QText()}


def _with_key(**more):
    query = dict(AGENT_KEY)
    query.update(more)
    return query


# A version part "as the caller passes it": an integer or its decimal text.
VERSION_PART = OneOf(Int(low=0), Digits())
# The utility paths the agent keeps, by their keys.
UTILITY_KEYS = ("mysqldump-path", "mysql-path", "mysql-binlog-base-path", "mysql-binlog-index-path",
                "pgdump-path", "psql-path", "sqlcmd-path", "mssql-data", "xtrabackup-path",
                "mysql-lib", "mongo-path", "mongodump-path", "mongorestore-path", "pg_restore-path",
                "sqlpackage-path")
PATHS = Obj({"Paths": Map(Str(), names=UTILITY_KEYS)})
TEST_TAG = QEnum("test")

# Values of codes the tables fix.
SEVERITY = Int(low=1, high=4)
BACKUP_TYPE_LETTER = Enum("f", "d", "l", "i")

LOG_RECORD = Obj({
    "ActionType": Str(),
    "CreatedTime": Stamp(),
    "Severity": SEVERITY,
    "BackupLogKey": Str(),
    "BackupLogParamRecords": Arr(Obj({"ParamName": Str(), "ParamValue": Nullable(Str())})),
})

RESTORE_BACKUP_ENTRY = Obj({
    "BackupObjectId": Int(),
    "DownloadId": Null(),
    "Status": Int(low=0, high=3),
    "Message": Nullable(Str()),
})

RESTORE_TRACE = Obj({
    "RestoreId": Int(),
    "BackupObjectId": Int(),
    "Status": Int(low=0, high=8),
    "Message": Nullable(Str()),
    "EndTime": Nullable(Stamp()),
    "Backups": Arr(RESTORE_BACKUP_ENTRY, length=1),
})

RESTORE_END = Obj({
    "RestoreId": Int(),
    "BackupObjectId": Int(),
    "Status": Int(low=0, high=8),
    "Message": Nullable(Str()),
    "EndTime": Stamp(),
    "Backups": Arr(RESTORE_BACKUP_ENTRY, length=1),
})

OPERATIONS = [
    # ---- AccountContent.svc: registration and agent status ----
    Operation("AccountContent.svc", "RegisterAgent", "POST",
              {"secretKey": QText(), "agentName": QText()},
              Obj({
                  "MajorVersion": VERSION_PART,
                  "MinorVersion": VERSION_PART,
                  "PatchVersion": VERSION_PART,
                  "ApplicationType": Const(2),
                  "Settings": PATHS,
                  "SystemInfo": XmlText(),
                  "SessionId": Str(),
              }), key=SECRET),
    Operation("AccountContent.svc", "UpdateAgentSettings", "POST", AGENT_KEY,
              Obj({"AgentId": Digits(), "AgentName": Str()})),
    Operation("AccountContent.svc", "Get", "GET", AGENT_KEY),
    Operation("AccountContent.svc", "GetEx", "GET", {"secretKey": QText(), "agentKey": QText()},
              key=SECRET),
    Operation("AccountContent.svc", "UpdateAgent", "POST", AGENT_KEY,
              Obj({
                  "MajorVersion": Int(low=0),
                  "MinorVersion": Int(low=0),
                  "PatchVersion": Int(low=0),
                  "Settings": PATHS,
                  "SystemInfo": XmlText(),
                  "SessionId": Str(),
              })),
    Operation("AccountContent.svc", "SetIsActive", "POST",
              _with_key(isActive=QEnum("True", "False"))),
    Operation("AccountContent.svc", "CheckUpdateStatus2", "POST", AGENT_KEY,
              Obj({"Mode": Int(low=0, high=1)})),
    Operation("AccountContent.svc", "GetShort", "GET", _with_key(agentId=QInt())),

    # ---- message exchange ----
    Operation("QuickListener.svc", "Check3", "GET",
              _with_key(requestTag=TEST_TAG, sessionId=QText())),
    Operation("Listener.svc", "ConfirmCheck", "POST", AGENT_KEY,
              Obj({
                  "AgentId": Int(),
                  "HasMessages": Bool(),
                  "RequestParameters": Nullable(Obj({"CheckInterval": Int(low=0),
                                                     "CheckDuration": Int(low=0)})),
                  "CreatedDateUtc": Stamp(),
                  "RequestTag": Const("test"),
              })),
    Operation("Receiver.svc", "GetSimple", "POST", {"requestTag": TEST_TAG},
              Obj({"AgentKey": Str(), "IsToServer": Const(True)}), key=BODY_AGENT),
    Operation("Receiver.svc", "GetMessage", "GET", _with_key(messageId=QInt())),
    Operation("Sender.svc", "SendMessage", "POST", AGENT_KEY,
              Obj({
                  "MessageId": Nullable(Int()),
                  "MessageType": Int(),
                  "AgentKey": Str(),
                  "ReceiverId": Nullable(Int()),
                  "IsToServer": Bool(),
                  "Data": JsonText(),
                  "IsResponseExpected": Bool(),
                  "CreatedDateUtc": Null(),
              })),
    Operation("Sender.svc", "SendMessages", "POST", AGENT_KEY, used=False),
    Operation("Sender.svc", "CancelMessage", "POST",
              _with_key(messageId=QInt(), cancelProcess=QEnum("True"))),

    # ---- ClientContent.svc: database connections ----
    Operation("ClientContent.svc", "SaveJobCredentials", "POST", AGENT_KEY,
              Obj({
                  "JobCredentialsId": Nullable(Int()),
                  "Name": Str(),
                  "Version": Int(low=0),
                  "JobIds": Null(),
                  "ServerType": Int(),
              })),
    Operation("ClientContent.svc", "DeleteJobCredentials", "POST",
              _with_key(connectionId=QInt())),

    # ---- BackupLog.svc: backup history ----
    Operation("BackupLog.svc", "GetBackupsForRestoreEx", "GET",
              _with_key(backupObjectId=QInt(), destinationId=QInt())),
    Operation("BackupLog.svc", "GetBackupObjectInfo", "GET", _with_key(backupObjectId=QInt())),
    Operation("BackupLog.svc", "GetBackupsForCleanup", "POST", AGENT_KEY,
              Obj({
                  "JobId": Int(),
                  "DestinationId": Int(),
                  "BackupObjectType": Int(),
                  "ObjectName": Str(),
                  "KeepFullBackups": DayDuration(),
                  "KeepIncBackups": DayDuration(),
              })),
    Operation("BackupLog.svc", "DeleteBackupFilesList", "POST", _with_key(pageSize=QEnum("0")),
              Arr(Int())),
    Operation("BackupLog.svc", "GetBackupJobInfo", "GET", _with_key(backupObjectId=QInt()),
              used=False),

    # ---- JobTrace.svc: job runs ----
    Operation("JobTrace.svc", "BeginJob", "POST", AGENT_KEY,
              Obj({
                  "MessageId": Nullable(Int()),
                  "JobId": Int(),
                  "BackupType": BACKUP_TYPE_LETTER,
                  "BeginAt": Stamp(),
                  "BackupKey": Str(),
                  # Decimal text from a run; the failed-job trace sends the number 1.
                  "Mode": OneOf(Digits(), Int()),
                  "JobCredentialsId": Nullable(Int()),
                  "IsEncrypted": Nullable(Bool()),
              })),
    Operation("JobTrace.svc", "EndJob", "POST", AGENT_KEY,
              Obj({
                  "JobId": Int(),
                  "BackupId": Nullable(Int()),
                  "IsSuccess": Bool(),
                  "Status": OneOf(Const(1), Const(3)),  # 1 without errors, else 3
                  "Size": Int(low=0),
                  "ArchiveSize": Int(low=0),
                  "EndAt": Stamp(),
                  "MailLogInfo": Obj({
                      "Enabled": Bool(),
                      "SmtpInfo": Obj({"MailTo": Nullable(Str()), "MailFrom": Const("")}),
                      "ServiceName": Const(""),
                      "FailureMailCondition": Obj({
                          "Enabled": Bool(),
                          "FailureCount": Null(),
                          "Interval": Nullable(HmsDuration()),
                      }),
                  }),
                  "NextScheduledBackup2": Obj({
                      "JobId": Int(),
                      "BackupTime": Null(),
                      "BackupType": Null(),
                  }),
              })),
    Operation("JobTrace.svc", "AppendLogRecords", "POST", AGENT_KEY,
              Obj({"BackupId": Int(), "BackupLogRecords": Arr(LOG_RECORD)})),
    Operation("JobTrace.svc", "UploadJobBackupX", "POST", AGENT_KEY,
              Obj({"backupRecord": Str()})),
    Operation("JobTrace.svc", "TraceBackupObject", "POST", AGENT_KEY,
              Obj({
                  "BackupObjectId": Null(),
                  "BackupId": Int(),
                  "DestinationId": Int(),
                  "ObjectType": Int(),
                  "ObjectName": Str(),
                  "IsSuccess": Bool(),
                  "Folder": Str(),
                  "BackupAt": Stamp(),
                  "ObjectFileInfos": Arr(Obj({
                      "BackupObjectFileId": Const(0),
                      "FileName": Str(),
                      "OutId": Nullable(Str()),
                      "Exist": Null(),
                      "FileSize": Int(low=0),
                  })),
                  "BackupObjectKey": Str(),
                  "Size": Int(low=0),
                  "ArchiveSize": Int(low=0),
                  "IsCleanupAllowed": Bool(),
              })),
    Operation("JobTrace.svc", "TraceBackupObjectResult", "POST", AGENT_KEY,
              Obj({
                  "BackupObjectResultId": Null(),
                  "BackupId": Int(),
                  "ObjectType": Int(),
                  "ObjectName": Str(),
                  "FullObjectName": Str(),
                  "BackupAt": Stamp(),
                  "IsSuccess": Bool(),
                  "Status": Int(),
                  "BackupObjectResultKey": Str(),
              })),
    Operation("JobTrace.svc", "TraceBackupLog", "POST", AGENT_KEY,
              Obj({
                  "BackupId": Int(),
                  "ActionType": Str(),
                  "Parameters": Arr(Map(Nullable(Str())), length=1),
                  "CreatedAt": Stamp(),
                  "Severity": SEVERITY,
                  "BackupLogKey": Str(),
              }), used=False),
    Operation("JobTrace.svc", "TraceBackupLogs", "POST", AGENT_KEY, used=False),
    Operation("JobTrace.svc", "GetBackupItems", "POST", AGENT_KEY, used=False),
    Operation("JobTrace.svc", "GetBackupItem", "POST", AGENT_KEY, used=False),
    Operation("JobTrace.svc", "ValidateEmails", "POST", AGENT_KEY, used=False),

    # ---- RestoreTrace.svc ----
    Operation("RestoreTrace.svc", "BeginRestore", "POST", AGENT_KEY,
              Obj({
                  "MessageId": Int(),
                  "BackupObjectId": Int(),
                  "ConnectionInfo": Const(""),
                  "ObjectName": Str(),
                  "Status": Int(low=0, high=8),
                  "Message": Nullable(Str()),
                  "StartTime": Stamp(),
                  "Backups": Arr(Obj({
                      "BackupObjectId": Int(),
                      "DownloadId": Null(),
                      "Status": Const(0),
                      "Message": Null(),
                  }), length=1),
                  "JobCredentialsId": Nullable(Int()),
              })),
    Operation("RestoreTrace.svc", "TraceRestore", "POST", AGENT_KEY, RESTORE_TRACE),
    Operation("RestoreTrace.svc", "EndRestore", "POST", AGENT_KEY, RESTORE_END),
    Operation("RestoreTrace.svc", "GetInfoByMessage", "GET", _with_key(messageId=QInt())),
    Operation("RestoreTrace.svc", "PingRestore", "POST", AGENT_KEY,
              Obj({"RestoreId": Int(), "PingAt": Stamp()})),

    # ---- DownloadTrace.svc ----
    Operation("DownloadTrace.svc", "BeginDownload", "POST", AGENT_KEY,
              Obj({
                  "MessageId": Int(),
                  "BackupObjectId": Int(),
                  "WorkingDir": Str(),
                  "TotalSize": Int(low=0),
                  "StartTime": Stamp(),
              })),
    Operation("DownloadTrace.svc", "BeginFileDownload", "POST", AGENT_KEY,
              Obj({
                  "BackupObjectFileId": Int(),
                  "DownloadId": Int(),
                  "StartTime": Stamp(),
                  "TotalSize": Int(low=0),
              })),
    Operation("DownloadTrace.svc", "EndFileDownload", "POST", AGENT_KEY,
              Obj({
                  "BackupObjectFileId": Int(),
                  "DownloadId": Int(),
                  "Status": Int(low=0, high=3),
                  "EndTime": Stamp(),
                  "ProgressSize": Int(low=0),
                  "TotalSize": Int(low=0),
                  "Message": Str(),
              })),
    Operation("DownloadTrace.svc", "EndDownload", "POST", AGENT_KEY,
              Obj({
                  "BackupObjectId": Int(),
                  "DownloadId": Int(),
                  "Status": Int(low=0, high=3),
                  "EndTime": Stamp(),
                  # "as the caller passes them": the success path sends TotalSize null.
                  "ProgressSize": Nullable(Int(low=0)),
                  "TotalSize": Nullable(Int(low=0)),
              })),
    Operation("DownloadTrace.svc", "TraceDownload", "POST", AGENT_KEY,
              Obj({
                  "BackupObjectId": Int(),
                  "DownloadId": Int(),
                  "TotalSize": Int(low=0),
                  "ProgressSize": Const(""),
                  "Files": Arr(Obj({
                      "BackupObjectFileId": Int(),
                      "TotalSize": Int(low=0),
                      "ProgressSize": Int(low=0),
                  }), length=1),
              }), used=False),

    # ---- ClientTrace.svc: client and application events ----
    Operation("ClientTrace.svc", "TraceEvent", "POST", AGENT_KEY,
              Obj({
                  "CreatedAt": Stamp(),
                  "EntryType": Int(),
                  "EventId": Int(),
                  "Message": Str(),
                  "StackTrace": Const(""),
                  "Visible": Bool(),
                  "Details": Const(""),
                  "Parameters": Arr(Any(), length=0),
              })),
    Operation("ClientTrace.svc", "TraceApplicationEvent", "POST", {},
              Obj({
                  "EventId": Guid(),
                  "InstallationId": Guid(braces=True),
                  "SessionId": Str(),
                  "EventSource": Str(),
                  "EventType": Str(),
                  "EventData": JsonText(),
                  "ApplicationTypeId": Const(2),
                  "TimeStamp": Stamp(),
                  "MajorVersion": Digits(),
                  "MinorVersion": Digits(),
                  "PatchVersion": Digits(),
                  "ApplicationKey": Nullable(Str()),
              }), key=NOBODY),

    # ---- Logging.svc ----
    Operation("Logging.svc", "UploadFileChunk", "POST", AGENT_KEY,
              Obj({
                  "SessionId": Str(),
                  "FileName": Str(),
                  "ChunkContent": Arr(Int(low=0, high=255)),
              })),
    Operation("Logging.svc", "SendLogToDevelopers", "POST", AGENT_KEY,
              Obj({"SessionId": Str()})),

    # ---- MonitoringDataBase.svc ----
    Operation("MonitoringDataBase.svc", "NotifyAboutBadConnectionWithDbms", "POST", AGENT_KEY,
              Arr(Obj({
                  "StateActivityDbms": Int(low=0, high=1),
                  "ServerName": Str(),
                  "StateDate": Stamp(),
                  "TimePreviosStateChange": Stamp(),
                  "ServerType": Int(),
                  "ErrorDetail": Nullable(Str()),
              }))),

    # ---- OAuth2.svc ----
    Operation("OAuth2.svc", "GetTokenInfo", "GET", _with_key(destinationId=QInt())),
]

BY_PATH = {(op.service, op.name): op for op in OPERATIONS}
BY_NAME = {op.name: op for op in OPERATIONS}
SERVICES = sorted({op.service for op in OPERATIONS} | {"MonitoringFolder.svc"})

# Name under which the package download is recorded and can be faulted.
PACKAGE_DOWNLOAD = "PackageDownload"
