"""A plain-Python rendition of the connection object's hot paths, the peer of
the native qx_postgresql in bench_overhead.py: borrowing from and returning
to the class pool (under one lock, as the native pool does), the plain-SQL
path of exec_cmd and exec_language, step for step."""
import threading

import psycopg2
from qxpostgre.dbstates import Commit_Status

_pool_lock = threading.RLock()


class PlainConnection:
    _connection_pool = None
    debug = False

    def __init__(self, host=None, port=None, user=None, password=None, charset="utf8",
                 debug=False, use_pool=False):
        self.host = host
        self.port = port if port else 5432
        self.user = user
        self.password = password
        self.charset = charset
        self.connection = None
        self.debug = debug
        self.use_pool = use_pool
        self._using_pool_connection = False
        self._current_db = None

    def connect_server(self, commit_status=Commit_Status.auto_commit):
        try:
            borrowed = None
            if self.use_pool:
                with _pool_lock:
                    pool = self._connection_pool
                    if pool is not None:
                        borrowed = pool.getconn()
            if borrowed is not None:
                self.connection = borrowed
                self._using_pool_connection = True
                if self.debug:
                    print("从连接池获取数据库连接")
            else:
                kwargs = {"host": self.host, "port": self.port, "user": self.user,
                          "password": self.password, "client_encoding": self.charset,
                          "connect_timeout": 10}
                if self._current_db:
                    kwargs["dbname"] = self._current_db
                self.connection = psycopg2.connect(**kwargs)
                self._using_pool_connection = False
                if self.debug:
                    print("创建新的直接数据库连接")
            self.connection.autocommit = bool(commit_status.value)
        except psycopg2.Error as e:
            if self.debug:
                print(f"PostgreSQL数据库连接失败: {e}")
            raise

    def _safe_disconnect(self):
        try:
            connection = self.connection
            if connection is not None and not connection.closed:
                try:
                    returned = False
                    if self._using_pool_connection:
                        with _pool_lock:
                            pool = self._connection_pool
                            if pool is not None:
                                pool.putconn(connection)
                                returned = True
                    if returned:
                        if self.debug:
                            print("连接已归还到连接池")
                    else:
                        connection.close()
                        if self.debug:
                            print("直接连接已关闭")
                except Exception as e:
                    if self.debug:
                        print(f"关闭连接时发生错误: {e}")
                finally:
                    self.connection = None
                    self._using_pool_connection = False
        except Exception as e:
            if self.debug:
                print(f"断开连接时发生错误: {e}")

    def disconnect_server(self):
        self._safe_disconnect()

    def exec_cmd(self, cmd):
        cursor = None
        try:
            cmd = cmd.strip()
            if cmd.endswith(";"):
                cmd = cmd[:-1].strip()
            if cmd.startswith("\\"):
                return self._handle_psql_meta_command(cmd)
            cmd_lower = cmd.lower()
            if cmd_lower.startswith("use "):
                raise NotImplementedError("not rendered: the database switch")
            if cmd_lower.startswith("describe ") or cmd_lower.startswith("desc "):
                raise NotImplementedError("not rendered: the column listing")
            if cmd_lower.startswith("show "):
                return self._handle_mysql_show_command(cmd)
            cursor = self.connection.cursor()
            cursor.execute(cmd)
            try:
                result = cursor.fetchall()
                return result if result else None
            except psycopg2.ProgrammingError:
                return None
        except Exception as e:
            if self.debug:
                print("执行数据库命令发生错误:", e)
            raise
        finally:
            if cursor is not None:
                cursor.close()

    def exec_language(self, sql_language, params=None, fetch=None):
        if sql_language is None:
            print("sql_language = null")
            return []
        lg = sql_language.replace("None", "NULL")
        cursor = None
        try:
            cursor = self.connection.cursor()
            if params is not None:
                cursor.execute(lg, params)
            else:
                cursor.execute(lg)
            if fetch is None:
                fetch = lg.strip().lower().startswith(("select", "with", "returning"))
            if fetch:
                return cursor.fetchall()
            self.connection.commit()
            return []
        except psycopg2.Error:
            if self.debug:
                print(f"执行sql语句发生数据库错误: {lg}")
            raise
        finally:
            if cursor is not None:
                cursor.close()
