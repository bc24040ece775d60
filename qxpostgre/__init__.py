# The connection object lives in the submodule qxpostgre.qxpostgre; its status
# enums in qxpostgre.dbstates.
