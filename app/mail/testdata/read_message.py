#!/usr/bin/python3
"""Reads one message on standard input with Python's email package and prints
what a receiving mail program would make of it, as JSON: the decoded subject,
the addresses, the threading headers, each part's decoded bytes (base64, so
any bytes survive) and every defect the parser noted."""
import base64
import email
import email.policy
import email.utils
import json
import sys


def rfc2231_filename(legacy):
    """The filename* parameter decoded, of the same part read by the older
    API (which keeps it beside the plain one that get_filename prefers)."""
    for key, value in legacy.get_params(header="content-disposition", unquote=False) or []:
        if key == "filename" and isinstance(value, tuple):
            return email.utils.unquote(email.utils.collapse_rfc2231_value(value))
    return None


def main():
    raw = sys.stdin.buffer.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = [type(d).__name__ for d in msg.defects]
    out = {
        "from": str(msg["from"]),
        "to": [a.addr_spec for a in msg["to"].addresses] if msg["to"] else [],
        "subject": str(msg["subject"]),
        "date": str(msg["date"]),
        "dateParsed": msg["date"].datetime.isoformat() if msg["date"] else None,
        "inReplyTo": str(msg["in-reply-to"]) if msg["in-reply-to"] else None,
        "references": str(msg["references"]).split() if msg["references"] else None,
        "multipart": msg.is_multipart(),
        "boundary": msg.get_boundary(),
        "parts": [],
    }
    legacy = email.message_from_bytes(raw)
    for part, old in zip(msg.walk(), legacy.walk()):
        defects += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            continue
        disposition = part.get_content_disposition()
        out["parts"].append({
            "type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "disposition": disposition,
            "filename": part.get_filename(),
            "filenameStar": rfc2231_filename(old),
            "name": part.get_param("name"),
            "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
        })
    out["defects"] = defects
    print(json.dumps(out))


if __name__ == "__main__":
    main()
