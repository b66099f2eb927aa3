#!/usr/bin/python3
"""Seeds the test user's folders over IMAP with Python's imaplib for the
folder and message tests, and prints the UIDs of each as one JSON object.

    imap_folders_seed.py PORT CA USER PASSWORD seed
        Sent: 3 messages; Drafts: 2; Junk: 250, of which 7 unseen; INBOX: 3
        unseen; Sizes: messages of 5 MiB, exactly 3,145,728 bytes and 2 MiB;
        Nine: nine of exactly 2 MiB (an attachment and a short text each).
    imap_folders_seed.py PORT CA USER PASSWORD recreate MAILBOX
        Deletes the mailbox and makes it again with one message (a new
        UIDVALIDITY)."""
import email.utils
import imaplib
import json
import ssl
import sys

MIB = 1024 * 1024


def message(subject, body, to="Bo <bo@x.test>", minute=0):
    return (f"From: Ana Silva <ana@x.test>\r\nTo: {to}\r\nSubject: {subject}\r\n"
            f"Message-ID: <{subject.replace(' ', '.')}@x.test>\r\n"
            f"Date: Mon, 21 Dec 2026 10:{minute:02d}:00 +0000\r\n\r\n{body}\r\n").encode()


def sized(subject, size):
    """A message of exactly `size` bytes: a short text and a base64 attachment,
    padded in the epilogue."""
    head = (f"From: Ana Silva <ana@x.test>\r\nTo: bo@x.test\r\nSubject: {subject}\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the file.\r\n"
            "--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n")
    line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\r\n"
    body = line * ((size // 2) // len(line))
    text = head + body + "--b--\r\n"
    pad = size - len(text)
    filler = ("x" * 76 + "\r\n") * (pad // 78)
    text += filler + "y" * (pad - len(filler))
    data = text.encode()
    assert len(data) == size, (len(data), size)
    return data


def append(imap, mailbox, body, seen=False, minute=0):
    date = f'"21-Dec-2026 10:{minute:02d}:00 +0000"'
    typ, data = imap.append(mailbox, r"(\Seen)" if seen else None, date, body)
    if typ != "OK":
        sys.exit(f"append to {mailbox} failed: {data}")
    return int(data[0].decode().split("]")[0].split()[-1])


def main():
    port, ca, user, password, mode = sys.argv[1:6]
    context = ssl.create_default_context(cafile=ca)
    imap = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=context, timeout=60)
    imap.login(user, password)
    out = {}
    if mode == "recreate":
        mailbox = sys.argv[6]
        imap.delete(mailbox)
        imap.create(mailbox)
        out[mailbox] = [append(imap, mailbox, message("Again", "new"))]
    else:
        for name in ("Sizes", "Nine"):
            imap.create(name)
        out["Sent"] = [append(imap, "Sent", message(f"Sent {i}", "sent", minute=i), seen=True, minute=i)
                       for i in range(3)]
        out["Drafts"] = [append(imap, "Drafts", message(f"Draft {i}", "draft", minute=i), minute=i)
                         for i in range(2)]
        # Unseen: the seven with the smallest UIDs, so the newest 100 hold none of them.
        out["Junk"] = [append(imap, "Junk", message(f"Spam {i}", "buy", minute=i % 60), seen=i >= 7,
                              minute=i % 60) for i in range(250)]
        out["INBOX"] = [
            append(imap, "INBOX", message("Hello", "Hi Bo", to="bo@x.test, Caio <c@x.test>, d@x.test", minute=1),
                   minute=1),
            append(imap, "INBOX", message("Second", "two", minute=2), minute=2),
            append(imap, "INBOX", message("Third", "three", minute=3), minute=3),
        ]
        out["Sizes"] = [append(imap, "Sizes", sized("Five", 5 * MIB)),
                        append(imap, "Sizes", sized("Three", 3_145_728)),
                        append(imap, "Sizes", sized("Two", 2 * MIB))]
        out["Nine"] = [append(imap, "Nine", sized(f"Nine {i}", 2 * MIB)) for i in range(9)]
    imap.logout()
    print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
