#!/usr/bin/python3
"""An SMTP server for the mail tests: TLS from the first byte, AUTH PLAIN
with one accepted password, on a free port of 127.0.0.1.

    smtp_server.py CERT KEY PASSWORD

Prints "READY <port>" once it listens and "AUTH <login> <password>" for
every login it is asked for; runs until it is ended."""
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


def main():
    cert, key, accepted = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    def authenticate(server, session, envelope, mechanism, data):
        login = data.login.decode("utf-8", "replace")
        password = data.password.decode("utf-8", "replace")
        print(f"AUTH {login} {password}", flush=True)
        # Not handled: the server itself answers 535 to a refusal.
        return AuthResult(success=password == accepted, handled=False)

    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]

    class Handler:
        pass

    controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                            authenticator=authenticate, auth_require_tls=False)
    controller.start()
    print(f"READY {port}", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
