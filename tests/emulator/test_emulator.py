#!/usr/bin/env python3
"""The emulator's own tests: it must refuse malformed requests and behave like the
service where the agent relies on it. Runs the real server as a child process on a
free loopback port with a temporary state folder.

    python3 tests/emulator/test_emulator.py
"""

import base64
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import quote, urlencode

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "dorvex_emulator.py")
DAY_MS = 24 * 3600 * 1000
LETTERS = {1: "f", 2: "d", 3: "l", 4: "f", 5: "i"}  # BeginJob backup type by object type
SYSTEM_INFO = '<SystemInfo xmlns=""><NodeName>db1</NodeName><MemoryInfo>1024</MemoryInfo></SystemInfo>'


class Emulator:
    """A running emulator process and a small HTTP client for it."""

    def __init__(self, state_dir):
        self.state_dir = state_dir
        self.port_file = os.path.join(state_dir, "..", os.path.basename(state_dir) + ".port")
        self.process = None
        self.port = None

    def start(self):
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--state", self.state_dir, "--port", "0",
             "--port-file", self.port_file, "--quiet"])
        deadline = time.time() + 15
        while not os.path.exists(self.port_file):
            if self.process.poll() is not None or time.time() > deadline:
                raise RuntimeError("the emulator did not start")
            time.sleep(0.02)
        with open(self.port_file) as source:
            self.port = int(source.read())

    def stop(self):
        if self.process is not None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=15)
            self.process = None

    def request(self, method, path, body=None, timeout=10, raw=False):
        """Send raw bytes; returns (status, body text, or bytes when raw)."""
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode("utf-8")
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            connection.request(method, path, body=body, headers=headers)
            reply = connection.getresponse()
            content = reply.read()
            return reply.status, content if raw else content.decode("utf-8")
        finally:
            connection.close()

    def api(self, service, operation, query=None, body=None, method="POST"):
        """Call a service operation; returns (status, parsed envelope or text)."""
        path = "/Client/Service/%s/rest/%s" % (service, operation)
        if query:
            path += "?" + urlencode(query, quote_via=quote)
        status, text = self.request(method, path, body)
        try:
            return status, json.loads(text)
        except ValueError:
            return status, text

    def ok(self, service, operation, query=None, body=None, method="POST"):
        """Call an operation that must succeed; returns its Data."""
        status, envelope = self.api(service, operation, query, body, method)
        assert status == 200, (status, envelope)
        assert envelope["IsSuccess"], envelope
        return envelope["Data"]

    def ctl(self, method, path, body=None):
        status, text = self.request(method, "/_control/" + path, body)
        assert status == 200, (status, text)
        return json.loads(text)


def stamp(ms):
    return "/Date(%d)/" % ms


def now_ms():
    return int(time.time() * 1000)


def register_body(**changes):
    body = {"MajorVersion": "1", "MinorVersion": "11", "PatchVersion": "4", "ApplicationType": 2,
            "Settings": {"Paths": {"mysql-path": "/usr/bin/mysql"}}, "SystemInfo": SYSTEM_INFO,
            "SessionId": "5f0c1d2e3a4b5c6d7e8f901234567890"}
    body.update(changes)
    return body


def register(emulator, account="acme", name="db1"):
    """Create an account and register an agent in it; returns the agent record."""
    secret = emulator.ctl("POST", "accounts", {"name": account})["SecretKey"]
    return emulator.ok("AccountContent.svc", "RegisterAgent",
                       {"secretKey": secret, "agentName": name}, register_body())


EMULATOR = None
TEMP = None


def setUpModule():
    global EMULATOR, TEMP
    TEMP = tempfile.mkdtemp(prefix="emulator-test-")
    EMULATOR = Emulator(os.path.join(TEMP, "state"))
    EMULATOR.start()


def tearDownModule():
    EMULATOR.stop()
    shutil.rmtree(TEMP, ignore_errors=True)


class EmulatorTest(unittest.TestCase):
    def setUp(self):
        self.emu = EMULATOR
        self.emu.ctl("POST", "reset")


class MalformedRequestTest(EmulatorTest):
    """Every way a request can miss its operation's row is answered 400 with a
    text that names the operation and the fault."""

    def test_malformed_requests_are_refused_with_a_naming_text(self):
        agent = register(self.emu)
        key = agent["AgentKey"]
        end_job = {"JobId": 7, "BackupId": 1, "IsSuccess": True, "Status": 1, "Size": 0,
                   "ArchiveSize": 0, "EndAt": stamp(now_ms()),
                   "MailLogInfo": {"Enabled": False, "SmtpInfo": {"MailTo": 5, "MailFrom": ""},
                                   "ServiceName": "", "FailureMailCondition": {
                                       "Enabled": False, "FailureCount": None, "Interval": None}},
                   "NextScheduledBackup2": {"JobId": 7, "BackupTime": None, "BackupType": None}}
        begin_job = {"MessageId": None, "JobId": 7, "BackupType": "f", "BeginAt": stamp(now_ms()),
                     "BackupKey": "k1", "Mode": "1", "JobCredentialsId": 3, "IsEncrypted": False}
        cases = [
            # (what, method, service, operation, query, body, words the answer must hold)
            ("wrong method", "GET", "AccountContent.svc", "SetIsActive",
             {"agentKey": key, "isActive": "True"}, None, "SetIsActive: method must be POST"),
            ("unknown query key", "GET", "AccountContent.svc", "Get",
             {"agentKey": key, "agentId": "1"}, None, "query key 'agentId' is not expected"),
            ("missing query key", "GET", "QuickListener.svc", "Check3",
             {"agentKey": key, "requestTag": "test"}, None, "query key 'sessionId' is missing"),
            ("wrong fixed query value", "GET", "QuickListener.svc", "Check3",
             {"agentKey": key, "requestTag": "prod", "sessionId": "s"}, None,
             "'requestTag' must be \"test\""),
            ("query id not a number", "GET", "AccountContent.svc", "GetShort",
             {"agentKey": key, "agentId": "x1"}, None, "'agentId' must be a decimal integer"),
            ("missing member", "POST", "Listener.svc", "ConfirmCheck", {"agentKey": key},
             {"AgentId": 1, "HasMessages": False, "RequestParameters": None, "RequestTag": "test"},
             "body member 'CreatedDateUtc' is missing"),
            ("boolean for integer", "POST", "Listener.svc", "ConfirmCheck", {"agentKey": key},
             {"AgentId": True, "HasMessages": False, "RequestParameters": None,
              "CreatedDateUtc": stamp(1), "RequestTag": "test"}, "body member 'AgentId' must be an integer"),
            ("integer for text", "POST", "AccountContent.svc", "UpdateAgentSettings", {"agentKey": key},
             {"AgentId": agent["AgentId"], "AgentName": "x"},
             "body member 'AgentId' must be a decimal integer written as text"),
            ("nested member of the wrong type", "POST", "JobTrace.svc", "EndJob", {"agentKey": key},
             end_job, "body member 'MailLogInfo.SmtpInfo.MailTo' must be a text or null"),
            ("unexpected member", "POST", "JobTrace.svc", "BeginJob", {"agentKey": key},
             dict(begin_job, Extra=1), "body member 'Extra' is not expected"),
            ("time stamp of another form", "POST", "JobTrace.svc", "BeginJob", {"agentKey": key},
             dict(begin_job, BeginAt="2024-05-01T10:00:00Z"), "body member 'BeginAt' must be a time stamp"),
            ("byte out of range", "POST", "Logging.svc", "UploadFileChunk", {"agentKey": key},
             {"SessionId": "s", "FileName": "f.log", "ChunkContent": [1, 256]},
             "body member 'ChunkContent[1]' must be an integer from 0 to 255"),
            ("body on a GET", "GET", "AccountContent.svc", "Get", {"agentKey": key},
             {"x": 1}, "Get: a GET carries no body"),
            ("body on an empty POST", "POST", "ClientContent.svc", "DeleteJobCredentials",
             {"agentKey": key, "connectionId": "401"}, {}, "DeleteJobCredentials: this POST carries no body"),
            ("body that is not JSON", "POST", "Receiver.svc", "GetSimple", {"requestTag": "test"},
             "AgentKey=" + key, "GetSimple: the body is not JSON"),
            ("member given twice", "POST", "Receiver.svc", "GetSimple", {"requestTag": "test"},
             '{"AgentKey": "a", "AgentKey": "b", "IsToServer": true}', "appears twice"),
            ("array where an object belongs", "POST", "Receiver.svc", "GetSimple",
             {"requestTag": "test"}, [key], "GetSimple: body must be a JSON object"),
        ]
        for what, method, service, operation, query, body, words in cases:
            with self.subTest(what):
                status, text = self.emu.api(service, operation, query, body, method)
                self.assertEqual(400, status, text)
                self.assertIn(words, text)
        recorded = self.emu.ctl("GET", "calls")
        self.assertEqual([400] * len(cases), [c["status"] for c in recorded[1:]])
        self.assertEqual("DeleteJobCredentials", recorded[14]["operation"])

    def test_unknown_paths_are_404(self):
        for path, words in [
            ("/Client/Service/Listener.svc/rest/Check3", "Check3 is an operation of QuickListener.svc"),
            ("/Client/Service/AccountContent.svc/rest/Register", "unknown operation Register"),
            ("/Client/Service/AccountContent.svc/RegisterAgent", "unknown path"),
        ]:
            with self.subTest(path):
                status, text = self.emu.request("GET", path)
                self.assertEqual(404, status)
                self.assertIn(words, text)

    def test_unknown_keys_get_a_failure_envelope_not_a_400(self):
        status, envelope = self.emu.api("AccountContent.svc", "Get", {"agentKey": "nobody"}, method="GET")
        self.assertEqual(200, status)
        self.assertEqual((False, None, False),
                         (envelope["IsSuccess"], envelope["Data"], envelope["IsConnectionError"]))
        self.assertIn("agent key is not valid", envelope["ErrorMessage"])
        status, envelope = self.emu.api("AccountContent.svc", "RegisterAgent",
                                        {"secretKey": "wrong", "agentName": "db1"}, register_body())
        self.assertEqual((200, False), (status, envelope["IsSuccess"]))


class WellFormedRequestTest(EmulatorTest):
    """The other half of strictness: a well-formed call of every operation, in the
    order an agent would make them, is accepted and carried out."""

    def test_every_operation_accepts_a_well_formed_call(self):
        emu = self.emu
        secret = emu.ctl("POST", "accounts", {"name": "acme"})["SecretKey"]
        agent = emu.ok("AccountContent.svc", "RegisterAgent", {"secretKey": secret, "agentName": "db1"},
                       register_body(MajorVersion=1))
        key, agent_id = agent["AgentKey"], agent["AgentId"]
        q = {"agentKey": key}
        now = stamp(now_ms())
        message_id = emu.ctl("POST", "agents/%d/messages" % agent_id, {"MessageType": 2001})["MessageId"]
        check = {}
        ids = {}
        paths = {"Paths": {"mysqldump-path": "/usr/bin/mysqldump", "mysql-binlog-base-path": ""}}
        mail = {"Enabled": True, "SmtpInfo": {"MailTo": "ops@example.com", "MailFrom": ""},
                "ServiceName": "", "FailureMailCondition": {"Enabled": True, "FailureCount": None,
                                                            "Interval": "PT1H5M0S"}}
        backups = [{"BackupObjectId": 0, "DownloadId": None, "Status": 2, "Message": ""}]

        def restore_trace(end_time):
            entry = [dict(backups[0], BackupObjectId=ids["object"])]
            return {"RestoreId": ids["restore"], "BackupObjectId": ids["object"], "Status": 5,
                    "Message": "", "EndTime": end_time, "Backups": entry}

        calls = [
            ("AccountContent.svc", "UpdateAgentSettings", "POST", q,
             lambda: {"AgentId": str(agent_id), "AgentName": "db one"}),
            ("AccountContent.svc", "Get", "GET", q, None),
            ("AccountContent.svc", "GetEx", "GET", {"secretKey": secret, "agentKey": key}, None),
            ("AccountContent.svc", "UpdateAgent", "POST", q,
             lambda: {"MajorVersion": 1, "MinorVersion": 11, "PatchVersion": 4, "Settings": paths,
                      "SystemInfo": '<?xml version="1.0" encoding="utf-16"?><SystemInfo xmlns=""/>',
                      "SessionId": "0f5b2c1e-1111-2222-3333-444455556666"}),
            ("AccountContent.svc", "SetIsActive", "POST", dict(q, isActive="True"), None),
            ("AccountContent.svc", "CheckUpdateStatus2", "POST", q, lambda: {"Mode": 1}),
            ("AccountContent.svc", "GetShort", "GET", dict(q, agentId=str(agent_id)), None),
            ("QuickListener.svc", "Check3", "GET", dict(q, requestTag="test", sessionId="s"), None),
            ("Receiver.svc", "GetSimple", "POST", {"requestTag": "test"},
             lambda: {"AgentKey": key, "IsToServer": True}),
            ("Listener.svc", "ConfirmCheck", "POST", q,
             lambda: {"AgentId": agent_id, "HasMessages": True,
                      "RequestParameters": {"CheckInterval": 5000, "CheckDuration": 60000},
                      "CreatedDateUtc": check["Check3"]["CreatedDateUtc"], "RequestTag": "test"}),
            ("Receiver.svc", "GetMessage", "GET", dict(q, messageId=str(message_id)), None),
            ("Sender.svc", "SendMessage", "POST", q,
             lambda: {"MessageId": message_id, "MessageType": 2001, "AgentKey": key, "ReceiverId": None,
                      "IsToServer": True, "Data": '{"IsSuccess": true, "Message": "", "Error": null}',
                      "IsResponseExpected": False, "CreatedDateUtc": None}),
            ("Sender.svc", "SendMessages", "POST", q, None),
            ("Sender.svc", "CancelMessage", "POST", dict(q, messageId=str(message_id), cancelProcess="True"),
             None),
            ("ClientContent.svc", "SaveJobCredentials", "POST", q,
             lambda: {"JobCredentialsId": None, "Name": "localhost:3306", "Version": 1, "JobIds": None,
                      "ServerType": 4}),
            ("ClientContent.svc", "DeleteJobCredentials", "POST",
             lambda: dict(q, connectionId=str(check["SaveJobCredentials"])), None),
            ("JobTrace.svc", "BeginJob", "POST", q,
             lambda: {"MessageId": message_id, "JobId": 7, "BackupType": "d", "BeginAt": now,
                      "BackupKey": "0123456789abcdef0123456789abcdef", "Mode": 1,
                      "JobCredentialsId": 0, "IsEncrypted": None}),
            ("JobTrace.svc", "AppendLogRecords", "POST", q,
             lambda: {"BackupId": ids["run"], "BackupLogRecords": [
                 {"ActionType": "Job_RunError1", "CreatedTime": now, "Severity": 4, "BackupLogKey": "a1",
                  "BackupLogParamRecords": [{"ParamName": "Error", "ParamValue": "boom"}]}]}),
            ("JobTrace.svc", "TraceBackupObject", "POST", q,
             lambda: {"BackupObjectId": None, "BackupId": ids["run"], "DestinationId": 12, "ObjectType": 1,
                      "ObjectName": "shop", "IsSuccess": True, "Folder": "nightly", "BackupAt": now,
                      "ObjectFileInfos": [{"BackupObjectFileId": 0, "FileName": "shop.zip",
                                           "OutId": "x1", "Exist": None, "FileSize": 9}],
                      "BackupObjectKey": "ok1", "Size": 20, "ArchiveSize": 9, "IsCleanupAllowed": True}),
            ("JobTrace.svc", "TraceBackupObjectResult", "POST", q,
             lambda: {"BackupObjectResultId": None, "BackupId": ids["run"], "ObjectType": 1,
                      "ObjectName": "shop", "FullObjectName": "shop", "BackupAt": now, "IsSuccess": True,
                      "Status": 1, "BackupObjectResultKey": "rk1"}),
            ("JobTrace.svc", "UploadJobBackupX", "POST", q,
             lambda: {"backupRecord": bulk_document("0123456789abcdef0123456789abcdef", [])
                      .replace('JobId="7" BackupType="f"', 'JobId="7" BackupType="d"')}),
            ("JobTrace.svc", "TraceBackupLog", "POST", q,
             lambda: {"BackupId": ids["run"], "ActionType": "Job_Start5", "Parameters": [{"JobName": "n"}],
                      "CreatedAt": now, "Severity": 2, "BackupLogKey": "t1"}),
            ("JobTrace.svc", "TraceBackupLogs", "POST", q, None),
            ("JobTrace.svc", "GetBackupItems", "POST", q, None),
            ("JobTrace.svc", "GetBackupItem", "POST", q, None),
            ("JobTrace.svc", "ValidateEmails", "POST", q, None),
            ("JobTrace.svc", "EndJob", "POST", q,
             lambda: {"JobId": 7, "BackupId": ids["run"], "IsSuccess": False, "Status": 3, "Size": 0,
                      "ArchiveSize": 0, "EndAt": now, "MailLogInfo": mail,
                      "NextScheduledBackup2": {"JobId": 7, "BackupTime": None, "BackupType": None}}),
            ("BackupLog.svc", "GetBackupObjectInfo", "GET",
             lambda: dict(q, backupObjectId=str(ids["object"])), None),
            ("BackupLog.svc", "GetBackupsForRestoreEx", "GET",
             lambda: dict(q, backupObjectId=str(ids["object"]), destinationId="12"), None),
            ("BackupLog.svc", "GetBackupsForCleanup", "POST", q,
             lambda: {"JobId": 7, "DestinationId": 12, "BackupObjectType": 1, "ObjectName": "shop",
                      "KeepFullBackups": "P65D", "KeepIncBackups": "P0D"}),
            ("BackupLog.svc", "GetBackupJobInfo", "GET", lambda: dict(q, backupObjectId=str(ids["object"])),
             None),
            ("RestoreTrace.svc", "BeginRestore", "POST", q,
             lambda: {"MessageId": message_id, "BackupObjectId": ids["object"], "ConnectionInfo": "",
                      "ObjectName": "shop_copy", "Status": 0, "Message": None, "StartTime": now,
                      "Backups": [{"BackupObjectId": ids["object"], "DownloadId": None, "Status": 0,
                                   "Message": None}], "JobCredentialsId": 401}),
            ("RestoreTrace.svc", "TraceRestore", "POST", q, lambda: restore_trace(None)),
            ("RestoreTrace.svc", "PingRestore", "POST", q,
             lambda: {"RestoreId": ids["restore"], "PingAt": now}),
            ("RestoreTrace.svc", "EndRestore", "POST", q, lambda: restore_trace(now)),
            ("RestoreTrace.svc", "GetInfoByMessage", "GET", dict(q, messageId=str(message_id)), None),
            ("DownloadTrace.svc", "BeginDownload", "POST", q,
             lambda: {"MessageId": message_id, "BackupObjectId": ids["object"], "WorkingDir": "/tmp/dorvex/",
                      "TotalSize": 9, "StartTime": now}),
            ("DownloadTrace.svc", "BeginFileDownload", "POST", q,
             lambda: {"BackupObjectFileId": ids["file"], "DownloadId": ids["download"], "StartTime": now,
                      "TotalSize": 9}),
            ("DownloadTrace.svc", "EndFileDownload", "POST", q,
             lambda: {"BackupObjectFileId": ids["file"], "DownloadId": ids["download"], "Status": 2,
                      "EndTime": now, "ProgressSize": 100, "TotalSize": 9, "Message": ""}),
            ("DownloadTrace.svc", "TraceDownload", "POST", q,
             lambda: {"BackupObjectId": ids["object"], "DownloadId": ids["download"], "TotalSize": 9,
                      "ProgressSize": "", "Files": [{"BackupObjectFileId": ids["file"], "TotalSize": 9,
                                                     "ProgressSize": 9}]}),
            ("DownloadTrace.svc", "EndDownload", "POST", q,
             lambda: {"BackupObjectId": ids["object"], "DownloadId": ids["download"], "Status": 2,
                      "EndTime": now, "ProgressSize": 100, "TotalSize": None}),
            ("BackupLog.svc", "DeleteBackupFilesList", "POST", dict(q, pageSize="0"),
             lambda: [ids["object"]]),
            ("ClientTrace.svc", "TraceEvent", "POST", q,
             lambda: {"CreatedAt": now, "EntryType": 1, "EventId": 1, "Message": 'key "%s"' % key,
                      "StackTrace": "", "Visible": False, "Details": "", "Parameters": []}),
            ("ClientTrace.svc", "TraceApplicationEvent", "POST", {},
             lambda: {"EventId": "0f5b2c1e-1111-2222-3333-444455556666",
                      "InstallationId": "{0F5B2C1E-1111-2222-3333-444455556666}", "SessionId": "s",
                      "EventSource": "App", "EventType": "Run",
                      "EventData": '{"Status": "Failed", "ErrorMessage": "x"}', "ApplicationTypeId": 2,
                      "TimeStamp": now, "MajorVersion": "1", "MinorVersion": "1", "PatchVersion": "1",
                      "ApplicationKey": None}),
            ("Logging.svc", "UploadFileChunk", "POST", q,
             lambda: {"SessionId": "s", "FileName": "20240501.log", "ChunkContent": [104, 105, 0, 255]}),
            ("Logging.svc", "SendLogToDevelopers", "POST", q, lambda: {"SessionId": "s"}),
            ("MonitoringDataBase.svc", "NotifyAboutBadConnectionWithDbms", "POST", q,
             lambda: [{"StateActivityDbms": 1, "ServerName": "localhost:3306", "StateDate": now,
                       "TimePreviosStateChange": now, "ServerType": 4, "ErrorDetail": "refused"}]),
        ]
        emu.ctl("POST", "tokens", {"DestinationId": 12, "AccessToken": "t", "ExpiresAt": None})
        calls.append(("OAuth2.svc", "GetTokenInfo", "GET", dict(q, destinationId="12"), None))
        for service, operation, method, query, body in calls:
            with self.subTest(operation):
                query = query() if callable(query) else query
                data = emu.ok(service, operation, query, body() if body else None, method)
                check[operation] = data
                if operation == "BeginJob":
                    ids["run"] = data["BackupId"]
                elif operation == "TraceBackupObject":
                    ids["object"] = data
                    info = emu.ctl("GET", "objects")[0]
                    ids["file"] = info["ObjectFileInfos"][0]["BackupObjectFileId"]
                elif operation == "BeginRestore":
                    ids["restore"] = data["RestoreId"]
                elif operation == "BeginDownload":
                    ids["download"] = data["DownloadId"]
        covered = {c["operation"] for c in emu.ctl("GET", "calls") if c["status"] == 200}
        self.assertEqual(49, len(covered | {"RegisterAgent"}))
        uploaded = emu.ctl("GET", "log-chunks")["Files"][0]
        self.assertEqual(b"hi\x00\xff", base64.b64decode(uploaded["ContentBase64"]))
        self.assertEqual(3, emu.ctl("GET", "runs/%d" % ids["run"])["Ends"][0]["Status"])


class RegistrationAndMessagesTest(EmulatorTest):
    def test_registration_and_agent_status(self):
        secret = self.emu.ctl("POST", "accounts", {"name": "acme"})["SecretKey"]
        other = self.emu.ctl("POST", "accounts", {"name": "other"})["SecretKey"]
        agent = self.emu.ok("AccountContent.svc", "RegisterAgent",
                            {"secretKey": secret, "agentName": "db 1 & co"}, register_body())
        self.assertEqual("db 1 & co", agent["AgentName"])
        self.assertEqual("acme", agent["AccountName"])
        self.assertTrue(agent["IsActive"])
        self.assertGreaterEqual(len(agent["AgentKey"]), 32)
        self.assertIsInstance(agent["Profile"]["Plan"]["CheckTimeout"], int)
        key = agent["AgentKey"]
        self.assertEqual(agent, self.emu.ok("AccountContent.svc", "GetEx",
                                            {"secretKey": secret, "agentKey": key}, method="GET"))
        self.assertIsNone(self.emu.ok("AccountContent.svc", "GetEx",
                                      {"secretKey": other, "agentKey": key}, method="GET"))
        self.emu.ok("AccountContent.svc", "SetIsActive", {"agentKey": key, "isActive": "False"})
        self.emu.ok("AccountContent.svc", "UpdateAgentSettings", {"agentKey": key},
                    {"AgentId": str(agent["AgentId"]), "AgentName": "renamed"})
        status = self.emu.ok("AccountContent.svc", "Get", {"agentKey": key}, method="GET")
        self.assertEqual((False, "renamed"), (status["IsActive"], status["AgentName"]))
        self.emu.ctl("POST", "agents/%d" % agent["AgentId"],
                     {"IsDeleted": True, "MaxVersion": {"MajorVersion": 1, "MinorVersion": 12,
                                                        "PatchVersion": 0}})
        short = self.emu.ok("AccountContent.svc", "GetShort",
                            {"agentKey": key, "agentId": str(agent["AgentId"])}, method="GET")
        self.assertEqual((True, "renamed"), (short["IsDeleted"], short["AgentName"]))
        update = self.emu.ok("AccountContent.svc", "CheckUpdateStatus2", {"agentKey": key}, {"Mode": 0})
        self.assertEqual({"AutoUpdateEnabled": True,
                          "MaxVersion": {"MajorVersion": 1, "MinorVersion": 12, "PatchVersion": 0}},
                         update)

    def test_message_round_trip(self):
        agent = register(self.emu)
        key, agent_id = agent["AgentKey"], agent["AgentId"]
        check_query = {"agentKey": key, "requestTag": "test", "sessionId": "s1"}
        quiet = self.emu.ok("QuickListener.svc", "Check3", check_query, method="GET")
        self.assertFalse(quiet["HasMessages"])
        self.assertIsNone(quiet["RequestParameters"])

        pushed = self.emu.ctl("POST", "agents/%d/messages" % agent_id,
                              {"MessageType": 3, "Data": {"JobId": 7}, "IsResponseExpected": True})
        poll = self.emu.ok("QuickListener.svc", "Check3", check_query, method="GET")
        self.assertTrue(poll["HasMessages"])
        self.assertRegex(poll["CreatedDateUtc"], r"^/Date\(\d+\)/$")

        messages = self.emu.ok("Receiver.svc", "GetSimple", {"requestTag": "test"},
                               {"AgentKey": key, "IsToServer": True})["Messages"]
        self.assertEqual(1, len(messages))
        message = messages[0]
        self.assertEqual((pushed["MessageId"], 3, True),
                         (message["MessageId"], message["MessageType"], message["IsResponseExpected"]))
        self.assertEqual({"JobId": 7}, json.loads(message["Data"]))
        self.assertRegex(message["CreatedDateUtc"], r"^/Date\(\d+\)/$")
        self.assertEqual([], self.emu.ok("Receiver.svc", "GetSimple", {"requestTag": "test"},
                                         {"AgentKey": key, "IsToServer": True})["Messages"])
        self.assertFalse(self.emu.ok("QuickListener.svc", "Check3", check_query, method="GET")["HasMessages"])

        confirm = {"AgentId": agent_id, "HasMessages": True, "RequestParameters": None,
                   "CreatedDateUtc": poll["CreatedDateUtc"], "RequestTag": "test"}
        self.emu.ok("Listener.svc", "ConfirmCheck", {"agentKey": key}, confirm)
        status, refused = self.emu.api("Listener.svc", "ConfirmCheck", {"agentKey": key},
                                       dict(confirm, CreatedDateUtc=stamp(12345)))
        self.assertEqual((200, False), (status, refused["IsSuccess"]))
        self.assertIn("not issued", refused["ErrorMessage"])

        answer = {"MessageId": message["MessageId"], "MessageType": 3, "AgentKey": key,
                  "ReceiverId": None, "IsToServer": True,
                  "Data": json.dumps({"IsSuccess": True, "Message": "", "Error": None}),
                  "IsResponseExpected": False, "CreatedDateUtc": None}
        sent = self.emu.ok("Sender.svc", "SendMessage", {"agentKey": key}, answer)
        self.assertEqual(message["MessageId"], sent["MessageId"])
        status, wrong_type = self.emu.api("Sender.svc", "SendMessage", {"agentKey": key},
                                          dict(answer, MessageType=4))
        self.assertFalse(wrong_type["IsSuccess"])

        states = self.emu.ctl("GET", "agents/%d/messages" % agent_id)
        self.assertEqual("confirmed", states[0]["State"])
        answers = self.emu.ctl("GET", "agents/%d/answers" % agent_id)
        self.assertEqual([{"IsSuccess": True, "Message": "", "Error": None}],
                         [a["DataParsed"] for a in answers[str(message["MessageId"])]])

    def test_fast_poll_order_lasts_until_confirmed(self):
        agent = register(self.emu)
        key = agent["AgentKey"]
        self.emu.ctl("POST", "agents/%d/fast-poll" % agent["AgentId"],
                     {"CheckInterval": 5000, "CheckDuration": 600000})
        query = {"agentKey": key, "requestTag": "test", "sessionId": "s1"}
        order = {"CheckInterval": 5000, "CheckDuration": 600000}
        first = self.emu.ok("QuickListener.svc", "Check3", query, method="GET")
        self.assertEqual(order, first["RequestParameters"])
        self.assertEqual(order, self.emu.ok("QuickListener.svc", "Check3", query,
                                            method="GET")["RequestParameters"])
        self.emu.ok("Listener.svc", "ConfirmCheck", {"agentKey": key},
                    {"AgentId": agent["AgentId"], "HasMessages": False, "RequestParameters": order,
                     "CreatedDateUtc": first["CreatedDateUtc"], "RequestTag": "test"})
        self.assertIsNone(self.emu.ok("QuickListener.svc", "Check3", query,
                                      method="GET")["RequestParameters"])

    def test_message_between_agents_and_restore_state(self):
        sender = register(self.emu, "acme", "source")
        secret = self.emu.ctl("GET", "accounts")[0]["SecretKey"]
        target = self.emu.ok("AccountContent.svc", "RegisterAgent",
                             {"secretKey": secret, "agentName": "target"}, register_body())
        sent = self.emu.ok("Sender.svc", "SendMessage", {"agentKey": sender["AgentKey"]},
                           {"MessageId": None, "MessageType": 2001, "AgentKey": sender["AgentKey"],
                            "ReceiverId": target["AgentId"], "IsToServer": False,
                            "Data": json.dumps({"BackupObjectId": 1}), "IsResponseExpected": True,
                            "CreatedDateUtc": None})
        message_id = sent["MessageId"]
        pending = self.emu.ok("Receiver.svc", "GetMessage",
                              {"agentKey": sender["AgentKey"], "messageId": str(message_id)}, method="GET")
        self.assertFalse(pending["IsToServer"])
        delivered = self.emu.ok("Receiver.svc", "GetSimple", {"requestTag": "test"},
                                {"AgentKey": target["AgentKey"], "IsToServer": True})["Messages"]
        self.assertEqual([message_id], [m["MessageId"] for m in delivered])
        self.emu.ok("Sender.svc", "SendMessage", {"agentKey": target["AgentKey"]},
                    {"MessageId": message_id, "MessageType": 2001, "AgentKey": target["AgentKey"],
                     "ReceiverId": None, "IsToServer": True, "Data": "{}",
                     "IsResponseExpected": False, "CreatedDateUtc": None})
        answered = self.emu.ok("Receiver.svc", "GetMessage",
                               {"agentKey": sender["AgentKey"], "messageId": str(message_id)}, method="GET")
        self.assertEqual((True, message_id), (answered["IsToServer"], answered["MessageId"]))
        info_query = {"agentKey": sender["AgentKey"], "messageId": str(message_id)}
        self.assertEqual(0, self.emu.ok("RestoreTrace.svc", "GetInfoByMessage", info_query,
                                        method="GET")["Status"])
        restore = self.emu.ok("RestoreTrace.svc", "BeginRestore", {"agentKey": target["AgentKey"]},
                              {"MessageId": message_id, "BackupObjectId": 1, "ConnectionInfo": "",
                               "ObjectName": "shop", "Status": 0, "Message": None,
                               "StartTime": stamp(now_ms()),
                               "Backups": [{"BackupObjectId": 1, "DownloadId": None, "Status": 0,
                                            "Message": None}], "JobCredentialsId": None})
        self.emu.ok("RestoreTrace.svc", "EndRestore", {"agentKey": target["AgentKey"]},
                    {"RestoreId": restore["RestoreId"], "BackupObjectId": 1, "Status": 6, "Message": "",
                     "EndTime": stamp(now_ms()),
                     "Backups": [{"BackupObjectId": 1, "DownloadId": None, "Status": 2, "Message": ""}]})
        info = self.emu.ok("RestoreTrace.svc", "GetInfoByMessage", info_query, method="GET")
        self.assertEqual((6, ""), (info["Status"], info["Message"]))


class FaultTest(EmulatorTest):
    def setUp(self):
        super().setUp()
        self.key = register(self.emu)["AgentKey"]
        self.get = lambda: self.emu.api("AccountContent.svc", "Get", {"agentKey": self.key}, method="GET")

    def fault(self, **fault):
        self.emu.ctl("POST", "faults", dict({"operation": "Get"}, **fault))

    def test_status_fault_applies_n_times_then_goes(self):
        self.fault(kind="status", status=503, count=2)
        self.assertEqual([503, 503, 200], [self.get()[0] for _ in range(3)])
        calls = self.emu.ctl("GET", "calls?operation=Get")
        self.assertEqual([503, 503, 200], [c["status"] for c in calls])
        self.assertEqual(["status", "status", None], [c["fault"] for c in calls])

    def test_reply_faults(self):
        self.fault(kind="not_json")
        status, body = self.get()
        self.assertEqual(200, status)
        self.assertRaises(ValueError, json.loads, body)
        self.fault(kind="not_object")
        self.assertEqual((200, [1, 2]), self.get())
        self.fault(kind="connection_error")
        envelope = self.get()[1]
        self.assertEqual((False, True, "Service is temporarily unavailable"),
                         (envelope["IsSuccess"], envelope["IsConnectionError"], envelope["ErrorMessage"]))
        self.fault(kind="failure", message="Agent is locked")
        self.assertEqual("Agent is locked", self.get()[1]["ErrorMessage"])
        self.assertTrue(self.get()[1]["IsSuccess"])

    def test_drop_closes_without_reply(self):
        self.fault(kind="drop")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.get()
        self.assertEqual(200, self.get()[0])

    def test_hang_delays_one_call_without_blocking_others(self):
        self.fault(kind="hang", seconds=0.8)
        results = {}
        slow = threading.Thread(target=lambda: results.update(slow=(time.time(), self.get(), time.time())))
        slow.start()
        time.sleep(0.2)
        started = time.time()
        self.assertEqual(200, self.get()[0])
        quick = time.time() - started
        slow.join()
        begin, (status, envelope), end = results["slow"]
        self.assertEqual((200, True), (status, envelope["IsSuccess"]))
        self.assertGreaterEqual(end - begin, 0.8)
        self.assertLess(quick, 0.5)

    def test_faults_are_checked_and_cleared(self):
        for bad in ({"operation": "Nope", "kind": "drop"}, {"operation": "Get", "kind": "explode"},
                    {"operation": "Get", "kind": "status"}, {"operation": "Get", "kind": "drop", "count": 0}):
            with self.subTest(bad):
                self.assertEqual(400, self.emu.request("POST", "/_control/faults", bad)[0])
        self.fault(kind="status", status=500, count=5)
        self.emu.ctl("DELETE", "faults")
        self.assertEqual(200, self.get()[0])


def bulk_document(backup_key, log_keys):
    """A small bulk document: one result, one object with one file, and log records."""
    logs = "".join(
        '<Record ActionType="Job_Start5" CreatedTime="2024-05-01T10:00:0%d.000000+02:00" Severity="2" '
        'BackupLogKey="%s"><BackupLogParamRecords><Record ParamName="JobName" ParamValue="nightly"/>'
        '<Record ParamName="Note" ParamValue="NULL"/></BackupLogParamRecords></Record>' % (i, k)
        for i, k in enumerate(log_keys))
    return (
        '<Backup BackupId="3" JobId="7" BackupType="f" IsSuccess="True" Size="100" ArchiveSize="40" '
        'StartTime="2024-05-01 08:00:00" EndTime="" BackupStatus="1" BackupKey="%s" Mode="2" '
        'IsCleanupAllowed="True" IsEncrypted="False" JobCredentialsId="NULL">'
        '<BackupObjectResultRecords><Record ObjectType="1" ObjectName="shop" '
        'BackupTime="2024-05-01T10:00:00.000000+02:00" IsSuccess="True" ObjectStatus="1" '
        'BackupObjectResultKey="r1"/></BackupObjectResultRecords>'
        '<BackupObjectRecords><Record DestinationId="12" ObjectType="1" ObjectName="shop" '
        'BackupTime="2024-05-01T10:00:00.000000-00:00" IsSuccess="True" Folder="nightly" Size="100" '
        'ArchiveSize="40" BackupObjectKey="o1"><BackupObjectFileRecords>'
        '<Record FileName="shop.zip" Exist="True" FileSize="40" OutId="abc"/>'
        '</BackupObjectFileRecords></Record></BackupObjectRecords>'
        '<BackupLogRecords>%s</BackupLogRecords></Backup>' % (backup_key, logs))


class BulkUploadTest(EmulatorTest):
    def upload(self, key, document):
        return self.emu.api("JobTrace.svc", "UploadJobBackupX", {"agentKey": key},
                            {"backupRecord": document})[1]

    def test_upload_assigns_ids_by_key_and_joins_the_begun_run(self):
        key = register(self.emu)["AgentKey"]
        run_id = self.emu.ok("JobTrace.svc", "BeginJob", {"agentKey": key},
                             {"MessageId": None, "JobId": 7, "BackupType": "f",
                              "BeginAt": stamp(now_ms()), "BackupKey": "run-key-1", "Mode": "2",
                              "JobCredentialsId": None, "IsEncrypted": None})["BackupId"]
        first = self.upload(key, bulk_document("run-key-1", ["l1", "l2"]))
        self.assertTrue(first["IsSuccess"], first)
        self.assertTrue(first["Data"].startswith('<?xml version="1.0" encoding="utf-16"?>'))
        reply = ET.fromstring(first["Data"].split("?>", 1)[1])
        self.assertEqual((str(run_id), "run-key-1"), (reply.get("BackupId"), reply.get("BackupKey")))
        logs = {r.get("BackupLogKey"): r.get("BackupLogId") for r in reply.find("BackupLogResponses")}
        objects = {r.get("BackupObjectKey"): r.get("BackupObjectId")
                   for r in reply.find("BackupObjectResponses")}
        results = [r.get("BackupObjectResultKey") for r in reply.find("BackupObjectResultResponses")]
        self.assertEqual(["l1", "l2"], sorted(logs))
        self.assertEqual(["r1"], results)

        # The next batch repeats the run's objects: same ids, nothing doubled.
        second = ET.fromstring(self.upload(key, bulk_document("run-key-1", ["l3"]))["Data"].split("?>", 1)[1])
        self.assertEqual(objects, {r.get("BackupObjectKey"): r.get("BackupObjectId")
                                   for r in second.find("BackupObjectResponses")})
        run = self.emu.ctl("GET", "runs/%d" % run_id)
        self.assertEqual(["l1", "l2", "l3"], [r["BackupLogKey"] for r in run["LogRecords"]])
        self.assertEqual([{"ParamName": "JobName", "ParamValue": "nightly"},
                          {"ParamName": "Note", "ParamValue": "NULL"}],
                         run["LogRecords"][0]["BackupLogParamRecords"])
        self.assertEqual(1, len(run["Objects"]))
        stored = run["Objects"][0]
        self.assertEqual(1714557600000, stored["BackupAt"])  # 10:00 at offset -00:00 is 10:00 UTC
        self.assertEqual("abc", stored["ObjectFileInfos"][0]["OutId"])
        info = self.emu.ok("BackupLog.svc", "GetBackupObjectInfo",
                           {"agentKey": key, "backupObjectId": objects["o1"]}, method="GET")
        self.assertEqual((12, "nightly", 40), (info["DestinationId"], info["Folder"], info["ArchiveSize"]))
        self.assertEqual("shop.zip", info["ObjectFileInfos"][0]["FileName"])

    def test_bad_documents_get_a_failure_naming_the_fault(self):
        key = register(self.emu)["AgentKey"]
        good = bulk_document("k", ["l1"])
        cases = [
            ("not XML", "<Backup", "not well-formed XML"),
            ("missing attribute", good.replace(' Mode="2"', ""), "lacks the attribute Mode"),
            ("boolean of another form", good.replace('IsSuccess="True" Size', 'IsSuccess="true" Size'),
             'IsSuccess must be "True" or "False"'),
            ("record time without offset", good.replace("10:00:00.000000+02:00", "10:00:00"),
             "BackupTime must look like"),
            ("children out of order", good.replace("<BackupLogRecords>", "<Extra/><BackupLogRecords>"),
             "must hold <BackupObjectResultRecords>"),
        ]
        for what, document, words in cases:
            with self.subTest(what):
                envelope = self.upload(key, document)
                self.assertFalse(envelope["IsSuccess"])
                self.assertIn(words, envelope["ErrorMessage"])
        self.assertEqual([], self.emu.ctl("GET", "runs"))


class BackupHistoryTest(EmulatorTest):
    def setUp(self):
        super().setUp()
        self.key = register(self.emu)["AgentKey"]

    def trace(self, name, object_type, days_ago, destination=12, success=True, cleanup=True):
        """One run of job 7 that made one backup object of "shop"."""
        run = self.emu.ok("JobTrace.svc", "BeginJob", {"agentKey": self.key},
                          {"MessageId": None, "JobId": 7, "BackupType": LETTERS[object_type],
                           "BeginAt": stamp(now_ms()), "BackupKey": "run-" + name, "Mode": "1",
                           "JobCredentialsId": 3, "IsEncrypted": False})["BackupId"]
        return self.emu.ok("JobTrace.svc", "TraceBackupObject", {"agentKey": self.key}, {
            "BackupObjectId": None, "BackupId": run, "DestinationId": destination,
            "ObjectType": object_type, "ObjectName": "shop", "IsSuccess": success, "Folder": "",
            "BackupAt": stamp(now_ms() - int(days_ago * DAY_MS)),
            "ObjectFileInfos": [{"BackupObjectFileId": 0, "FileName": name, "OutId": None,
                                 "Exist": None, "FileSize": 10}],
            "BackupObjectKey": name, "Size": 20, "ArchiveSize": 10, "IsCleanupAllowed": cleanup})

    def cleanup(self, object_type, keep_full="P7D", keep_inc="P3D"):
        return self.emu.ok("BackupLog.svc", "GetBackupsForCleanup", {"agentKey": self.key},
                           {"JobId": 7, "DestinationId": 12, "BackupObjectType": object_type,
                            "ObjectName": "shop", "KeepFullBackups": keep_full, "KeepIncBackups": keep_inc})

    def names(self, objects):
        return sorted(f["FileName"] for o in objects for f in o["ObjectFileInfos"])

    def test_cleanup_selects_by_age_and_keeps_the_newest_chain(self):
        self.trace("full-20.zip", 1, 20)
        self.trace("full-10.zip", 1, 10)
        self.trace("full-9-locked.zip", 1, 9, cleanup=False)
        self.trace("full-8-other-dest.zip", 1, 8, destination=13)
        self.trace("full-2.zip", 1, 2)
        self.trace("log-12.zip", 3, 12)
        self.trace("log-5.zip", 3, 5)
        self.trace("log-1.zip", 3, 1)
        overdue = self.cleanup(1)
        self.assertEqual(["full-10.zip", "full-20.zip"], self.names(overdue))
        self.assertEqual(["log-12.zip", "log-5.zip"], self.names(self.cleanup(3)))
        # Everything is overdue at P0D, yet the newest full and what follows it stay.
        self.assertEqual(["full-10.zip", "full-20.zip"], self.names(self.cleanup(1, "P0D", "P0D")))
        self.emu.ok("BackupLog.svc", "DeleteBackupFilesList", {"agentKey": self.key, "pageSize": "0"},
                    [o["BackupObjectId"] for o in overdue])
        self.assertEqual([], self.cleanup(1))
        status, text = self.emu.api("BackupLog.svc", "GetBackupsForCleanup", {"agentKey": self.key},
                                    {"JobId": 7, "DestinationId": 12, "BackupObjectType": 1,
                                     "ObjectName": "shop", "KeepFullBackups": "P1W",
                                     "KeepIncBackups": "P3D"})
        self.assertEqual(400, status)
        self.assertIn("'KeepFullBackups' must be a duration in days", text)

    def test_restore_chain_runs_from_the_full_backup_to_the_object(self):
        self.trace("full-old.zip", 1, 9)
        self.trace("full.zip", 1, 6)
        self.trace("diff.zip", 2, 5)
        self.trace("log-a.zip", 3, 4)
        self.trace("log-b.zip", 3, 3)
        target = self.trace("log-c.zip", 3, 2)
        self.trace("log-later.zip", 3, 1)
        chain = self.emu.ok("BackupLog.svc", "GetBackupsForRestoreEx",
                            {"agentKey": self.key, "backupObjectId": target, "destinationId": "12"},
                            method="GET")
        self.assertEqual(["full.zip", "diff.zip", "log-a.zip", "log-b.zip", "log-c.zip"],
                         [b["BackupObjects"][0]["ObjectFileInfos"][0]["FileName"] for b in chain])
        self.assertEqual([1, 2, 3, 3, 3], [b["BackupObjects"][0]["ObjectType"] for b in chain])


class PackageAndTokenTest(EmulatorTest):
    def test_package_download_needs_a_valid_token(self):
        key = register(self.emu)["AgentKey"]
        self.emu.ctl("POST", "packages", {"FileName": "dorvex.deb",
                                          "ContentBase64": base64.b64encode(b"\x00pkg\xff").decode()})
        token = base64.b64encode(("%s|Havrel.NET|1" % key).encode()).decode()
        for prefix in ("", "secure/"):
            path = "/Client/Service/DorvexUpdate.svc/%sdorvex.deb/%s" % (prefix, token)
            self.assertEqual((200, b"\x00pkg\xff"), self.emu.request("GET", path, raw=True))
        wrong = base64.b64encode(b"stranger|Havrel.NET|1").decode()
        root = "/Client/Service/DorvexUpdate.svc/"
        self.assertEqual(404, self.emu.request("GET", root + "dorvex.deb/" + wrong)[0])
        self.assertEqual(404, self.emu.request("GET", root + "dorvex.rpm/" + token)[0])

    def test_token_info_comes_from_the_control_interface(self):
        key = register(self.emu)["AgentKey"]
        query = {"agentKey": key, "destinationId": "12"}
        self.assertFalse(self.emu.api("OAuth2.svc", "GetTokenInfo", query, method="GET")[1]["IsSuccess"])
        self.emu.ctl("POST", "tokens",
                     {"DestinationId": 12, "AccessToken": "tok", "ExpiresAt": 1700000000000})
        self.assertEqual({"AccessToken": "tok", "ExpiresAt": "/Date(1700000000000)/"},
                         self.emu.ok("OAuth2.svc", "GetTokenInfo", query, method="GET"))


class RestartTest(unittest.TestCase):
    def test_state_survives_a_restart(self):
        folder = tempfile.mkdtemp(prefix="emulator-restart-")
        emulator = Emulator(os.path.join(folder, "state"))
        try:
            emulator.start()
            agent = register(emulator)
            pushed = emulator.ctl("POST", "agents/%d/messages" % agent["AgentId"], {"MessageType": 1001})
            emulator.stop()
            emulator.start()
            status = emulator.ok("AccountContent.svc", "Get", {"agentKey": agent["AgentKey"]}, method="GET")
            self.assertEqual(agent["AgentId"], status["AgentId"])
            messages = emulator.ok("Receiver.svc", "GetSimple", {"requestTag": "test"},
                                   {"AgentKey": agent["AgentKey"], "IsToServer": True})["Messages"]
            self.assertEqual([pushed["MessageId"]], [m["MessageId"] for m in messages])
            self.assertEqual(["RegisterAgent", "Get", "GetSimple"],
                             [c["operation"] for c in emulator.ctl("GET", "calls")])
            # New ids continue after the old ones.
            again = emulator.ctl("POST", "agents/%d/messages" % agent["AgentId"], {"MessageType": 1001})
            self.assertGreater(again["MessageId"], pushed["MessageId"])
        finally:
            emulator.stop()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
