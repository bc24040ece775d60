// dbstates: the status enums of the connection object.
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
    py::object enum_base = module.attr("enum").attr("Enum");
    // The metaclass is passed explicitly: type(Enum) is what turns the plain integers set below
    // into members.
    qx::ClassBuilder cls(module, name, py::make_tuple(enum_base), qx::builtin("type")(enum_base));
    for (const Member& m : members) cls.set(m.name, py::int_(m.value));
    return cls.build();
}

void body(py::module_& module) {
    // Must come first, as make_enum reads enum back from the module.
    module.attr("enum") = qx::import("enum");
    module.attr("__all__") =
        py::list(py::make_tuple("Sql_Status", "Commit_Status", "Isolation_Status"));
    module.attr("Sql_Status") = make_enum(
        module, "Sql_Status", {{"unconnected", 0}, {"connected", 1}, {"disconnected", 2}});
    // The value's truth is the connection's auto-commit flag.
    module.attr("Commit_Status") =
        make_enum(module, "Commit_Status", {{"auto_commit", 1}, {"manual_commit", 0}});
    module.attr("Isolation_Status") = make_enum(module, "Isolation_Status",
                                                {{"read_uncommitted", 1},
                                                 {"read_committed", 2},
                                                 {"repeatable_read", 3},
                                                 {"serializable", 4}});
}

}  // namespace

QX_MODULE(dbstates, body)
