"""Role administration: a read-only account is created, the accounts are
listed with their privileges as a text table, and the account is removed."""
import os
import secrets
import sys

# The same throw-away server the tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))


def tour_accounts(db):
    """Runs the section on `db`, a connected qx_postgresql."""
    print("\n-- accounts --")
    if not db.current_db:
        db.current_db = "postgres"   # the read-only profile needs a database
    name = "tour_reader"
    # Generated, and never printed.
    password = secrets.token_urlsafe(16)
    print(f"read-only account {name} on {db.current_db}:",
          "created" if db.createOnlyReadAccount(name, password) else "not created")

    def listing():
        return [(user, superuser, flags["can_login"], ", ".join(flags["privileges"]))
                for user, superuser, flags in db.showAllAccountWithPermission()]

    db.print_as_table(listing(), ["account", "superuser", "login", "privileges"])
    removed = db.deleteAccountAnyWay(name)
    print(f"account {name}:", "removed" if removed else "not removed")
    print("accounts now:", ", ".join(row[0] for row in listing()))


if __name__ == "__main__":
    import pgserver
    from qxpostgre.qxpostgre import qx_postgresql

    server = pgserver.start()
    try:
        with qx_postgresql(server.host, server.port, server.user, server.password) as db:
            db.connect_server()
            tour_accounts(db)
    finally:
        server.stop()
