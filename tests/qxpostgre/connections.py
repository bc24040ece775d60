"""Looking at connections: which database one is on, and which cursors a
connection object opened on its own."""

import psycopg2.extensions


def database_of(connection):
    with connection.cursor() as cursor:
        cursor.execute("SELECT current_database()")
        return cursor.fetchone()[0]


def track_cursors(db, server, database):
    """Puts `db` on a new connection that remembers every cursor it hands
    out, so that a test can see which cursors were closed."""
    cursors = []

    class Cursor(psycopg2.extensions.cursor):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            cursors.append(self)

    db.connection.close()
    db.connection = server.connect(database, cursor_factory=Cursor)
    db.connection.autocommit = True
    return cursors
