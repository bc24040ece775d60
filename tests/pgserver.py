"""A throw-away PostgreSQL server on 127.0.0.1, for the tests and the tour.

`start()` makes a cluster in a temporary directory with Debian's PostgreSQL
binaries (`pg_config --bindir`), runs it as the `postgres` user when we are
root, and gives it a superuser whose random password is checked with
scram-sha-256. `Server.stop()` shuts it down and removes the directory.
`Server.log_file` is its log, where `Server.statement_log()` has it write
every statement for a while.

`from_environment()` names an existing server instead: QX_PG_DSN holds a
libpq connection string ("host=... port=... user=... password=...") of a
role that may create databases.
"""

import atexit
import contextlib
import os
import pwd
import secrets
import shutil
import socket
import subprocess
import tempfile
import time

ENVIRONMENT = "QX_PG_DSN"
SUPERUSER = "postgres"


class Server:
    def __init__(self, host, port, user, password, stop=None, log_file=None):
        self.host = host
        self.port = port
        self.user = user
        self.password = password
        self.log_file = log_file   # None for a server of QX_PG_DSN: its log is not ours
        self._stop = stop

    def connect(self, dbname="postgres", **kwargs):
        import psycopg2

        return psycopg2.connect(host=self.host, port=self.port, user=self.user,
                                password=self.password, dbname=dbname, **kwargs)

    @contextlib.contextmanager
    def statement_log(self):
        """Has the server log every statement (log_statement = 'all') while
        the block runs; yields a function answering what its log gained."""
        start = os.path.getsize(self.log_file)

        def gained():
            with open(self.log_file, "rb") as log:
                log.seek(start)
                return log.read().decode("utf-8", "replace")

        self._set_log_statement("all")
        try:
            yield gained
        finally:
            self._set_log_statement("none")

    def _set_log_statement(self, value):
        connection = self.connect()
        try:
            connection.autocommit = True
            with connection.cursor() as cursor:
                cursor.execute("ALTER SYSTEM SET log_statement = %s", (value,))
                cursor.execute("SELECT pg_reload_conf()")
            # The reload is only signalled: once a new session has the value,
            # every session has been told and applies it from its next statement.
            deadline = time.monotonic() + 10
            while _rows_once(self.connect(), "SELECT current_setting('log_statement')") != [(value,)]:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"the server did not take log_statement = {value}")
                time.sleep(0.02)
        finally:
            connection.close()

    def stop(self):
        stop, self._stop = self._stop, None
        if stop is not None:
            stop()


def _rows_once(connection, query):
    """The rows of one query on a connection of its own, closed afterwards."""
    try:
        with connection.cursor() as cursor:
            cursor.execute(query)
            return cursor.fetchall()
    finally:
        connection.close()


def from_environment():
    dsn = os.environ.get(ENVIRONMENT)
    if not dsn:
        return None
    from psycopg2.extensions import parse_dsn

    params = parse_dsn(dsn)
    return Server(params.get("host", "127.0.0.1"), int(params.get("port", 5432)),
                  params.get("user", "postgres"), params.get("password"))


def _environment():
    """Ours less LD_PRELOAD: the server's programs hang under a sanitizer
    runtime preloaded for the tests."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def _bindir():
    return subprocess.run(["pg_config", "--bindir"], check=True, capture_output=True,
                          text=True, env=_environment()).stdout.strip()


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start():
    bindir = _bindir()
    as_postgres = os.geteuid() == 0
    # The server refuses to run as root; its files then belong to postgres.
    run_as = {"user": "postgres", "group": pwd.getpwnam("postgres").pw_gid} if as_postgres else {}

    def run(*args):
        result = subprocess.run(args, capture_output=True, text=True, env=_environment(),
                                **run_as)
        if result.returncode != 0:
            raise RuntimeError(f"{args[0]} failed:\n{result.stdout}{result.stderr}")

    base = tempfile.mkdtemp(prefix="qx-pg-")
    data = os.path.join(base, "data")
    log_file = os.path.join(base, "server.log")
    password = secrets.token_urlsafe(18)
    pwfile = os.path.join(base, "pwfile")
    fd = os.open(pwfile, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(password + "\n")
    if as_postgres:
        entry = pwd.getpwnam("postgres")
        for path in (base, pwfile):
            os.chown(path, entry.pw_uid, entry.pw_gid)
    try:
        run(os.path.join(bindir, "initdb"), "-D", data, "-U", SUPERUSER, "--pwfile", pwfile,
            "--auth", "scram-sha-256", "-E", "UTF8", "--locale", "C.UTF-8", "--no-sync")
        os.unlink(pwfile)
        for attempt in range(5):
            port = _free_port()
            # Speed over durability: the cluster lives for one run.
            options = (f"-c listen_addresses=127.0.0.1 -c port={port} "
                       f"-c unix_socket_directories={base} -c fsync=off "
                       "-c synchronous_commit=off -c full_page_writes=off")
            try:
                run(os.path.join(bindir, "pg_ctl"), "-D", data, "-o", options,
                    "-l", log_file, "-w", "-t", "60", "start")
                break
            except RuntimeError:
                if attempt == 4:
                    raise
    except BaseException:
        shutil.rmtree(base, ignore_errors=True)
        raise

    def stop():
        try:
            run(os.path.join(bindir, "pg_ctl"), "-D", data, "-m", "fast", "-w", "stop")
        finally:
            shutil.rmtree(base, ignore_errors=True)

    server = Server("127.0.0.1", port, SUPERUSER, password, stop, log_file)
    # A run cut short still takes its server down.
    atexit.register(server.stop)
    return server
