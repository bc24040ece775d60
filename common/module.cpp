// Multi-phase module definitions with a per-module state.
#include "internal.hpp"

namespace qx {
namespace {

// The per-module memory holds just one pointer to a heap-allocated state. CPython zeroes that
// memory, so the pointer reads as null until exec_module stores the state, and the callbacks below
// check for that.
ModuleState*& state_slot(PyObject* module) {
    return *static_cast<ModuleState**>(PyModule_GetState(module));
}

int module_traverse(PyObject* module, visitproc visit, void* arg) {
    ModuleState* s = state_slot(module);
    if (s == nullptr) return 0;
    Py_VISIT(s->function_type);
    Py_VISIT(s->generator_type);
    Py_VISIT(s->coroutine_type);
    Py_VISIT(s->coroutine_wrapper_type);
    return s->traverse(visit, arg);
}

int module_clear(PyObject* module) {
    ModuleState* s = state_slot(module);
    if (s == nullptr) return 0;
    // Py_CLEAR nulls each field as it releases it, so module_free can run this again after a
    // garbage collection already has.
    Py_CLEAR(s->function_type);
    Py_CLEAR(s->generator_type);
    Py_CLEAR(s->coroutine_type);
    Py_CLEAR(s->coroutine_wrapper_type);
    s->clear();
    return 0;
}

void module_free(void* module) {
    PyObject* m = static_cast<PyObject*>(module);
    // The fields are raw pointers that the state's destructor does not release, so their
    // references go before the delete.
    module_clear(m);
    ModuleState*& s = state_slot(m);
    delete s;
    s = nullptr;
}

// Returns a new reference for the state to own. The type in turn holds its module, a cycle the
// collector can break only through module_traverse and module_clear.
PyObject* new_type(PyObject* module, PyType_Spec* spec) {
    PyObject* type = PyType_FromModuleAndSpec(module, spec, nullptr);
    if (type == nullptr) throw py::error_already_set();
    return type;
}

}  // namespace

int exec_module(PyObject* m, ModuleBody body, StateFactory make_state) noexcept {
    return guarded<int>(-1, [&] {
        ModuleState*& slot = state_slot(m);
        slot = make_state != nullptr ? make_state() : new ModuleState();
        slot->function_type = new_type(m, detail::function_type_spec());
        slot->generator_type = new_type(m, detail::generator_type_spec());
        slot->coroutine_type = new_type(m, detail::coroutine_type_spec());
        slot->coroutine_wrapper_type = new_type(m, detail::coroutine_wrapper_type_spec());
        detail::watch_exit();
        py::module_ module = py::reinterpret_borrow<py::module_>(m);
        // What an imported Python module holds before its body runs.
        if (!py::hasattr(module, "__cached__")) module.attr("__cached__") = py::none();
        module.attr("__builtins__") = py::reinterpret_borrow<py::dict>(PyEval_GetBuiltins());
        body(module);
        return 0;
    });
}

ModuleState& state_of(PyObject* module) {
    ModuleState* s = state_slot(module);
    if (s == nullptr) raise(PyExc_SystemError, "module state is not initialised");
    return *s;
}

PyObject* define_module(PyModuleDef* def, PyModuleDef_Slot* slots, std::string& storage,
                        const char* name, int (*exec)(PyObject*)) {
    const char* full = interpreter::package_context();
    storage = full != nullptr ? full : name;
    name = storage.c_str();
    slots[0] = {Py_mod_exec, reinterpret_cast<void*>(exec)};
    slots[1] = {0, nullptr};
    *def = PyModuleDef{PyModuleDef_HEAD_INIT, name, nullptr, sizeof(ModuleState*), nullptr,
                       slots, module_traverse, module_clear, module_free};
    return PyModuleDef_Init(def);
}

}  // namespace qx
