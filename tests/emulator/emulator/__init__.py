"""DorvexCloud stand-in: an HTTP service that speaks the agent's wire protocol.

Modules, one concern each:
  wire        value forms on the wire (time stamps, durations, envelopes)
  schema      the small type language used to validate query strings and bodies
  operations  the table of every operation: service file, method, query keys, body schema
  store       state kept in the --state folder (JSON, written atomically)
  faults      injected faults (status, hang, drop, ...)
  accounts, messaging, jobs, bulk_log, backups, traces
              what each operation does (the service's behaviour)
  behaviour   the handler of every operation, and the call handlers receive
  control     the /_control/ interface used by tests and by emulatorctl
  server      the HTTP front: routing, validation, recording of calls
"""
