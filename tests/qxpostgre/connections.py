"""Puts a connection object on a connection that remembers every cursor it
hands out, so that tests can see which cursors were closed."""

import psycopg2.extensions


def track_cursors(db, server, database):
    cursors = []

    class Cursor(psycopg2.extensions.cursor):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            cursors.append(self)

    db.connection.close()
    db.connection = server.connect(database, cursor_factory=Cursor)
    db.connection.autocommit = True
    return cursors
