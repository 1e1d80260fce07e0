"""What the stand-ins' self-tests share: a stand-in started as the agent's tests start it (through
provider_standin.py, on loopback, with its port file), the vendor emulator's state that decides its
tokens, and stopping it again.

    folder = tempfile.mkdtemp(...)
    state = emulator_state(folder, 41, "sl.issued", "sl.old")   # 41 valid an hour, 42 expired
    process, ports, cert = start_stand_in("dropbox", folder, TOKEN, PAGE, state, tls=True)
    ...
    stop_stand_in(process, folder)
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def emulator_state(folder, destination_id, issued, expired):
    """An emulator state folder in folder: token `issued` for destination_id, valid for an hour,
    and token `expired` for destination_id + 1, whose time has passed."""
    state = os.path.join(folder, "emulator")
    os.makedirs(state)
    now_ms = int(time.time() * 1000)
    tokens = {str(destination_id): {"DestinationId": destination_id, "AccessToken": issued,
                                    "ExpiresAt": now_ms + 3600000},
              str(destination_id + 1): {"DestinationId": destination_id + 1, "AccessToken": expired,
                                        "ExpiresAt": now_ms - 1000}}
    with open(os.path.join(state, "state.json"), "w") as sink:
        json.dump({"tokens": tokens}, sink)
    return state


def self_signed_certificate(folder):
    """(certificate, key) for 127.0.0.1, in folder."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def start_stand_in(provider, folder, token, page_size, emulator_state_dir=None, tls=False):
    """The stand-in with its files in folder/root, accepting token (and the emulator's tokens);
    (process, {role: port}, certificate or None) once its port file is written."""
    command = [sys.executable, os.path.join(HERE, "provider_standin.py"), "--provider", provider,
               "--root", os.path.join(folder, "root"), "--token", token, "--page-size", str(page_size)]
    cert = None
    if tls:
        cert, key = self_signed_certificate(folder)
        command += ["--tls-cert", cert, "--tls-key", key]
    port_file = os.path.join(folder, "ports")
    command += ["--port-file", port_file]
    if emulator_state_dir:
        command += ["--emulator-state", emulator_state_dir]
    process = subprocess.Popen(command)
    for _ in range(200):
        if os.path.exists(port_file):
            break
        time.sleep(0.05)
    with open(port_file) as source:
        ports = dict(item.split("=") for item in source.read().split())
    return process, {role: int(port) for role, port in ports.items()}, cert


def stop_stand_in(process, folder):
    process.terminate()
    process.wait(10)
    shutil.rmtree(folder)
