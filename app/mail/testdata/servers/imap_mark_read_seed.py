#!/usr/bin/python3
"""Seeds the test user's mailboxes over IMAP with Python's imaplib for the
mark-read tests, and prints the UIDs of each as one JSON object.

    imap_mark_read_seed.py PORT CA USER PASSWORD
        INBOX: 1,000 unseen short messages; Junk: 3 unseen."""
import imaplib
import json
import ssl
import sys


def message(subject, n):
    return (f"From: Ana Silva <ana@x.test>\r\nTo: Bo <bo@x.test>\r\nSubject: {subject}\r\n"
            f"Message-ID: <r{n}@x.test>\r\n\r\nmessage {n}\r\n").encode()


def append(imap, mailbox, n):
    date = f'"21-Dec-2026 {n // 60 % 24:02d}:{n % 60:02d}:00 +0000"'
    typ, data = imap.append(mailbox, None, date, message(f"{mailbox} {n}", n))
    if typ != "OK":
        sys.exit(f"append to {mailbox} failed: {data}")
    return int(data[0].decode().split("]")[0].split()[-1])


def main():
    port, ca, user, password = sys.argv[1:5]
    context = ssl.create_default_context(cafile=ca)
    imap = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=context, timeout=60)
    imap.login(user, password)
    out = {"INBOX": [append(imap, "INBOX", n) for n in range(1000)],
           "Junk": [append(imap, "Junk", n) for n in range(3)]}
    imap.logout()
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
