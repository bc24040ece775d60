"""The PostgreSQL connection object: a throw-away server, a table, and the
command dialects exec_cmd understands, printed as text tables."""
import os
import sys

# The same throw-away server the tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))


def tour_qxpostgre():
    import pgserver
    from qxpostgre.qxpostgre import qx_postgresql

    server = pgserver.start()
    try:
        with qx_postgresql(server.host, server.port, server.user, server.password) as db:
            db.connect_server()
            print(f"connection: {db.connect_status.name}, commit mode: {db.commit_status.name}, "
                  f"isolation: {db.isolation.name}")
            db.exec_cmd("CREATE TABLE fruit (id serial PRIMARY KEY, name text NOT NULL, "
                        "price numeric(6, 2))")
            db.exec_cmd("INSERT INTO fruit (name, price) VALUES "
                        "('apple', 1.20), ('苹果', 3.50), ('pear', NULL)")
            for cmd, headers in [
                ("show tables;", ["table"]),
                ("\\dt", ["table", "type"]),
                ("describe fruit", ["Field", "Type", "Null", "Default", "Extra"]),
                ("SELECT id, name, price FROM fruit ORDER BY id;", ["id", "name", "price"]),
            ]:
                print(f"\n>>> {cmd}")
                qx_postgresql.print_as_table(db.exec_cmd(cmd), headers)

            # BEGIN and ROLLBACK go to the server as plain statements.
            db.startTransAction()
            db.exec_cmd("DELETE FROM fruit")
            db.rollback()
            print("\nafter a rolled-back DELETE:", db.exec_cmd("SELECT count(*) FROM fruit")[0][0],
                  "rows")
    finally:
        server.stop()


if __name__ == "__main__":
    tour_qxpostgre()
