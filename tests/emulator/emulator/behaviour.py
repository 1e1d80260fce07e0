"""What each operation does: the handler table, and the call passed to handlers.

A handler receives a Call (the validated query and body, the caller's agent or
account, and the store) and returns the envelope's Data, or raises Refusal to
answer a failure envelope. Handlers run under the store's lock.
"""

from . import accounts, backups, jobs, messaging, traces
from .operations import OPERATIONS

HANDLERS = {}
for _module in (accounts, messaging, jobs, backups, traces):
    HANDLERS.update(_module.HANDLERS)

_missing = [op.name for op in OPERATIONS if op.name not in HANDLERS]
if _missing:
    raise ImportError("operations without behaviour: " + ", ".join(_missing))


class Call:
    """One validated request, as a handler sees it."""

    def __init__(self, store, operation, query, body, agent=None, account=None):
        self.store = store
        self.operation = operation
        self.query = query
        self.body = body
        self.agent = agent
        self.account = account
