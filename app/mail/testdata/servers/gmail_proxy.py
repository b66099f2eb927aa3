#!/usr/bin/python3
"""An IMAP proxy in front of the test dovecot that plays Gmail's thread ids:
dovecot answers BAD to a FETCH naming X-GM-THRID, so the proxy drops that
item from FETCH commands and adds "X-GM-THRID <THREAD_BASE + uid>" after the
UID of each FETCH answer to such a command. Every command line it passes on
is logged as it came from the program, "<connection> <line>".

With a TABLE (a JSON file, read again for every command) it also plays
Gmail's search and a few of Gmail's states:
- "searches": X-GM-RAW query text -> UIDs. A UID SEARCH with X-GM-RAW, its
  query quoted or in a literal ("{n+}"), is answered from it by the proxy;
  a query not in the table gets NO. The log line of a literal search holds
  the literal after the command line.
- "uidvalidity": a number put in place of the mailbox's UIDVALIDITY.
- "no_junk": true hides the \Junk folder from LIST answers.

    gmail_proxy.py CERT KEY CA DOVECOT_PORT LOG [TABLE]

TLS on both sides. Prints "READY <port>" once it listens; runs until ended."""
import json
import re
import socket
import ssl
import sys
import threading

THREAD_BASE = 1_234_567_890_000
FETCH_START = re.compile(rb"^\* \d+ FETCH \(")
UID_ITEM = re.compile(rb"UID (\d+)")
LITERAL = re.compile(rb"\{(\d+)\+?\}\r?\n$")
UIDVALIDITY = re.compile(rb"\[UIDVALIDITY \d+\]")
RAW_QUOTED = re.compile(rb'X-GM-RAW "((?:[^"\\]|\\.)*)"\r?\n$')


def read_table(path):
    if not path:
        return {}
    try:
        with open(path) as f:
            table = json.load(f)
    except (OSError, ValueError):
        return {}
    return table if isinstance(table, dict) else {}


def main():
    cert, key, ca, dovecot_port, log_path = sys.argv[1:6]
    table_path = sys.argv[6] if len(sys.argv) > 6 else ""
    server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_ctx.load_cert_chain(cert, key)
    client_ctx = ssl.create_default_context(cafile=ca)
    log = open(log_path, "a", buffering=1)
    log_lock = threading.Lock()
    listener = socket.create_server(("127.0.0.1", 0))
    count = [0]

    def serve(raw, number):
        try:
            down = server_ctx.wrap_socket(raw, server_side=True)
            up = client_ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(dovecot_port)), timeout=60),
                                        server_hostname="127.0.0.1")
        except (OSError, ssl.SSLError):
            raw.close()
            return
        thread_wanted = threading.Event()
        wanted_tag = [b""]  # the tag of the FETCH that asked for thread ids
        down_file = down.makefile("rb")
        up_file = up.makefile("rb")

        def answers():
            continuation = False
            try:
                while True:
                    line = up_file.readline()
                    if not line:
                        break
                    if thread_wanted.is_set() and not continuation and FETCH_START.match(line):
                        line = UID_ITEM.sub(lambda m: m.group(0) + b" X-GM-THRID %d" % (THREAD_BASE + int(m.group(1))),
                                            line, count=1)
                    if not continuation and wanted_tag[0] and line.startswith(wanted_tag[0] + b" "):
                        thread_wanted.clear()
                    if not continuation:
                        table = read_table(table_path)
                        if table.get("uidvalidity") is not None:
                            line = UIDVALIDITY.sub(b"[UIDVALIDITY %d]" % table["uidvalidity"], line)
                        if table.get("no_junk") and line.startswith(b"* LIST") and b"\\Junk" in line:
                            line = line.replace(b"\\Junk", b"").replace(b"( ", b"(").replace(b" )", b")")
                    down.sendall(line)
                    literal = LITERAL.search(line)
                    continuation = literal is not None
                    if literal:
                        left = int(literal.group(1))
                        while left > 0:
                            chunk = up_file.read(min(left, 65536))
                            if not chunk:
                                return
                            down.sendall(chunk)
                            left -= len(chunk)
            except (OSError, ssl.SSLError):
                pass
            finally:
                try:
                    down.close()
                except OSError:
                    pass

        reader = threading.Thread(target=answers, daemon=True)
        reader.start()
        try:
            while True:
                line = down_file.readline()
                if not line:
                    break
                if b" X-GM-RAW " in line:
                    tag = line.split(b" ", 1)[0]
                    literal = LITERAL.search(line)
                    if literal:
                        query = down_file.read(int(literal.group(1)))
                        rest = down_file.readline()
                        shown = line.rstrip() + b" " + query + rest.rstrip()
                    else:
                        quoted = RAW_QUOTED.search(line)
                        query = re.sub(rb"\\(.)", rb"\1", quoted.group(1)) if quoted else b""
                        shown = line.rstrip()
                    with log_lock:
                        log.write(f"{number} {shown.decode('utf-8', 'replace')}\n")
                    uids = (read_table(table_path).get("searches") or {}).get(query.decode("utf-8", "replace"))
                    if uids is None:
                        down.sendall(tag + b" NO [CANNOT] no such search in the table\r\n")
                    else:
                        down.sendall(b"* SEARCH" + b"".join(b" %d" % u for u in uids) + b"\r\n" +
                                     tag + b" OK SEARCH completed\r\n")
                    continue
                with log_lock:
                    log.write(f"{number} {line.decode('utf-8', 'replace').rstrip()}\n")
                if b"FETCH" in line and b"X-GM-THRID" in line:
                    wanted_tag[0] = line.split(b" ", 1)[0]
                    thread_wanted.set()
                    line = line.replace(b" X-GM-THRID", b"")
                up.sendall(line)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                up.close()
            except OSError:
                pass
            with log_lock:
                log.write(f"{number} CLOSED\n")

    print(f"READY {listener.getsockname()[1]}", flush=True)
    while True:
        raw, _ = listener.accept()
        count[0] += 1
        threading.Thread(target=serve, args=(raw, count[0]), daemon=True).start()


if __name__ == "__main__":
    main()
