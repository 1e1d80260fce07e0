#!/usr/bin/env python3
"""A stand-in FTP server whose NLST answers with full paths ("/backups/db.zip"), as some servers
do. It speaks just enough FTP for a client to log in, change folder and list: USER, PASS, PWD,
CWD, TYPE, EPSV, PASV, NLST, QUIT. Any other command gets 502; deleting or storing is refused.

    full_path_ftp.py PORT NAME...     (serves one folder "/backups" holding the names)
"""
import socket
import sys


def serve(port, names):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        conn, _ = listener.accept()
        with conn:
            session(conn, names)


def session(conn, names):
    reader = conn.makefile("rb")

    def reply(line):
        conn.sendall((line + "\r\n").encode())

    reply("220 full-path stand-in")
    cwd = "/"
    data = None
    for raw in reader:
        line = raw.decode(errors="replace").rstrip("\r\n")
        verb, _, arg = line.partition(" ")
        verb = verb.upper()
        if verb == "USER":
            reply("331 password please")
        elif verb == "PASS":
            reply("230 logged in")
        elif verb == "PWD":
            reply('257 "%s"' % cwd)
        elif verb == "CWD":
            target = arg if arg.startswith("/") else cwd.rstrip("/") + "/" + arg
            if target in ("/", "/backups"):
                cwd = target
                reply("250 ok")
            else:
                reply("550 no such folder")
        elif verb == "TYPE":
            reply("200 ok")
        elif verb in ("EPSV", "PASV"):
            data = socket.socket()
            data.bind(("127.0.0.1", 0))
            data.listen(1)
            p = data.getsockname()[1]
            if verb == "EPSV":
                reply("229 Entering Extended Passive Mode (|||%d|)" % p)
            else:
                reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (p >> 8, p & 255))
        elif verb == "NLST" and data is not None:
            reply("150 here it comes")
            client, _ = data.accept()
            listed = names if cwd == "/backups" else ["backups"]
            client.sendall("".join("%s/%s\r\n" % (cwd.rstrip("/"), n) for n in listed).encode())
            client.close()
            data.close()
            data = None
            reply("226 done")
        elif verb == "QUIT":
            reply("221 bye")
            return
        else:
            reply("502 not here")


if __name__ == "__main__":
    serve(int(sys.argv[1]), sys.argv[2:])
