"""Accounts and agents: registration and the agent's status operations.

An account has a name and a secret key (made through the control interface). An
agent registers with the secret key and gets a long random agent key and an id;
every later call identifies the agent by that key. Keys of deactivated or deleted
agents keep working, so an agent can still learn its own state (GetShort says
IsDeleted).
"""

import secrets

from . import wire
from .wire import Refusal

DEFAULT_WORKING_DIR = "/var/dorvex/"
DEFAULT_CHECK_TIMEOUT = 900


def create_account(store, name, working_dir=None, check_timeout=None):
    """Make an account with a new secret key (control interface)."""
    with store.lock:
        if name in store.data["accounts"]:
            raise ValueError("account %r exists already" % name)
        account = {
            "AccountName": name,
            "SecretKey": secrets.token_hex(16),
            "WorkingDir": working_dir if working_dir is not None else DEFAULT_WORKING_DIR,
            "CheckTimeout": check_timeout if check_timeout is not None else DEFAULT_CHECK_TIMEOUT,
            "CreatedAt": wire.now_ms(),
        }
        store.data["accounts"][name] = account
        return account


def _same(left, right):
    """Constant-time comparison of two texts (keys are secrets)."""
    return secrets.compare_digest(left.encode("utf-8"), right.encode("utf-8"))


def account_by_secret(store, secret_key):
    for account in store.data["accounts"].values():
        if _same(account["SecretKey"], secret_key):
            return account
    return None


def agent_by_key(store, agent_key):
    for agent in store.data["agents"].values():
        if _same(agent["AgentKey"], agent_key):
            return agent
    return None


def agent_by_id(store, agent_id):
    return store.data["agents"].get(str(agent_id))


def require_agent(store, agent_key):
    agent = agent_by_key(store, agent_key)
    if agent is None:
        raise Refusal("The agent key is not valid: no agent is registered with it")
    return agent


def require_account(store, secret_key):
    account = account_by_secret(store, secret_key)
    if account is None:
        raise Refusal("The secret key is not valid")
    return account


def public_record(agent):
    """The agent record as the service's operations return it."""
    return {
        "AgentKey": agent["AgentKey"],
        "AgentId": agent["AgentId"],
        "AgentName": agent["AgentName"],
        "AccountName": agent["AccountName"],
        "IsActive": agent["IsActive"],
        "IsDeleted": agent["IsDeleted"],
        "Profile": {"WorkingDir": agent["Profile"]["WorkingDir"],
                    "Plan": {"CheckTimeout": agent["Plan"]["CheckTimeout"]}},
    }


def _version(body):
    return {"Major": int(body["MajorVersion"]), "Minor": int(body["MinorVersion"]),
            "Patch": int(body["PatchVersion"])}


# ---- operations ----

def register_agent(call):
    account = call.account
    store = call.store
    agent_id = store.new_id("agent")
    agent = {
        "AgentId": agent_id,
        "AgentKey": secrets.token_hex(24),
        "AgentName": call.query["agentName"],
        "AccountName": account["AccountName"],
        "IsActive": True,
        "IsDeleted": False,
        "Profile": {"WorkingDir": account["WorkingDir"]},
        "Plan": {"CheckTimeout": account["CheckTimeout"]},
        "SessionId": call.body["SessionId"],
        "Version": _version(call.body),
        "Settings": call.body["Settings"],
        "SystemInfo": call.body["SystemInfo"],
        "AutoUpdateEnabled": True,
        "MaxVersion": None,          # None: the agent's own version (nothing newer)
        "FastPoll": None,
        "IssuedChecks": [],
        "Confirmations": [],
        "LastCheck": None,
        "RegisteredAt": wire.now_ms(),
    }
    store.data["agents"][str(agent_id)] = agent
    return public_record(agent)


def update_agent_settings(call):
    agent = call.agent
    if int(call.body["AgentId"]) != agent["AgentId"]:
        raise Refusal("AgentId %s does not belong to this agent key" % call.body["AgentId"])
    agent["AgentName"] = call.body["AgentName"]
    return None


def get(call):
    return public_record(call.agent)


def get_ex(call):
    agent = agent_by_key(call.store, call.query["agentKey"])
    if agent is None or agent["AccountName"] != call.account["AccountName"]:
        return None
    return public_record(agent)


def update_agent(call):
    agent = call.agent
    agent["Version"] = _version(call.body)
    agent["Settings"] = call.body["Settings"]
    agent["SystemInfo"] = call.body["SystemInfo"]
    agent["SessionId"] = call.body["SessionId"]
    return None


def set_is_active(call):
    call.agent["IsActive"] = call.query["isActive"] == "True"
    return None


def check_update_status(call):
    agent = call.agent
    agent.setdefault("UpdateChecks", []).append({"Mode": call.body["Mode"], "At": wire.now_ms()})
    maximum = agent["MaxVersion"]
    if maximum is None:
        version = agent["Version"]
        maximum = {"MajorVersion": version["Major"], "MinorVersion": version["Minor"],
                   "PatchVersion": version["Patch"]}
    return {"AutoUpdateEnabled": agent["AutoUpdateEnabled"], "MaxVersion": dict(maximum)}


def get_short(call):
    target = agent_by_id(call.store, int(call.query["agentId"]))
    if target is None or target["AccountName"] != call.agent["AccountName"]:
        raise Refusal("Agent %s is not found in this account" % call.query["agentId"])
    return {"AgentId": target["AgentId"], "AgentName": target["AgentName"],
            "IsDeleted": target["IsDeleted"]}


HANDLERS = {
    "RegisterAgent": register_agent,
    "UpdateAgentSettings": update_agent_settings,
    "Get": get,
    "GetEx": get_ex,
    "UpdateAgent": update_agent,
    "SetIsActive": set_is_active,
    "CheckUpdateStatus2": check_update_status,
    "GetShort": get_short,
}
