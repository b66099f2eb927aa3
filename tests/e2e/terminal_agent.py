#!/usr/bin/env python3
# A stand-in for a coding agent that runs in a terminal: it turns on bracketed
# paste as the agent does, reads the keys the terminal hands it and records
# each prompt (what came before an Enter outside a paste) as one JSON line.
# Its first line is its process id.  terminal_agent.py RECORD
import json
import os
import sys
import tty

record = sys.argv[1]
fd = sys.stdin.fileno()
tty.setraw(fd)
os.write(sys.stdout.fileno(), b"\x1b[?2004h> ")


def put(obj):
    with open(record, "a") as f:
        f.write(json.dumps(obj) + "\n")


put({"pid": os.getpid()})
START, END = b"\x1b[200~", b"\x1b[201~"
pending = b""
prompt = b""
pasting = False
while True:
    got = os.read(fd, 4096)
    if not got:
        break
    pending += got
    while pending:
        if pending.startswith(START):
            pasting, pending = True, pending[len(START):]
        elif pending.startswith(END):
            pasting, pending = False, pending[len(END):]
        elif START.startswith(pending) or END.startswith(pending):
            break  # the rest of a marker is on its way
        else:
            c, pending = pending[:1], pending[1:]
            if c == b"\r" and not pasting:
                put({"prompt": prompt.decode("utf-8", "replace")})
                prompt = b""
            elif c == b"\r":
                prompt += b"\n"
            elif c == b"\x04":
                sys.exit(0)
            else:
                prompt += c
