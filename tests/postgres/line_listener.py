#!/usr/bin/env python3
"""LISTENs on a channel of the server PGHOST and PGPORT name (pg_virtualenv's) and prints
each notification's payload as one line, its channel and pid dropped; "listening" first,
once it listens. Runs until killed.

usage: line_listener.py CHANNEL
"""
import select
import sys

import psycopg2
import psycopg2.extensions


def main():
    connection = psycopg2.connect("")
    connection.set_isolation_level(psycopg2.extensions.ISOLATION_LEVEL_AUTOCOMMIT)
    with connection.cursor() as cursor:
        cursor.execute("LISTEN " + psycopg2.extensions.quote_ident(sys.argv[1], connection))
    print("listening", flush=True)
    while True:
        select.select([connection], [], [])
        connection.poll()
        while connection.notifies:
            print(connection.notifies.pop(0).payload, flush=True)


if __name__ == "__main__":
    sys.exit(main())
