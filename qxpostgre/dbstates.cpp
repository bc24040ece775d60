// dbstates: the status enums of the connection object.
#include "qx/attributes.hpp"
#include "qx/toolkit.hpp"

namespace {

// Builds three Python enums at module load from pairs of name and integer. The body imports enum,
// then make_enum creates each class on top of Enum and the module publishes it under its own name.
// The integers are the members' values, so Commit_Status(1) gives auto_commit.
struct Member {
    const char* name;
    int value;
};

py::object make_enum(py::module_& module, const char* name, std::initializer_list<Member> members) {
    py::object enum_base = qx::attr<"Enum">(qx::attr<"enum">(module));
    qx::ClassBuilder cls(module, name, py::make_tuple(enum_base), qx::builtin("type")(enum_base));
    for (const Member& m : members) cls.set(m.name, py::int_(m.value));
    return cls.build();
}

void body(py::module_& module) {
    qx::set_attr<"enum">(module, qx::import("enum"));
    qx::set_attr<"__all__">(
        module, py::list(py::make_tuple("Sql_Status", "Commit_Status", "Isolation_Status")));
    qx::set_attr<"Sql_Status">(
        module, make_enum(module, "Sql_Status",
                          {{"unconnected", 0}, {"connected", 1}, {"disconnected", 2}}));
    // The value's truth is the connection's auto-commit flag.
    qx::set_attr<"Commit_Status">(
        module, make_enum(module, "Commit_Status", {{"auto_commit", 1}, {"manual_commit", 0}}));
    qx::set_attr<"Isolation_Status">(module, make_enum(module, "Isolation_Status",
                                                       {{"read_uncommitted", 1},
                                                        {"read_committed", 2},
                                                        {"repeatable_read", 3},
                                                        {"serializable", 4}}));
}

}  // namespace

QX_MODULE(dbstates, body)
