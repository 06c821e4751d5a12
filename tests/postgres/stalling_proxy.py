#!/usr/bin/env python3
"""A PostgreSQL proxy that answers the start-up and passes the first --pass exchanges of
each connection (a simple query, or an extended one up to its Sync), then swallows
everything the client sends: the socket stays open and no answer ever comes, as from a
server that hangs.

usage: stalling_proxy.py --pass N [--count] [--from TEXT]

Listens on 127.0.0.1 (a free port, printed on the first line of standard output) and
forwards to the server PGHOST and PGPORT name (pg_virtualenv's). Prints "swallowing"
when a connection swallows its first message, and with --count "connected" when it
accepts a connection. With --from, a connection also swallows from its first message that
holds TEXT on (a connection that never sends it passes its first N exchanges). Runs until
killed.
"""
import argparse
import os
import socket
import struct
import sys
import threading

SSL_REQUEST = 80877103
GSS_REQUEST = 80877104


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def connect_server():
    host = os.environ.get("PGHOST", "localhost")
    port = int(os.environ.get("PGPORT", "5432"))
    if host.startswith("/"):
        server = socket.socket(socket.AF_UNIX)
        server.connect(os.path.join(host, ".s.PGSQL.%d" % port))
        return server
    return socket.create_connection((host, port))


def server_to_client(server, client):
    try:
        while True:
            data = server.recv(65536)
            if not data:
                break
            client.sendall(data)
    except OSError:
        pass


def serve(client, passes, start_of_stall):
    server = None
    try:
        # Start-up: an encryption request is declined here, the start-up message passed.
        while True:
            length = struct.unpack("!I", read_exactly(client, 4))[0]
            body = read_exactly(client, length - 4)
            code = struct.unpack("!I", body[:4])[0]
            if code in (SSL_REQUEST, GSS_REQUEST):
                client.sendall(b"N")
                continue
            server = connect_server()
            server.sendall(struct.pack("!I", length) + body)
            break
        threading.Thread(target=server_to_client, args=(server, client), daemon=True).start()
        exchanges = 0
        while True:
            kind = read_exactly(client, 1)
            length = struct.unpack("!I", read_exactly(client, 4))[0]
            message = kind + struct.pack("!I", length) + read_exactly(client, length - 4)
            if start_of_stall and start_of_stall in message and exchanges < passes:
                passes = exchanges
            if exchanges < passes:
                server.sendall(message)
                exchanges += 1 if kind in (b"Q", b"S") else 0
            elif exchanges == passes:
                exchanges += 1
                print("swallowing", flush=True)
    except (ConnectionError, OSError):
        pass
    finally:
        client.close()
        if server is not None:
            server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pass", dest="passes", type=int, required=True)
    parser.add_argument("--count", action="store_true")
    parser.add_argument("--from", dest="start_of_stall", type=lambda text: text.encode())
    arguments = parser.parse_args()
    passes = arguments.passes
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        if arguments.count:
            print("connected", flush=True)
        threading.Thread(target=serve, args=(client, passes, arguments.start_of_stall), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
