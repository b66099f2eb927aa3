#!/usr/bin/python3
"""An SMTP submission server for the send tests: TLS from the first byte, AUTH
PLAIN with one accepted password, on a free port of 127.0.0.1.

    smtp_send_server.py CERT KEY PASSWORD LOG

Prints "READY <port>" once it listens. Every step it hears goes to LOG, one
line each, flushed before it answers: "AUTH <login>", "MAIL <address>",
"RCPT <address>", "DATA", "MESSAGE <the received message in base64>" and
"QUIT". The sender's local part picks a misbehaviour:
  refuse-second@  the second recipient is refused with 550
  big@            the message is refused with 552 after its transfer
  close@          the connection is closed right after DATA's 354
  noquit@         QUIT is refused with 500 (the connection stays open)
"""
import base64
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


def main():
    cert, key, accepted, log_path = sys.argv[1:5]
    log_file = open(log_path, "a", encoding="utf-8")
    lock = threading.Lock()

    def log(line):
        with lock:
            log_file.write(line + "\n")
            log_file.flush()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    def authenticate(server, session, envelope, mechanism, data):
        log("AUTH " + data.login.decode("utf-8", "replace"))
        return AuthResult(success=data.password.decode("utf-8", "replace") == accepted,
                          handled=False)

    def sender_of(session):
        return getattr(session, "tovel_sender", "") or ""

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            log("MAIL " + address)
            session.tovel_sender = address
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 2.1.0 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            log("RCPT " + address)
            if sender_of(session).startswith("refuse-second@") and len(envelope.rcpt_tos) == 1:
                return "550 5.1.1 The email account that you tried to reach does not exist"
            envelope.rcpt_tos.append(address)
            return "250 2.1.5 OK"

        async def handle_DATA(self, server, session, envelope):
            log("MESSAGE " + base64.b64encode(envelope.original_content).decode())
            if sender_of(session).startswith("big@"):
                return "552 5.3.4 Message size exceeds fixed limit"
            return "250 2.0.0 OK queued"

    class SendSMTP(SMTP):
        async def smtp_DATA(self, arg):
            log("DATA")
            if sender_of(self.session).startswith("close@") and self.envelope.rcpt_tos:
                await self.push("354 End data with <CR><LF>.<CR><LF>")
                self.transport.close()
                return
            await super().smtp_DATA(arg)

        async def smtp_QUIT(self, arg):
            log("QUIT")
            if sender_of(self.session).startswith("noquit@"):
                await self.push("500 5.5.1 Not now")
                return
            await super().smtp_QUIT(arg)

    class SendController(Controller):
        def factory(self):
            return SendSMTP(self.handler, **self.SMTP_kwargs)

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]

    controller = SendController(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                                authenticator=authenticate, auth_require_tls=False)
    controller.start()
    print(f"READY {port}", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
