"""Message exchange: the poll, message delivery, answers and agent-to-agent messages.

A message to an agent moves through these states:
  queued     pushed (control interface, or SendMessage of another agent with ReceiverId)
  delivered  handed out by GetSimple
  confirmed  a ConfirmCheck with HasMessages true came after delivery
  cancelled  CancelMessage; a cancelled message that was still queued is never delivered
Answers (SendMessage with the message's MessageId) are kept in order under the
message, whatever its state; a message may be answered more than once.

Check3 reports HasMessages while queued messages exist, and the fast-poll order of
the control interface as RequestParameters until a ConfirmCheck echoes it back.
"""

import json

from . import wire
from .accounts import agent_by_id
from .wire import Refusal

ISSUED_CHECKS_KEPT = 50
CONFIRMATIONS_KEPT = 200


def push_message(store, agent, message_type, data, response_expected=True, created_ms=None,
                 sender_id=None, is_to_server=False):
    """Queue a message for an agent; returns the message."""
    if not isinstance(data, str):
        data = json.dumps(data)
    created = created_ms if created_ms is not None else wire.now_ms()
    message_id = store.new_id("message")
    message = {
        "MessageId": message_id,
        "MessageType": message_type,
        "Data": data,
        "CreatedDateUtc": wire.stamp(created),
        "IsResponseExpected": response_expected,
        "IsToServer": is_to_server,
        "ReceiverId": agent["AgentId"] if agent is not None else None,
        "SenderId": sender_id,
        "State": "queued" if agent is not None else "to-server",
        "DeliveredAt": None,
        "ConfirmedAt": None,
        "CancelledAt": None,
        "Answers": [],
    }
    store.data["messages"][str(message_id)] = message
    return message


def messages_for(store, agent_id):
    """Messages addressed to an agent, oldest first."""
    found = [m for m in store.data["messages"].values() if m["ReceiverId"] == agent_id]
    return sorted(found, key=lambda m: m["MessageId"])


def _wire_message(message):
    """A message as GetSimple hands it out."""
    return {
        "MessageId": message["MessageId"],
        "MessageType": message["MessageType"],
        "Data": message["Data"],
        "CreatedDateUtc": message["CreatedDateUtc"],
        "IsResponseExpected": message["IsResponseExpected"],
        "IsToServer": message["IsToServer"],
        "ReceiverId": message["ReceiverId"],
        "SenderId": message["SenderId"],
    }


def _visible(message, agent):
    return agent["AgentId"] in (message["ReceiverId"], message["SenderId"])


def _message(store, agent, message_id):
    message = store.data["messages"].get(str(message_id))
    if message is None or not _visible(message, agent):
        raise Refusal("Message %s is not found" % message_id)
    return message


# ---- operations ----

def check3(call):
    agent = call.agent
    now = wire.now_ms()
    created = wire.stamp(now)
    has_messages = any(m["State"] == "queued" for m in messages_for(call.store, agent["AgentId"]))
    agent["IssuedChecks"] = (agent["IssuedChecks"] + [created])[-ISSUED_CHECKS_KEPT:]
    agent["LastCheck"] = {"At": now, "SessionId": call.query["sessionId"]}
    fast = agent["FastPoll"]
    parameters = None
    if fast is not None:
        parameters = {"CheckInterval": fast["CheckInterval"], "CheckDuration": fast["CheckDuration"]}
    return {"HasMessages": has_messages, "RequestParameters": parameters, "CreatedDateUtc": created}


def confirm_check(call):
    agent = call.agent
    body = call.body
    if body["AgentId"] != agent["AgentId"]:
        raise Refusal("AgentId %d does not belong to this agent key" % body["AgentId"])
    if body["CreatedDateUtc"] not in agent["IssuedChecks"]:
        raise Refusal("CreatedDateUtc %s was not issued to this agent by Check3"
                      % body["CreatedDateUtc"])
    now = wire.now_ms()
    confirmed = []
    if body["HasMessages"]:
        for message in messages_for(call.store, agent["AgentId"]):
            if message["State"] == "delivered":
                message["State"] = "confirmed"
                message["ConfirmedAt"] = now
                confirmed.append(message["MessageId"])
    echoed = body["RequestParameters"]
    fast = agent["FastPoll"]
    ended_fast_poll = False
    if echoed is not None and fast is not None and \
            echoed["CheckInterval"] == fast["CheckInterval"] and \
            echoed["CheckDuration"] == fast["CheckDuration"]:
        agent["FastPoll"] = None
        ended_fast_poll = True
    agent["Confirmations"] = (agent["Confirmations"] + [{
        "At": now, "HasMessages": body["HasMessages"], "RequestParameters": echoed,
        "CreatedDateUtc": body["CreatedDateUtc"], "ConfirmedMessageIds": confirmed,
        "EndedFastPoll": ended_fast_poll,
    }])[-CONFIRMATIONS_KEPT:]
    return None


def get_simple(call):
    now = wire.now_ms()
    delivered = []
    for message in messages_for(call.store, call.agent["AgentId"]):
        if message["State"] == "queued":
            message["State"] = "delivered"
            message["DeliveredAt"] = now
            delivered.append(_wire_message(message))
    return {"Messages": delivered}


def get_message(call):
    message = _message(call.store, call.agent, int(call.query["messageId"]))
    reply = _wire_message(message)
    reply["State"] = message["State"]
    # IsToServer tells the sender whether the receiver has answered yet.
    reply["IsToServer"] = False
    if message["Answers"]:
        # The receiver has answered: the reply is about the answer, which is kept
        # under the same id.
        answer = message["Answers"][-1]
        reply["IsToServer"] = True
        reply["Data"] = answer["Data"]
        reply["IsResponseExpected"] = answer["IsResponseExpected"]
    return reply


def send_message(call):
    agent = call.agent
    body = call.body
    store = call.store
    if body["AgentKey"] != call.query["agentKey"]:
        raise Refusal("AgentKey in the body differs from the agentKey of the query")
    if body["MessageId"] is not None:
        message = store.data["messages"].get(str(body["MessageId"]))
        if message is None or message["ReceiverId"] != agent["AgentId"]:
            raise Refusal("Message %d was not sent to this agent" % body["MessageId"])
        if body["MessageType"] != message["MessageType"]:
            raise Refusal("MessageType %d does not match the type %d of message %d"
                          % (body["MessageType"], message["MessageType"], message["MessageId"]))
        message["Answers"].append({
            "MessageType": body["MessageType"],
            "Data": body["Data"],
            "DataParsed": json.loads(body["Data"]),
            "IsToServer": body["IsToServer"],
            "IsResponseExpected": body["IsResponseExpected"],
            "ReceiverId": body["ReceiverId"],
            "AnsweredAt": wire.now_ms(),
        })
        return {"MessageId": message["MessageId"]}
    receiver = None
    if body["ReceiverId"] is not None:
        receiver = agent_by_id(store, body["ReceiverId"])
        if receiver is None or receiver["AccountName"] != agent["AccountName"]:
            raise Refusal("Receiver %d is not an agent of this account" % body["ReceiverId"])
    message = push_message(store, receiver, body["MessageType"], body["Data"],
                           response_expected=body["IsResponseExpected"],
                           sender_id=agent["AgentId"], is_to_server=body["IsToServer"])
    return {"MessageId": message["MessageId"]}


def send_messages(call):
    return None


def cancel_message(call):
    message = _message(call.store, call.agent, int(call.query["messageId"]))
    if message["State"] in ("queued", "delivered", "confirmed"):
        message["State"] = "cancelled"
        message["CancelledAt"] = wire.now_ms()
    return None


HANDLERS = {
    "Check3": check3,
    "ConfirmCheck": confirm_check,
    "GetSimple": get_simple,
    "GetMessage": get_message,
    "SendMessage": send_message,
    "SendMessages": send_messages,
    "CancelMessage": cancel_message,
}
