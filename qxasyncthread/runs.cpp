// qx_asyncThreadPool: the runs. `start` and `map` feed their tasks, whole or
// group by group, to `_execute_tasks`, which gathers one group under a
// semaphore; `single_submit` awaits one coroutine. Each run gets its own
// event loop from asyncio.run.
//
// The coroutine bodies own nothing in C++ locals across an await: what they
// must keep goes into the call's slots, where the garbage collector sees it.
#include "pool.hpp"
#include "qx/interpreter.hpp"

namespace qxasync {
namespace {

using qx::Args;
using qx::Frame;

// `value > 0`, as the runs compare their settings.
bool positive(py::handle value) { return qx::condition(value, py::int_(0), Py_GT); }

py::handle item(py::handle tuple, Py_ssize_t index) { return PyTuple_GET_ITEM(tuple.ptr(), index); }

// The awaitables of `start`: one call per registered entry, all made before
// any of them runs.
py::list registered_tasks(py::handle pool) {
    py::list tasks;
    for (py::handle entry : qx::attr<"_asythreads">(pool)) {
        auto [func, args, kwargs] = qx::unpack<3>(entry);
        tasks.append(qx::call_unpacked(func, args, kwargs));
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
        for (py::handle arg_set : arguments[0]) tasks.append(qx::call_unpacked(func, arg_set));
    } else {
        for (py::handle arg : arguments) {
            if (list_or_tuple(arg))
                tasks.append(qx::call_unpacked(func, arg));
            else
                tasks.append(qx::call(func, {arg}));
        }
    }
    return tasks;
}

// How many of the `left` tasks still to run the next group takes, from the
// group size as it is now.
Py_ssize_t group_width(py::handle pool, Py_ssize_t left) {
    py::object size = qx::attr<"_group_size">(pool);
    // Grouping switched off during the run: the rest is one group.
    if (!positive(size)) return left;
    Py_ssize_t wanted = PyNumber_AsSsize_t(size.ptr(), nullptr);
    if (wanted == -1 && PyErr_Occurred()) throw py::error_already_set();
    return wanted < left ? wanted : left;
}

// pool._execute_tasks(group)
py::object execute(py::handle pool, py::handle group) {
    return qx::call_attr<"_execute_tasks">(pool, {group});
}

// pool._execute_tasks(tasks[begin:end])
py::object execute_slice(py::handle pool, py::handle tasks, Py_ssize_t begin, Py_ssize_t end) {
    return execute(pool, qx::take(PyList_GetSlice(tasks.ptr(), begin, end)));
}

// asyncio.sleep(pool._group_interval)
py::object pause(const qx::Call& c, py::handle pool) {
    return qx::call_attr<"sleep">(c.global("asyncio"_name), {qx::attr<"_group_interval">(pool)});
}

constexpr qx::Def in_def{"async def _in()"};

// Runs the tasks of a `start` or a `map`: whole, or in groups of the current
// group size with the current pause between them. Each group begins where the
// previous one ended, so a task that changes the settings affects only the
// groups still to come and every task runs exactly once.
Frame run_tasks(Args<in_def> a) {
    // (pool,) for start; (pool, func, args) for map.
    py::handle closure = a.closure();
    py::handle pool = item(closure, 0);
    bool mapping = PyTuple_GET_SIZE(closure.ptr()) == 3;
    py::object& tasks =
        a.keep(mapping ? mapped_tasks(item(closure, 1), item(closure, 2)) : registered_tasks(pool));
    py::object& results = a.keep();
    if (positive(qx::attr<"_group_size">(pool))) {
        results = py::list();
        Py_ssize_t count = PyList_GET_SIZE(tasks.ptr());
        for (Py_ssize_t begin = 0; begin < count;) {
            Py_ssize_t end = begin + group_width(pool, count - begin);
            {
                py::object group_results = co_await execute_slice(pool, tasks, begin, end);
                qx::call_attr<"extend">(results, {group_results});
            }
            if (end < count && positive(qx::attr<"_group_interval">(pool)))
                co_await pause(a.call(), pool);
            begin = end;
        }
    } else {
        results = co_await execute(pool, tasks);
    }
    if (mapping) {
        for (py::handle result : results)
            if (qx::is_instance(result, PyExc_Exception))
                qx::raise(a.global("qx_asyerror"_name).ptr(),
                          "Task execution failed: " + qx::str(result));
    }
    co_return results;
}

// `start` and `map`: one run of `_in` on a new event loop; a failure of the
// run comes back as qx_asyerror with the failure as its context.
template <const qx::Def& D>
py::object run(Args<D> a, py::object closure, const char* failure) {
    const qx::Call& c = a.call();
    py::handle pool = a["self"];
    if (is_running(c, pool)) refuse_while_running(c);
    qx::set_attr<"_status">(pool, status(c, "running"_name));
    py::object in = qx::local_function<run_tasks>(a, {.closure = std::move(closure)});
    py::object coroutine = qx::call(in);
    py::object result;
    try {
        result = qx::call_attr<"run">(c.global("asyncio"_name), {coroutine});
    } catch (py::error_already_set& e) {
        // Even an interrupt that passes through unwrapped leaves the pool
        // usable again.
        qx::set_attr<"_status">(pool, status(c, "finish"_name));
        if (!qx::matches(e, PyExc_Exception)) throw;
        qx::raise_in_context(c.global("qx_asyerror"_name).ptr(), failure + qx::str(e.value()), e);
    }
    qx::set_attr<"_status">(pool, status(c, "finish"_name));
    return result;
}

// A special method of `obj`, looked up on its type as `async with` does it;
// a plain function is kept unbound and called with `obj` prepended, which
// spares a bound method per call.
struct SpecialMethod {
    py::handle callable;
    bool unbound = false;

    explicit operator bool() const { return static_cast<bool>(callable); }

    py::object operator()(py::handle obj, std::initializer_list<py::handle> args = {}) const {
        PyObject* stack[4];
        size_t n = 0;
        if (unbound) stack[n++] = obj.ptr();
        for (py::handle arg : args) stack[n++] = arg.ptr();
        return qx::take(PyObject_Vectorcall(callable.ptr(), stack, n, nullptr));
    }
};

// `owner` keeps the callable for as long as it is needed.
SpecialMethod special_method(py::handle obj, py::handle name, py::object& owner) {
    SpecialMethod method;
    PyTypeObject* type = Py_TYPE(obj.ptr());
    // Held: its __get__ below may take it off the class.
    py::object found = qx::interpreter::type_lookup(type, name.ptr());
    if (!found) return method;
    if (PyType_HasFeature(Py_TYPE(found.ptr()), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        owner = std::move(found);
        method.unbound = true;
    } else if (descrgetfunc get = Py_TYPE(found.ptr())->tp_descr_get; get == nullptr) {
        owner = std::move(found);
    } else {
        // Held while its __get__ runs whatever it runs.
        py::object held = py::reinterpret_borrow<py::object>(found);
        owner = qx::take(get(held.ptr(), obj.ptr(), reinterpret_cast<PyObject*>(type)));
    }
    method.callable = owner;
    return method;
}

// semaphore.__aexit__(type, value, traceback) for the exception `failure`,
// or with three Nones when it is null.
py::object exit_call(const SpecialMethod& aexit, py::handle semaphore, py::handle failure) {
    if (!failure) return aexit(semaphore, {Py_None, Py_None, Py_None});
    py::object traceback = qx::attr<"__traceback__">(failure);
    return aexit(semaphore, {py::type::handle_of(failure), failure, traceback});
}

constexpr qx::Def sem_task_def{"async def sem_task(task)"};

// `async with semaphore: return await task`. The permit goes back on every
// way out, a cancellation or close() thrown in at the await included.
Frame sem_task(Args<sem_task_def> a) {
    py::handle semaphore = a.closure();
    // Both are looked up before __aenter__ runs, as `async with` does.
    SpecialMethod aenter = special_method(semaphore, "__aenter__"_name, a.keep());
    SpecialMethod aexit =
        aenter ? special_method(semaphore, "__aexit__"_name, a.keep()) : SpecialMethod();
    if (!aexit) {
        PyErr_Format(PyExc_TypeError,
                     "'%.200s' object does not support the asynchronous context manager protocol",
                     Py_TYPE(semaphore.ptr())->tp_name);
        throw py::error_already_set();
    }
    co_await aenter(semaphore);
    py::object& result = a.keep();
    py::object& failure = a.keep();  // what the awaited task raised
    try {
        result = co_await a["task"];
    } catch (py::error_already_set& e) {
        failure = qx::caught(e);
    } catch (std::exception&) {
        qx::set_python_error_from_current_exception();
        failure = qx::caught(py::error_already_set());
    }
    if (failure) {
        py::object suppress = co_await exit_call(aexit, semaphore, failure);
        if (!qx::truth(suppress)) qx::raise_again(failure);
        co_return py::none();
    }
    co_await exit_call(aexit, semaphore, {});
    co_return result;
}

// func(*args, **kwargs) of a single submission, or func() when it has none.
py::object submitted_call(py::handle closure) {
    py::handle func = item(closure, 0), args = item(closure, 1), kwargs = item(closure, 2);
    return !qx::truth(args) && !qx::truth(kwargs) ? qx::call(func)
                                                  : qx::call_unpacked(func, args, kwargs);
}

constexpr qx::Def main_def{"async def _main()"};

Frame single_main(Args<main_def> a) { co_return co_await submitted_call(a.closure()); }

// asyncio.gather(*tasks, return_exceptions=True), each task under a
// semaphore of max_workers permits unless that is None.
py::object gather(Args<execute_tasks_def> a) {
    py::handle pool = a["self"];
    py::object asyncio = a.global("asyncio"_name);
    py::object max_workers = qx::attr<"max_workers">(pool);
    py::object tasks = py::reinterpret_borrow<py::object>(a["tasks"]);
    if (!max_workers.is_none()) {
        py::object semaphore = qx::call_attr<"Semaphore">(asyncio, {max_workers});
        py::list inner = qx::take(PySequence_List(tasks.ptr()));
        // No permit would ever be given: fail instead of waiting forever.
        if (inner.size() > 0 && qx::equal(max_workers, py::int_(0)))
            qx::raise(PyExc_ValueError, "max_workers must be a positive integer or None");
        py::object wrap = qx::local_function<sem_task>(a, {.closure = semaphore});
        py::list wrapped;
        for (py::handle task : inner) wrapped.append(qx::call(wrap, {task}));
        tasks = wrapped;
    }
    py::tuple items = qx::take(PySequence_Tuple(tasks.ptr()));
    py::dict options;
    options["return_exceptions"] = true;
    return qx::take(PyObject_Call(qx::attr<"gather">(asyncio).ptr(), items.ptr(), options.ptr()));
}

}  // namespace

py::object start(Args<start_def> a) {
    return run(a, py::make_tuple(a["self"]), "Error during concurrent execution: ");
}

py::object map(Args<map_def> a) {
    return run(a, py::make_tuple(a["self"], a["func"], a["args"]), "Error during map execution: ");
}

Frame execute_tasks(Args<execute_tasks_def> a) { co_return co_await gather(a); }

py::object single_submit(Args<single_submit_def> a) {
    py::object main = qx::local_function<single_main>(
        a, {.closure = py::make_tuple(a["func"], a["args"], a["kwargs"])});
    return qx::call_attr<"run">(a.global("asyncio"_name), {qx::call(main)});
}

}  // namespace qxasync
