#!/usr/bin/python3
"""Seeds the test user's mailboxes over IMAP with Python's imaplib for the
inbox check, paging and live-watch tests, and prints the UIDs of each as one
JSON object.

    imap_inbox_seed.py PORT CA USER PASSWORD
        Sent: 120 messages, seen. INBOX: 150 unseen short messages, each
        newer than the one before (the 3rd and the 7th with the word "ação"),
        then one of exactly 3,145,728 bytes and one of 3,145,729.
    imap_inbox_seed.py PORT CA USER PASSWORD bulk N
        Sent: N short seen messages, one in a hundred with the word
        "relatório"; prints their count."""
import imaplib
import json
import ssl
import sys

sys.path.insert(0, sys.path[0])
from imap_folders_seed import sized  # noqa: E402


def message(subject, body, n):
    return (f"From: Ana Silva <ana@x.test>\r\nTo: Bo <bo@x.test>\r\nSubject: {subject}\r\n"
            f"Message-ID: <m{n}.{subject.replace(' ', '.')}@x.test>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n\r\n"
            f"{body}\r\n").encode()


def append(imap, mailbox, body, n, seen=False):
    date = f'"21-Dec-2026 {n // 60 % 24:02d}:{n % 60:02d}:00 +0000"'
    typ, data = imap.append(mailbox, r"(\Seen)" if seen else None, date, body)
    if typ != "OK":
        sys.exit(f"append to {mailbox} failed: {data}")
    return int(data[0].decode().split("]")[0].split()[-1])


def main():
    port, ca, user, password = sys.argv[1:5]
    context = ssl.create_default_context(cafile=ca)
    imap = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=context, timeout=60)
    imap.login(user, password)
    if len(sys.argv) > 6 and sys.argv[5] == "bulk":
        count = int(sys.argv[6])
        for i in range(count):
            body = "O relatório do mês" if i % 100 == 0 else f"message {i}"
            append(imap, "Sent", message(f"Sent {i}", body, i), i % 1440, seen=True)
        imap.logout()
        print(json.dumps({"Sent": count}), flush=True)
        return
    out = {"Sent": [append(imap, "Sent", message(f"Sent {i}", "sent", i), i, seen=True)
                    for i in range(1, 121)]}
    inbox = []
    for i in range(1, 151):
        body = "Vamos falar da ação amanhã" if i in (3, 7) else f"message {i}"
        inbox.append(append(imap, "INBOX", message(f"Inbox {i}", body, i), i))
    inbox.append(append(imap, "INBOX", sized("Exactly three", 3_145_728), 200))
    inbox.append(append(imap, "INBOX", sized("One byte more", 3_145_729), 201))
    out["INBOX"] = inbox
    imap.logout()
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
