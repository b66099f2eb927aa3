#!/usr/bin/python3
"""Seeds the test user's INBOX over IMAP with Python's imaplib: three small
messages (the second one seen) and one of BIG_MIB mebibytes.

    imap_seed.py PORT CA USER PASSWORD BIG_MIB

Prints the UIDs of the messages, one a line, in the order appended."""
import imaplib
import ssl
import sys


def message(subject, body):
    return (f"From: Ana Silva <ana@x.test>\r\nTo: bo@x.test\r\nSubject: {subject}\r\n"
            f"Date: Mon, 21 Dec 2026 10:00:00 +0000\r\n\r\n{body}\r\n").encode()


def main():
    port, ca, user, password, big_mib = sys.argv[1:6]
    context = ssl.create_default_context(cafile=ca)
    imap = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=context, timeout=30)
    imap.login(user, password)
    messages = [
        (message("First", "one"), None),
        (message("Second (seen)", "two"), r"(\Seen)"),
        (message("Third", "three"), None),
        (message("Big", "x" * (int(big_mib) * 1024 * 1024)), None),
    ]
    for body, flags in messages:
        typ, data = imap.append("INBOX", flags, '"21-Dec-2026 10:00:00 +0000"', body)
        if typ != "OK":
            sys.exit(f"append failed: {data}")
        # [APPENDUID validity uid]
        print(data[0].decode().split("]")[0].split()[-1], flush=True)
    imap.logout()


if __name__ == "__main__":
    main()
