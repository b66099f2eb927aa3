#!/usr/bin/python3
"""Seeds the test user's mailboxes over IMAP with Python's imaplib for the
send tests, or lists a mailbox's UIDs; prints one JSON object.

    imap_send_seed.py PORT CA USER PASSWORD seed
        Drafts: 2 drafts; INBOX: one message with two attachments
        (plan.pdf, then notes.txt).
    imap_send_seed.py PORT CA USER PASSWORD list MAILBOX
        The mailbox's UIDs, with the messages flagged \\Deleted left out."""
import imaplib
import json
import ssl
import sys

FORWARDED = (
    "From: Caio <caio@x.test>\r\nTo: ana@x.test\r\nSubject: The plan\r\n"
    "Message-ID: <plan@x.test>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee both.\r\n"
    "--b\r\nContent-Type: application/pdf; name=\"plan.pdf\"\r\n"
    "Content-Disposition: attachment; filename=\"plan.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQgcGxhbg==\r\n"
    "--b\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nfirst, second\r\n"
    "--b--\r\n").encode()


def draft(n):
    return (f"From: ana@x.test\r\nTo: bo@x.test\r\nSubject: Draft {n}\r\n\r\ndraft\r\n").encode()


def append(imap, mailbox, body):
    typ, data = imap.append(mailbox, r"(\Draft)" if mailbox == "Drafts" else None, None, body)
    if typ != "OK":
        sys.exit(f"append to {mailbox} failed: {data}")
    return int(data[0].decode().split("]")[0].split()[-1])


def main():
    port, ca, user, password, mode = sys.argv[1:6]
    context = ssl.create_default_context(cafile=ca)
    imap = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=context, timeout=60)
    imap.login(user, password)
    if mode == "seed":
        out = {"Drafts": [append(imap, "Drafts", draft(n)) for n in range(2)],
               "INBOX": [append(imap, "INBOX", FORWARDED)]}
    else:
        imap.select(sys.argv[6], readonly=True)
        typ, data = imap.uid("SEARCH", "UNDELETED")
        out = {sys.argv[6]: [int(u) for u in data[0].split()]}
    imap.logout()
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
