"""The key-figure collection server of scripts/demo: a plain FTP server (pyftpdlib) on
127.0.0.1 with an ephemeral port.

    python3 demo_ftp_server.py ROOT USER PASSWORD

Prints the port on the first line of stdout, then serves ROOT to the one account until it is
terminated. Uploads are stored as received (no ASCII line-end conversion), so the demo shows
the bytes the agent sent.
"""

import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


class Verbatim(DTPHandler):
    def _posix_ascii_data_wrapper(self, chunk):
        return chunk


class Handler(FTPHandler):
    dtp_handler = Verbatim
    passive_ports = None


def main():
    root, user, password = sys.argv[1:4]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "OV Import demo key-figure server"
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
