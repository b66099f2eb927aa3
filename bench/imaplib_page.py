#!/usr/bin/python3
"""One page of the Sent folder the way mail_page asks for it, sent by Python's
imaplib: LOGIN, LIST, EXAMINE, the UID search (ALL, or TEXT with the word in a
literal, which imaplib sends synchronising), the 50 newest UIDs' headers,
LOGOUT. Prints the mean seconds of one page over the runs.

    imaplib_page.py PORT CA USER PASSWORD all|text RUNS"""
import imaplib
import ssl
import sys
import time

HEADERS = "(UID FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT)])"


def page(port, context, user, password, mode):
    imap = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=context, timeout=60)
    imap.login(user, password)
    imap.list('""', "*")
    imap.select('"Sent"', readonly=True)
    if mode == "text":
        imap.literal = "relatório".encode()
        _, data = imap.uid("SEARCH", "CHARSET", "UTF-8", "TEXT")
    else:
        _, data = imap.uid("SEARCH", "ALL")
    uids = sorted(int(u) for u in data[0].split())
    newest = uids[::-1][:50]
    _, fetched = imap.uid("FETCH", ",".join(map(str, newest)), HEADERS)
    imap.logout()
    return len(newest), fetched


def main():
    port, ca, user, password, mode, runs = sys.argv[1:7]
    context = ssl.create_default_context(cafile=ca)
    start = time.perf_counter()
    for _ in range(int(runs)):
        count, _ = page(int(port), context, user, password, mode)
    print((time.perf_counter() - start) / int(runs), count, flush=True)


if __name__ == "__main__":
    main()
