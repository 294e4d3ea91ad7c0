"""An SMTP server for the mail tests (aiosmtpd), on 127.0.0.1 only, with ephemeral ports.

    python3 smtp_server.py FOLDER CERT KEY USER PASSWORD

Listens three times:
  plain     no STARTTLS offered; login allowed but not required
  starttls  STARTTLS required before anything else, then login required
  implicit  TLS from the first byte, login required
and writes {"plain": port, "starttls": port, "implicit": port} to FOLDER/ports.json once all
three listen. Each accepted message becomes FOLDER/messages/NNNN.eml (the bytes as received)
and NNNN.json (listener, login, envelope sender and recipients), the .json written last.
Ends on SIGTERM.
"""

import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomically(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Recorder:
    def __init__(self, folder, listener):
        self.folder = folder
        self.listener = listener

    async def handle_DATA(self, server, session, envelope):
        names = [n for n in os.listdir(self.folder) if n.endswith(".json")]
        stem = os.path.join(self.folder, "%04d" % (len(names) + 1))
        write_atomically(stem + ".eml", envelope.original_content)
        login = session.auth_data.decode("utf-8", "replace") if session.auth_data else ""
        meta = {
            "listener": self.listener,
            "login": login,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
        }
        write_atomically(stem + ".json", json.dumps(meta).encode("utf-8"))
        return "250 Message accepted for delivery"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login == user.encode() and auth_data.password == password.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)

    return authenticate


async def main():
    folder, cert, key, user, password = sys.argv[1:6]
    messages = os.path.join(folder, "messages")
    os.makedirs(messages, exist_ok=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    authenticator = make_authenticator(user, password)
    loop = asyncio.get_running_loop()

    def factory(listener, **options):
        return lambda: SMTP(Recorder(messages, listener), hostname="smtp.test",
                            authenticator=authenticator, loop=loop, **options)

    plain = await loop.create_server(
        factory("plain", auth_require_tls=False, auth_required=False), "127.0.0.1", 0)
    starttls = await loop.create_server(
        factory("starttls", tls_context=context, require_starttls=True, auth_required=True),
        "127.0.0.1", 0)
    implicit = await loop.create_server(
        factory("implicit", auth_require_tls=False, auth_required=True), "127.0.0.1", 0,
        ssl=context)
    ports = {name: server.sockets[0].getsockname()[1]
             for name, server in (("plain", plain), ("starttls", starttls),
                                  ("implicit", implicit))}
    write_atomically(os.path.join(folder, "ports.json"), json.dumps(ports).encode())
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
