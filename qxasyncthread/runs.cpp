// qx_asyncThreadPool: the runs. `start` and `map` feed their tasks, whole or
// group by group, to `_execute_tasks`, which gathers one group under a
// semaphore; `single_submit` awaits one coroutine. Each run gets its own
// event loop from asyncio.run.
#include "pool.hpp"

#include <array>
#include <optional>
#include <string>

namespace qxasync {
namespace {

using qx::Call;
using qx::Frame;

py::object checked(PyObject* result) {
    if (result == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

bool truth(py::handle value) {
    int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

// `value > 0`, as the runs compare their settings.
bool positive(py::handle value) {
    return truth(checked(PyObject_RichCompare(value.ptr(), py::int_(0).ptr(), Py_GT)));
}

// `func(*args, **kwargs)` with CPython's checks and messages; `kwargs` may be
// null.
py::object call_unpacked(py::handle func, py::handle args, py::handle kwargs) {
    py::object positional;
    if (PyTuple_Check(args.ptr())) {
        positional = py::reinterpret_borrow<py::object>(args);
    } else {
        if (Py_TYPE(args.ptr())->tp_iter == nullptr && !PySequence_Check(args.ptr())) {
            py::object name = checked(_PyObject_FunctionStr(func.ptr()));
            PyErr_Format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200s",
                         name.ptr(), Py_TYPE(args.ptr())->tp_name);
            throw py::error_already_set();
        }
        positional = checked(PySequence_Tuple(args.ptr()));
    }
    PyObject* keywords = nullptr;
    py::object copied;
    if (kwargs && !(PyDict_Check(kwargs.ptr()) && PyDict_GET_SIZE(kwargs.ptr()) == 0)) {
        if (PyDict_Check(kwargs.ptr())) {
            keywords = kwargs.ptr();
        } else {
            copied = checked(PyDict_New());
            if (PyDict_Update(copied.ptr(), kwargs.ptr()) < 0) {
                if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                    PyErr_Clear();
                    py::object name = checked(_PyObject_FunctionStr(func.ptr()));
                    PyErr_Format(PyExc_TypeError,
                                 "%U argument after ** must be a mapping, not %.200s", name.ptr(),
                                 Py_TYPE(kwargs.ptr())->tp_name);
                }
                throw py::error_already_set();
            }
            keywords = copied.ptr();
        }
    }
    return checked(PyObject_Call(func.ptr(), positional.ptr(), keywords));
}

// `func, args, kwargs = entry`, with Python's unpacking errors.
std::array<py::object, 3> unpack_entry(py::handle entry) {
    std::array<py::object, 3> parts;
    if (PyList_CheckExact(entry.ptr()) || PyTuple_CheckExact(entry.ptr())) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(entry.ptr());
        if (size == 3) {
            PyObject** items = PySequence_Fast_ITEMS(entry.ptr());
            for (size_t i = 0; i < parts.size(); ++i)
                parts[i] = py::reinterpret_borrow<py::object>(items[i]);
            return parts;
        }
    }
    PyObject* it = PyObject_GetIter(entry.ptr());
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(entry.ptr())->tp_iter == nullptr &&
            !PySequence_Check(entry.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(entry.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iterator = py::reinterpret_steal<py::object>(it);
    for (size_t i = 0; i < parts.size(); ++i) {
        PyObject* item = PyIter_Next(it);
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 3, got %zu)", i);
            throw py::error_already_set();
        }
        parts[i] = py::reinterpret_steal<py::object>(item);
    }
    PyObject* extra = PyIter_Next(it);
    if (extra != nullptr) {
        Py_DECREF(extra);
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return parts;
}

// The awaitables of `start`: one call per registered entry, all made before
// any of them runs.
py::list registered_tasks(py::handle pool) {
    py::list tasks;
    for (py::handle entry : pool.attr("_asythreads")) {
        auto [func, args, kwargs] = unpack_entry(entry);
        tasks.append(call_unpacked(func, args, kwargs));
    }
    return tasks;
}

bool list_or_tuple(py::handle value) {
    return PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
}

// The awaitables of `map`: a single list or tuple holds the argument sets;
// otherwise each argument is one set, a bare value standing for a 1-tuple.
py::list mapped_tasks(py::handle func, py::handle args) {
    py::list tasks;
    auto arguments = py::reinterpret_borrow<py::tuple>(args);
    if (arguments.size() == 1 && list_or_tuple(arguments[0])) {
        for (py::handle arg_set : arguments[0]) tasks.append(call_unpacked(func, arg_set, {}));
    } else {
        for (py::handle arg : arguments) {
            if (list_or_tuple(arg))
                tasks.append(call_unpacked(func, arg, {}));
            else
                tasks.append(checked(PyObject_CallOneArg(func.ptr(), arg.ptr())));
        }
    }
    return tasks;
}

// Runs the tasks of a `start` or a `map`: whole, or in groups of the current
// group size with the current pause between them. Each group begins where the
// previous one ended, so a task that changes the settings affects only the
// groups still to come and every task runs exactly once.
Frame run_tasks(Call c) {
    // (pool,) for start; (pool, func, args) for map.
    py::tuple closure = c.closure();
    py::object pool = closure[0];
    bool mapping = closure.size() == 3;
    py::list all_results;
    py::list tasks = mapping ? mapped_tasks(closure[1], closure[2]) : registered_tasks(pool);
    py::object results;
    if (positive(pool.attr("_group_size"))) {
        Py_ssize_t count = static_cast<Py_ssize_t>(tasks.size());
        Py_ssize_t begin = 0;
        while (begin < count) {
            py::object size = pool.attr("_group_size");
            // Grouping switched off during the run: the rest is one group.
            Py_ssize_t width = count - begin;
            if (positive(size)) {
                Py_ssize_t wanted = PyNumber_AsSsize_t(size.ptr(), nullptr);
                if (wanted == -1 && PyErr_Occurred()) throw py::error_already_set();
                if (wanted < width) width = wanted;
            }
            Py_ssize_t end = begin + width;
            py::object group = checked(PyList_GetSlice(tasks.ptr(), begin, end));
            py::object group_results = co_await pool.attr("_execute_tasks")(group);
            all_results.attr("extend")(group_results);
            if (end < count && positive(pool.attr("_group_interval")))
                co_await c.global("asyncio").attr("sleep")(pool.attr("_group_interval"));
            begin = end;
        }
        results = all_results;
    } else {
        results = co_await pool.attr("_execute_tasks")(tasks);
    }
    if (mapping) {
        for (py::handle result : results) {
            int failed = PyObject_IsInstance(result.ptr(), PyExc_Exception);
            if (failed < 0) throw py::error_already_set();
            if (failed)
                qx::raise(c.global("qx_asyerror").ptr(),
                          "Task execution failed: " + qx::str(result));
        }
    }
    co_return results;
}

const qx::FunctionDef startInDef{.name = "_in",
                                 .qualname = "qx_asyncThreadPool.start.<locals>._in",
                                 .params = {},
                                 .cobody = run_tasks,
                                 .flavor = qx::Flavor::coroutine};
const qx::FunctionDef mapInDef{.name = "_in",
                               .qualname = "qx_asyncThreadPool.map.<locals>._in",
                               .params = {},
                               .cobody = run_tasks,
                               .flavor = qx::Flavor::coroutine};

// `start` and `map`: one run of `run_tasks` on a new event loop; a failure of
// the run comes back as qx_asyerror with the failure as its context.
py::object run(Call& c, const qx::FunctionDef& in, py::tuple closure, const char* failure) {
    py::handle pool = c[0];
    if (is_running(c, pool)) refuse_while_running(c);
    pool.attr("_status") = status(c, "running");
    qx::FunctionInit init;
    init.closure = std::move(closure);
    py::object coroutine = qx::make_local_function(c, in, std::move(init))();
    py::object result;
    try {
        result = c.global("asyncio").attr("run")(coroutine);
    } catch (py::error_already_set& e) {
        // Even an interrupt that passes through unwrapped leaves the pool
        // usable again.
        pool.attr("_status") = status(c, "finish");
        if (!qx::matches(e, PyExc_Exception)) throw;
        qx::raise_in_context(c.global("qx_asyerror").ptr(), failure + qx::str(e.value()), e);
    }
    pool.attr("_status") = status(c, "finish");
    return result;
}

// A special method of `obj`, looked up on its type as `async with` does it;
// a plain function is kept unbound and called with `obj` prepended, which
// spares a bound method per call.
struct SpecialMethod {
    py::object callable;
    bool unbound = false;

    explicit operator bool() const { return static_cast<bool>(callable); }

    py::object operator()(py::handle obj, std::initializer_list<py::handle> args = {}) const {
        PyObject* stack[4];
        size_t n = 0;
        if (unbound) stack[n++] = obj.ptr();
        for (py::handle arg : args) stack[n++] = arg.ptr();
        return checked(PyObject_Vectorcall(callable.ptr(), stack, n, nullptr));
    }
};

SpecialMethod special_method(py::handle obj, PyObject* name) {
    SpecialMethod method;
    PyTypeObject* type = Py_TYPE(obj.ptr());
    PyObject* found = _PyType_Lookup(type, name);
    if (found == nullptr) return method;
    if (PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        method.callable = py::reinterpret_borrow<py::object>(found);
        method.unbound = true;
        return method;
    }
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (get == nullptr)
        method.callable = py::reinterpret_borrow<py::object>(found);
    else
        method.callable = checked(get(found, obj.ptr(), reinterpret_cast<PyObject*>(type)));
    return method;
}

// `async with semaphore: return await task`. The permit goes back on every
// way out, a cancellation or close() thrown in at the await included.
Frame sem_task(Call c) {
    static PyObject* const aenter_name = PyUnicode_InternFromString("__aenter__");
    static PyObject* const aexit_name = PyUnicode_InternFromString("__aexit__");
    py::object semaphore = c.closure();
    SpecialMethod aenter = special_method(semaphore, aenter_name);
    SpecialMethod aexit = aenter ? special_method(semaphore, aexit_name) : SpecialMethod();
    if (!aexit) {
        PyErr_Format(PyExc_TypeError,
                     "'%.200s' object does not support the asynchronous context manager protocol",
                     Py_TYPE(semaphore.ptr())->tp_name);
        throw py::error_already_set();
    }
    co_await aenter(semaphore);
    py::object result;
    std::optional<py::error_already_set> failure;
    try {
        result = co_await c.arg(0);
    } catch (py::error_already_set& e) {
        failure.emplace(std::move(e));
    } catch (...) {
        qx::set_python_error_from_current_exception();
        failure.emplace();
    }
    if (failure) {
        py::handle tb = failure->trace() ? py::handle(failure->trace()) : py::handle(Py_None);
        py::object exiting = aexit(semaphore, {failure->type(), failure->value(), tb});
        py::object suppress = co_await exiting;
        if (!truth(suppress)) throw *failure;
        co_return py::none();
    }
    py::object exiting = aexit(semaphore, {Py_None, Py_None, Py_None});
    co_await exiting;
    co_return result;
}

const qx::FunctionDef semTaskDef{.name = "sem_task",
                                 .qualname = "qx_asyncThreadPool._execute_tasks.<locals>.sem_task",
                                 .params = {{"task"}},
                                 .cobody = sem_task,
                                 .flavor = qx::Flavor::coroutine};

Frame single_main(Call c) {
    py::tuple closure = c.closure();
    py::object func = closure[0], args = closure[1], kwargs = closure[2];
    py::object coroutine = !truth(args) && !truth(kwargs) ? func() : call_unpacked(func, args, kwargs);
    co_return co_await coroutine;
}

const qx::FunctionDef singleMainDef{.name = "_main",
                                    .qualname = "qx_asyncThreadPool.single_submit.<locals>._main",
                                    .params = {},
                                    .cobody = single_main,
                                    .flavor = qx::Flavor::coroutine};

}  // namespace

py::object start(Call& c) {
    return run(c, startInDef, py::make_tuple(c[0]), "Error during concurrent execution: ");
}

py::object map(Call& c) {
    return run(c, mapInDef, py::make_tuple(c[0], c[1], c[2]), "Error during map execution: ");
}

Frame execute_tasks(Call c) {
    py::object pool = c.arg(0);
    py::object asyncio = c.global("asyncio");
    py::object max_workers = pool.attr("max_workers");
    py::object tasks = c.arg(1);
    if (!max_workers.is_none()) {
        py::object semaphore = asyncio.attr("Semaphore")(max_workers);
        py::list inner = checked(PySequence_List(tasks.ptr()));
        // No permit would ever be given: fail instead of waiting forever.
        if (inner.size() > 0 && max_workers.equal(py::int_(0)))
            qx::raise(PyExc_ValueError, "max_workers must be a positive integer or None");
        qx::FunctionInit init;
        init.closure = semaphore;
        py::object wrap = qx::make_local_function(c, semTaskDef, std::move(init));
        py::list wrapped(inner.size());
        for (size_t i = 0; i < inner.size(); ++i) wrapped[i] = wrap(inner[i]);
        tasks = wrapped;
    }
    py::tuple items = checked(PySequence_Tuple(tasks.ptr()));
    py::dict options;
    options["return_exceptions"] = true;
    py::object gathered = checked(PyObject_Call(asyncio.attr("gather").ptr(), items.ptr(), options.ptr()));
    co_return co_await gathered;
}

py::object single_submit(Call& c) {
    qx::FunctionInit init;
    init.closure = py::make_tuple(c[1], c[2], c[3]);
    py::object main = qx::make_local_function(c, singleMainDef, std::move(init));
    return c.global("asyncio").attr("run")(main());
}

}  // namespace qxasync
