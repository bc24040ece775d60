import enum

__all__ = ["Sql_Status", "Commit_Status", "Isolation_Status"]

class Sql_Status(enum.Enum):
    unconnected = 0
    connected = 1
    disconnected = 2

class Commit_Status(enum.Enum):
    auto_commit = 1
    manual_commit = 0

class Isolation_Status(enum.Enum):
    read_uncommitted = 1
    read_committed = 2
    repeatable_read = 3
    serializable = 4
