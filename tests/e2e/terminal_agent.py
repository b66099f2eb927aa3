#!/usr/bin/env python3
# A stand-in for a coding agent that runs in a terminal: it turns on bracketed
# paste as the agent does, reads the keys the terminal hands it and records
# each prompt (what came before an Enter outside a paste) as one JSON line.
# Its first line is its process id. Given a hook program and a session, it
# runs the hook as the agent does, through a shell of its own that is gone
# once the hook has ended, with SessionStart at its start and UserPromptSubmit
# for each prompt.  terminal_agent.py RECORD [HOOK SESSION]
import json
import os
import subprocess
import sys
import tty

record = sys.argv[1]
hook, session = (sys.argv[2], sys.argv[3]) if len(sys.argv) > 3 else (None, None)
fd = sys.stdin.fileno()
tty.setraw(fd)
os.write(sys.stdout.fileno(), b"\x1b[?2004h> ")


def put(obj):
    with open(record, "a") as f:
        f.write(json.dumps(obj) + "\n")


def tell(event, **fields):
    if not hook:
        return
    payload = {"hook_event_name": event, "session_id": session, "cwd": os.getcwd(), **fields}
    try:
        # Not the last command, so the shell forks the hook instead of becoming it.
        done = subprocess.run(["sh", "-c", '"$0"; exit $?', hook], input=json.dumps(payload).encode(), capture_output=True, timeout=20)
        put({"hook": event, "rc": done.returncode, "err": done.stderr.decode("utf-8", "replace")[-400:]})
    except (OSError, subprocess.TimeoutExpired) as e:
        put({"hook": event, "rc": None, "err": str(e)})


put({"pid": os.getpid()})
tell("SessionStart", source="startup")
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
                text = prompt.decode("utf-8", "replace")
                put({"prompt": text})
                tell("UserPromptSubmit", prompt=text)
                prompt = b""
            elif c == b"\r":
                prompt += b"\n"
            elif c == b"\x04":
                sys.exit(0)
            else:
                prompt += c
