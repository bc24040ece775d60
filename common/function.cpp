// The native function type: a callable that carries everything a Python
// function carries, binds its arguments the way CPython binds them, and is a
// method descriptor.
#include "internal.hpp"

#include <structmember.h>

#include <cstring>
#include <iterator>
#include <new>

namespace qx {
namespace detail {
namespace {

FunctionObject* as_function(PyObject* self) {
    return reinterpret_cast<FunctionObject*>(self);
}

// Parameter names in the order of a code object's locals: positional,
// keyword-only, then *args and **kwargs.
std::vector<std::string_view> local_names(const FunctionDef& def) {
    // Each pass over the parameters collects one kind, so parameters of the same kind keep their
    // declared order. For f(a, *args, b, **kw) the result is a, b, args, kw, although args was
    // declared before b.
    std::vector<std::string_view> names;
    for (ParamKind kind : {ParamKind::positional_or_keyword, ParamKind::keyword_only,
                           ParamKind::var_positional, ParamKind::var_keyword})
        for (const Param& p : def.params)
            if (p.kind == kind) names.push_back(p.name);
    return names;
}

// Reads the parameter counts, the star flags and the qualified name from the function object, so
// new_function must fill those in before it calls this. The result is a new reference that the
// caller owns.
PyObject* make_code(const FunctionObject* f, PyObject* filename) {
    const FunctionDef& def = *f->def;
    const char* file = filename != nullptr ? PyUnicode_AsUTF8(filename) : nullptr;
    // Reached when there is no filename, when it is not a string, or when it cannot be encoded.
    // The error from the failed conversion is cleared, since a placeholder name is good enough
    // here.
    if (file == nullptr) {
        PyErr_Clear();
        file = "<native>";
    }
    std::string name(def.name);
    // A code object cannot be changed once made, so an empty one is created first and its replace
    // method then builds the copy that carries the signature.
    py::object code = take(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, name.c_str(), 0)));
    std::vector<std::string_view> names = local_names(def);
    py::tuple varnames(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        varnames[i] = py::str(names[i].data(), names[i].size());
    // The star parameters are not part of co_argcount or co_kwonlyargcount. These flags are what
    // tells a reader of the code object that the names after the counted ones are *args and
    // **kwargs.
    int flags = CO_OPTIMIZED | CO_NEWLOCALS;
    if (f->has_varargs) flags |= CO_VARARGS;
    if (f->has_varkw) flags |= CO_VARKEYWORDS;
    if (def.flavor == Flavor::generator) flags |= CO_GENERATOR;
    if (def.flavor == Flavor::coroutine) flags |= CO_COROUTINE;
    // co_nlocals has to agree with the length of co_varnames. For f(a, *args, b, **kw) the counts
    // are co_argcount 1, co_kwonlyargcount 1 and co_nlocals 4.
    py::object replaced = code.attr("replace")(
        py::arg("co_argcount") = f->argcount, py::arg("co_posonlyargcount") = 0,
        py::arg("co_kwonlyargcount") = f->kwonlycount,
        py::arg("co_nlocals") = static_cast<Py_ssize_t>(names.size()),
        py::arg("co_varnames") = varnames, py::arg("co_flags") = flags,
        py::arg("co_name") = py::str(name),
        py::arg("co_qualname") = py::reinterpret_borrow<py::object>(f->qualname));
    return replaced.release().ptr();
}

// ---- argument binding, with CPython's messages

void format_missing(const FunctionObject* f, const char* kind, std::vector<PyObject*>& names) {
    py::object text;
    // Both callers in bind check that the list is not empty, so the last branch sees three names
    // or more.
    size_t n = names.size();
    auto repr = [](PyObject* o) { return py::reinterpret_steal<py::object>(PyObject_Repr(o)); };
    if (n == 1) {
        text = repr(names[0]);
    } else if (n == 2) {
        text = py::str("{} and {}").format(repr(names[0]), repr(names[1]));
    } else {
        // All names but the last two are joined with commas, and the last two are appended with
        // "and". For a, b, c the head holds only 'a', which gives 'a', 'b', and 'c'. Writing the
        // test as i + 2 < n avoids subtracting from an unsigned size.
        py::list head;
        for (size_t i = 0; i + 2 < n; ++i) head.append(repr(names[i]));
        text = py::str(", ").attr("join")(head) +
               py::str(", {}, and {}").format(repr(names[n - 2]), repr(names[n - 1]));
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U", f->qualname,
                 static_cast<Py_ssize_t>(n), kind, n == 1 ? "" : "s", text.ptr());
}

void too_many_positional(const FunctionObject* f, Py_ssize_t given, PyObject** locals) {
    // Counts the keyword-only arguments already stored in locals, so the keywords must have been
    // bound before this is called.
    Py_ssize_t kwonly_given = 0;
    for (Py_ssize_t i = f->argcount; i < f->argcount + f->kwonlycount; ++i)
        if (locals[i] != nullptr) ++kwonly_given;
    Py_ssize_t defcount = f->defaults == Py_None ? 0 : PyTuple_GET_SIZE(f->defaults);
    bool plural;
    py::object sig;
    // With defaults the accepted count is a range. For f(a, b=1) called with three values the text
    // reads "f() takes from 1 to 2 positional arguments but 3 were given".
    if (defcount) {
        plural = true;
        sig = py::reinterpret_steal<py::object>(
            PyUnicode_FromFormat("from %zd to %zd", f->argcount - defcount, f->argcount));
    } else {
        plural = f->argcount != 1;
        sig = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%zd", f->argcount));
    }
    py::object kwonly_sig;
    if (kwonly_given)
        kwonly_sig = py::reinterpret_steal<py::object>(PyUnicode_FromFormat(
            " positional argument%s (and %zd keyword-only argument%s)", given != 1 ? "s" : "",
            kwonly_given, kwonly_given != 1 ? "s" : ""));
    else
        kwonly_sig = py::str("");
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                 f->qualname, sig.ptr(), plural ? "s" : "", given, kwonly_sig.ptr(),
                 given == 1 && !kwonly_given ? "was" : "were");
}

// The code object lists its locals in the order of local_names, so an index into bind's locals is
// also the index of the parameter's name here. Callers use the result as a borrowed reference.
PyObject* local_name(const FunctionObject* f, Py_ssize_t i) {
    return interpreter::code_local_name(f->code, i);
}

// A few values on the stack, more on the heap: binding the arguments of a
// call allocates nothing for the usual number of parameters.
template <class T>
class SmallArray {
public:
    // The few elements are cleared one by one: as a memset (rep stos) the
    // clearing would cost more than the call it serves. The buffer beyond
    // them is never read, so it stays uninitialised.
    // cppcheck-suppress uninitMemberVar
    [[gnu::optimize("no-tree-loop-distribute-patterns")]] explicit SmallArray(size_t size)
        : size_(size) {
        // Up to 16 elements live in the inline buffer and a 17th moves all of them to the vector.
        // Both branches value-initialise the elements, so pointers start null, which bind reads as
        // "not bound yet".
        if (size > inline_size) {
            heap_.resize(size);
            data_ = heap_.data();
        } else {
            data_ = reinterpret_cast<T*>(inline_);
            for (size_t i = 0; i < size; ++i) new (data_ + i) T();
        }
    }
    ~SmallArray() {
        // Elements built by placement new in the inline buffer need their destructors run by hand.
        // Those on the heap are destroyed by the vector, so destroying them here too would release
        // references twice.
        if (size_ <= inline_size)
            for (size_t i = size_; i > 0; --i) data_[i - 1].~T();
    }
    // For small sizes data_ points into the object itself, so a member-wise copy would point into
    // the buffer of the original.
    SmallArray(const SmallArray&) = delete;
    SmallArray& operator=(const SmallArray&) = delete;

    T* data() { return data_; }
    T& operator[](size_t i) { return data_[i]; }
    size_t size() const { return size_; }

private:
    static constexpr size_t inline_size = 16;
    alignas(T) unsigned char inline_[inline_size * sizeof(T)];
    std::vector<T> heap_;
    T* data_;
    size_t size_;
};

// The usual call: positional arguments only, to a function that takes
// nothing but positional-or-keyword parameters, the rest from its defaults.
// Where the defaults start, or -1 for a call of any other shape.
Py_ssize_t usual_shape(const FunctionObject* f, Py_ssize_t nargs, PyObject* kwnames) {
    // For f(a, b=1, c=2) the defaults start at 1: a call with one to three values returns 1, and a
    // call with none returns -1. Without defaults the start equals argcount, so every parameter
    // must be given.
    if (kwnames != nullptr || f->kwonlycount != 0 || f->has_varargs || f->has_varkw ||
        nargs > f->argcount)
        return -1;
    const Py_ssize_t defcount = f->defaults == Py_None ? 0 : PyTuple_GET_SIZE(f->defaults);
    // Can be negative when __defaults__ was set to a tuple longer than the parameter list. The
    // callers test for >= 0, so such a call takes the general path in bind.
    const Py_ssize_t first_default = f->argcount - defcount;
    return nargs >= first_default ? first_default : -1;
}

// Binds a vectorcall's arguments into `out`, one for each parameter in
// declaration order. Returns false with a TypeError set.
bool bind(FunctionObject* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          py::object* out) {
    const Py_ssize_t argcount = f->argcount;
    // Indexes below total are the named parameters. If there is *args it sits at index total, and
    // **kwargs takes the last slot.
    const Py_ssize_t total = argcount + f->kwonlycount;
    // The short path only takes references and runs no Python comparison, so it can read the
    // defaults tuple in place. Default i of the parameters is item i - first_default of the tuple.
    if (const Py_ssize_t first_default = usual_shape(f, nargs, kwnames); first_default >= 0) {
        for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = py::reinterpret_borrow<py::object>(args[i]);
        for (Py_ssize_t i = nargs; i < argcount; ++i)
            out[i] = py::reinterpret_borrow<py::object>(
                PyTuple_GET_ITEM(f->defaults, i - first_default));
        return true;
    }
    // Locals in code-object order: positional, keyword-only, *args, **kwargs.
    // They point at the caller's arguments, or at values held here: the
    // comparisons below (a keyword's, a __kwdefaults__ key's __eq__) run
    // Python code that may replace __defaults__ or __kwdefaults__, and as in
    // a def, what was bound before stays bound.
    SmallArray<PyObject*> locals(total + f->has_varargs + f->has_varkw);
    // Owns the default values under the same index as locals, while locals itself holds plain
    // pointers. Values passed by the caller need no entry, as the caller keeps them alive during
    // the call.
    SmallArray<py::object> held(total);
    py::object rest;  // *args, which locals point at

    py::object kwdict;
    if (f->has_varkw) kwdict = py::dict();

    Py_ssize_t n = nargs < argcount ? nargs : argcount;
    for (Py_ssize_t i = 0; i < n; ++i) locals[i] = args[i];
    if (f->has_varargs) {
        // Collects the surplus positional values, or none at all, in which case *args is an empty
        // tuple. For f(a, *args) called with three values n is 1, and args[1] goes to item 0.
        // PyTuple_SET_ITEM steals a reference, hence the new one taken for each item.
        rest = take(PyTuple_New(nargs - n));
        for (Py_ssize_t i = n; i < nargs; ++i)
            PyTuple_SET_ITEM(rest.ptr(), i - n, Py_NewRef(args[i]));
        locals[total] = rest.ptr();
    }

    Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        // In the vectorcall convention the keyword values follow the positional ones in the same
        // array, in the order of kwnames.
        PyObject* value = args[nargs + k];
        if (!PyUnicode_Check(keyword)) {
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
            return false;
        }
        // Compares by identity first, which is cheap and finds interned names. Only when that
        // fails does a second search compare by equality, which catches equal strings that are
        // distinct objects. That comparison can raise, so a negative result ends the binding.
        Py_ssize_t j = 0;
        for (; j < total; ++j)
            if (local_name(f, j) == keyword) break;
        if (j == total) {
            for (j = 0; j < total; ++j) {
                int eq = PyObject_RichCompareBool(keyword, local_name(f, j), Py_EQ);
                if (eq < 0) return false;
                if (eq) break;
            }
        }
        // No parameter has this name: it goes into the **kwargs dict if there is one, and is an
        // error otherwise.
        if (j == total) {
            if (!f->has_varkw) {
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                             f->qualname, keyword);
                return false;
            }
            if (PyDict_SetItem(kwdict.ptr(), keyword, value) < 0) return false;
            continue;
        }
        // A slot already filled means the parameter was given twice, as in f(1, a=2) for f(a).
        // Defaults are filled in later, so they cannot trigger this.
        if (locals[j] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                         f->qualname, keyword);
            return false;
        }
        locals[j] = value;
    }

    // Checked only after the keywords are bound, because the message also counts the keyword-only
    // arguments given. As a result a bad keyword is reported ahead of surplus positional values.
    if (nargs > argcount && !f->has_varargs) {
        too_many_positional(f, nargs, locals.data());
        return false;
    }

    if (nargs < argcount) {
        // The defaults are read after the keyword loop, so a tuple installed by a comparison in
        // that loop is the one used. Here m is the index of the first parameter that has a
        // default, and it is negative if there are more defaults than parameters.
        Py_ssize_t defcount = f->defaults == Py_None ? 0 : PyTuple_GET_SIZE(f->defaults);
        Py_ssize_t m = argcount - defcount;
        std::vector<PyObject*> missing;
        // Gathers every unfilled parameter without a default before failing, so that one message
        // names them all.
        for (Py_ssize_t i = nargs; i < m; ++i)
            if (locals[i] == nullptr) missing.push_back(local_name(f, i));
        if (!missing.empty()) {
            format_missing(f, "positional", missing);
            return false;
        }
        // Starts at the first default whose parameter was not given by position. For f(a, b=1,
        // c=2) called as f(7, c=5), n and m are both 1, so i starts at 0: b takes item 0, while c
        // is skipped because its keyword filled it. Starting at n - m also keeps m + i from going
        // below zero when m is negative.
        for (Py_ssize_t i = n > m ? n - m : 0; i < defcount; ++i)
            if (locals[m + i] == nullptr) {
                held[m + i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(f->defaults, i));
                locals[m + i] = held[m + i].ptr();
            }
    }

    if (f->kwonlycount > 0) {
        std::vector<PyObject*> missing;
        for (Py_ssize_t i = argcount; i < total; ++i) {
            if (locals[i] != nullptr) continue;
            if (f->kwdefaults != Py_None) {
                // Held while it is searched: a key's __eq__ may replace it.
                py::object kwdefaults = py::reinterpret_borrow<py::object>(f->kwdefaults);
                PyObject* value = PyDict_GetItemWithError(kwdefaults.ptr(), local_name(f, i));
                if (value != nullptr) {
                    // The dict lookup returns a borrowed reference, so the value is held before
                    // the next lookup can run code that changes the dict.
                    held[i] = py::reinterpret_borrow<py::object>(value);
                    locals[i] = value;
                    continue;
                }
                // A null value without an error means that the key is absent, which makes the
                // parameter missing. With an error set the lookup itself failed, and that error is
                // passed on.
                if (PyErr_Occurred()) return false;
            }
            missing.push_back(local_name(f, i));
        }
        if (!missing.empty()) {
            format_missing(f, "keyword-only", missing);
            return false;
        }
    }
    if (f->has_varkw) locals[locals.size() - 1] = kwdict.ptr();

    // Declaration order: positional, *args, keyword-only, **kwargs.
    Py_ssize_t positional = 0, keyword_only = argcount;
    // Every slot read here is filled, since unfilled named parameters have already led to an
    // error. For f(a, *args, b) locals holds a, b, args and the output becomes a, args, b, the
    // order in which the body receives its arguments.
    for (const Param& p : f->def->params) {
        PyObject* value = nullptr;
        switch (p.kind) {
            case ParamKind::positional_or_keyword: value = locals[positional++]; break;
            case ParamKind::keyword_only: value = locals[keyword_only++]; break;
            case ParamKind::var_positional: value = locals[total]; break;
            case ParamKind::var_keyword: value = locals[locals.size() - 1]; break;
        }
        *out++ = py::reinterpret_borrow<py::object>(value);
    }
    return true;
}

// A plain function called in the usual shape, its arguments left borrowed
// from the caller and its defaults from the tuple, which is held since the
// body may replace __defaults__. Null with `taken` false for any other call.
constexpr Py_ssize_t max_usual_params = 8;

PyObject* call_usual(FunctionObject* f, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, bool& taken) {
    const Py_ssize_t argcount = f->argcount;
    const Py_ssize_t first_default = usual_shape(f, nargs, kwnames);
    // The limit on parameters comes from the fixed stack array below. A function with nine or more
    // goes through bind, even when its call has the usual shape.
    taken = first_default >= 0 && argcount <= max_usual_params;
    if (!taken) return nullptr;
    // With every argument given there is nothing to fill in, so the body works directly on the
    // caller's array.
    if (nargs == argcount) {
        Call call(self, args, static_cast<size_t>(nargs));
        return f->def->body(call).release().ptr();
    }
    // Declared before the call object, so the tuple is released only after the call that borrows
    // its items is gone.
    py::object defaults = py::reinterpret_borrow<py::object>(f->defaults);
    PyObject* stack[max_usual_params];
    for (Py_ssize_t i = 0; i < nargs; ++i) stack[i] = args[i];
    for (Py_ssize_t i = nargs; i < argcount; ++i)
        stack[i] = PyTuple_GET_ITEM(defaults.ptr(), i - first_default);
    Call call(self, stack, static_cast<size_t>(argcount));
    return f->def->body(call).release().ptr();
}

// Not noexcept, for the forced unwinding that guarded lets through.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
    FunctionObject* f = as_function(self);
    PyObject* result = guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The raw count can carry the flag bit for a spare slot in front of the arguments, and the
        // macro strips it.
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        if (f->def->flavor == Flavor::plain) {
            bool taken;
            PyObject* answer = call_usual(f, self, args, nargs, kwnames, taken);
            if (taken) return answer;
        }
        // Declared ahead of the call object that refers to this storage, so the arguments outlive
        // it.
        SmallArray<py::object> bound(f->def->params.size());
        if (!bind(f, args, nargs, kwnames, bound.data())) return nullptr;
        // A generator or coroutine runs after this call has returned, so its arguments are moved
        // out of the stack array into a vector handed to the frame object. Binding has already
        // happened by then, so a wrong argument raises at the call itself and not at the first
        // resumption.
        if (f->def->flavor != Flavor::plain)
            return new_frame_object(
                self,
                std::vector<py::object>(std::make_move_iterator(bound.data()),
                                        std::make_move_iterator(bound.data() + bound.size())));
        Call call(self, bound.data(), bound.size());
        return f->def->body(call).release().ptr();
    });
    // All null results pass through here, including a failed bind, so the traceback entry is added
    // in one place and after the bound arguments have been released.
    if (result == nullptr) add_traceback_entry(self);
    return result;
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) noexcept {
    // Access through a class passes no instance and yields the function itself. None as the
    // instance is treated the same way and does not produce a bound method.
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    // Instances of a heap type own a reference to their type, so the collector must be told about
    // it. A new owned field has to be added here and in function_clear or function_dealloc.
    // Py_VISIT skips null fields, so a cleared function can be visited too.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->module);
    Py_VISIT(f->globals);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module_name);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->closure);
    Py_VISIT(f->code);
    Py_VISIT(f->dict);
    return 0;
}

int function_clear(PyObject* self) {
    // The name, qualified name and code object are left in place for function_dealloc. A function
    // whose cycle is being broken can still be reached by running code, and its repr and error
    // messages format qualname with %U, which needs a string.
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->module);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->module_name);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->closure);
    Py_CLEAR(f->dict);
    return 0;
}

void function_dealloc(PyObject* self) {
    FunctionObject* f = as_function(self);
    // The order matters. The type is read before the memory is freed and its reference dropped
    // last. Untracking comes first so that the collector does not meet a half-cleared object, and
    // weak references are cleared while the fields are still intact.
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (f->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->code);
    type->tp_free(self);
    Py_DECREF(type);
}

// ---- attributes

template <PyObject* FunctionObject::*Field>
PyObject* get_field(PyObject* self, void*) {
    // A null field reads as None, because a getter that returns null must have set an error.
    PyObject* value = as_function(self)->*Field;
    return Py_NewRef(value != nullptr ? value : Py_None);
}

int set_text(PyObject* self, PyObject* value, PyObject* FunctionObject::*field, const char* what) {
    // A null value means the attribute is being deleted, which is refused like any non-string.
    // This keeps both name fields usable with the %U format.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    // Py_XSETREF stores the new value before it releases the old one, so a finalizer run by the
    // release already sees the new value.
    Py_XSETREF(as_function(self)->*field, Py_NewRef(value));
    return 0;
}

int set_name(PyObject* self, PyObject* value, void*) {
    return set_text(self, value, &FunctionObject::name, "__name__");
}
int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text(self, value, &FunctionObject::qualname, "__qualname__");
}

int set_defaults(PyObject* self, PyObject* value, void*) {
    // Deleting the attribute stores None, not null, because binding recognises the absence of
    // defaults by comparing with None.
    if (value == nullptr) value = Py_None;
    if (value != Py_None && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(as_function(self)->defaults, Py_NewRef(value));
    return 0;
}

int set_kwdefaults(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) value = Py_None;
    if (value != Py_None && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    // The dict is stored without copying, so later changes to it affect the calls that follow.
    Py_XSETREF(as_function(self)->kwdefaults, Py_NewRef(value));
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    // The dict is created on first access and stored, so that repeated reads return the same
    // object and additions to it are kept. If creation fails the field stays null and the next
    // read tries again.
    if (f->annotations == nullptr || f->annotations == Py_None) {
        Py_XSETREF(f->annotations, PyDict_New());
        if (f->annotations == nullptr) return nullptr;
    }
    return Py_NewRef(f->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    // Deleting or assigning None stores None, which get_annotations replaces with a new empty dict
    // on the next read.
    if (value == nullptr) value = Py_None;
    if (value != Py_None && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_function(self)->annotations, Py_NewRef(value));
    return 0;
}

// Fields that need a type check or a computed value go through functions. __code__ has no setter,
// so assigning to it raises AttributeError.
PyGetSetDef function_getset[] = {
    {"__name__", get_field<&FunctionObject::name>, set_name, nullptr, nullptr},
    {"__qualname__", get_field<&FunctionObject::qualname>, set_qualname, nullptr, nullptr},
    {"__defaults__", get_field<&FunctionObject::defaults>, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_field<&FunctionObject::kwdefaults>, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__code__", get_field<&FunctionObject::code>, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// T_OBJECT reads a null field as None. The three offset entries are read when the type is created:
// they tell the interpreter where the vectorcall pointer, instance dict and weak reference list
// lie in the object. The vectorcall flag in the spec depends on the first of them.
PyMemberDef function_members[] = {
    {"__module__", T_OBJECT, offsetof(FunctionObject, module_name), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
    {"__globals__", T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakreflist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// tp_call is PyVectorcall_Call, which forwards to the object's own vectorcall pointer, so both
// calling conventions end in function_vectorcall.
PyType_Slot function_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_descr_get)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_getset, function_getset},
    {Py_tp_members, function_members},
    {0, nullptr},
};

// The method descriptor flag lets the interpreter call a method with the instance as an extra
// first argument, without building a bound method. That works only while function_descr_get binds
// in the same way. Instantiation from Python is disabled because an object without its def could
// not be called.
PyType_Spec function_spec = {
    "qx_toolkit.function",
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    function_slots,
};

py::object new_function(PyObject* type, PyObject* module, const FunctionDef& def,
                        FunctionInit& init, py::handle qualname) {
    auto* f = PyObject_GC_New(FunctionObject, reinterpret_cast<PyTypeObject*>(type));
    if (f == nullptr) throw py::error_already_set();
    // Zero every field after the header before anything can fail.
    std::memset(reinterpret_cast<char*>(f) + sizeof(PyObject), 0,
                sizeof(FunctionObject) - sizeof(PyObject));
    // Ownership is taken at once, so an exception further down runs function_dealloc on a partly
    // filled object. That works because the fields not yet set are null.
    py::object result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
    f->vectorcall = function_vectorcall;
    // Only the address is kept, so the definition must outlive every function made from it.
    f->def = &def;
    f->module = Py_NewRef(module);
    f->globals = Py_NewRef(PyModule_GetDict(module));
    f->name = py::str(def.name.data(), def.name.size()).release().ptr();
    f->qualname = Py_NewRef(qualname.ptr());
    PyObject* module_name = PyDict_GetItemWithError(f->globals, name<"__name__">().ptr());
    if (module_name == nullptr && PyErr_Occurred()) throw py::error_already_set();
    f->module_name = Py_NewRef(module_name != nullptr ? module_name : Py_None);
    // The values are moved out of init, which is therefore used up by this call.
    f->doc = init.doc.release().ptr();
    f->defaults = init.defaults.release().ptr();
    f->kwdefaults = init.kwdefaults.release().ptr();
    f->annotations = init.annotations.is_none() ? PyDict_New() : init.annotations.release().ptr();
    f->closure = init.closure.release().ptr();
    // The counts start from the zeroed memory. They decide how bind and usual_shape read a call,
    // and make_code copies them into the code object.
    for (const Param& p : def.params) {
        switch (p.kind) {
            case ParamKind::positional_or_keyword: ++f->argcount; break;
            case ParamKind::keyword_only: ++f->kwonlycount; break;
            case ParamKind::var_positional: f->has_varargs = true; break;
            case ParamKind::var_keyword: f->has_varkw = true; break;
        }
    }
    // Held: making the code object may run a finalizer that replaces it.
    py::object file = py::reinterpret_borrow<py::object>(
        PyDict_GetItemWithError(f->globals, name<"__file__">().ptr()));
    if (!file && PyErr_Occurred()) throw py::error_already_set();
    f->code = make_code(f, file.ptr());
    // Tracked only when complete, so a collection triggered during the set-up does not traverse
    // the unfinished object.
    PyObject_GC_Track(f);
    return result;
}

}  // namespace

PyType_Spec* function_type_spec() { return &function_spec; }

void add_traceback_entry(PyObject* function) {
    // Without a pending error there is no traceback to extend, so the call does nothing.
    if (!PyErr_Occurred()) return;
    FunctionObject* f = as_function(function);
    const char* filename = nullptr;
    const char* qualname = nullptr;
    // Both strings held: the search of the globals and the entry's making
    // can run Python code (a key's __eq__, a finalizer) that replaces them.
    py::object file, own_qualname;
    {
        // The lookups run with the error put aside, so that none of them can
        // replace it; the entry is only decoration, left out when they fail.
        ErrorScope pending;
        py::object globals = py::reinterpret_borrow<py::object>(f->globals);
        // The globals are null once function_clear has run on this function. The entry is then
        // left out.
        if (globals)
            file = py::reinterpret_borrow<py::object>(
                PyDict_GetItemWithError(globals.ptr(), name<"__file__">().ptr()));
        own_qualname = py::reinterpret_borrow<py::object>(f->qualname);
        if (file && PyUnicode_Check(file.ptr())) filename = PyUnicode_AsUTF8(file.ptr());
        if (filename != nullptr) qualname = PyUnicode_AsUTF8(own_qualname.ptr());
        // Drops any error from the lookups above before the scope ends and the original error
        // comes back.
        PyErr_Clear();
    }
    // Done outside the scope, because the entry has to be attached to the original error, which
    // must be pending again.
    if (filename != nullptr && qualname != nullptr)
        interpreter::add_traceback_entry(qualname, filename, 0);
}

// The qualified name of a function defined in the body of `enclosing`.
py::str local_qualname(PyObject* enclosing, std::string_view name) {
    // Inside a function whose qualified name is "outer", the name "inner" becomes
    // "outer.<locals>.inner". The current value is read, so a changed __qualname__ shows up in
    // functions made afterwards.
    return py::str(
        py::reinterpret_borrow<py::str>(as_function(enclosing)->qualname).cast<std::string>() +
        ".<locals>." + std::string(name));
}

py::str own_qualname(const FunctionDef& def) { return py::str(def.name.data(), def.name.size()); }

py::object evaluate(std::string_view expression, py::handle globals, py::handle locals) {
    // Copied because a string_view need not end in a null character, which Py_CompileString
    // requires. The eval mode accepts a single expression and no statements.
    std::string text(expression);
    py::object code = take(Py_CompileString(text.c_str(), "<declaration>", Py_eval_input));
    return take(PyEval_EvalCode(code.ptr(), globals.ptr(), locals.ptr()));
}

// What the `def` statement of a declaration evaluates, in its order:
// defaults, keyword-only defaults, then annotations.
FunctionInit evaluate_declaration(const Def& d, py::handle globals, py::handle locals) {
    // For f(a: int, b=1, *, c=2) this yields defaults (1,), keyword-only defaults {'c': 2} and
    // annotations {'a': int}. Binding matches the tuple to the last positional parameters, so in a
    // declaration the ones with a default must come after those without.
    py::list defaults;
    py::dict kwdefaults, annotations;
    for (size_t i = 0; i < d.count; ++i) {
        const DefParam& p = d.params[i];
        if (p.value.empty()) continue;
        // Evaluated once for each function made, not for each call, so a mutable default is shared
        // by all calls of that function, as with a Python def.
        py::object value = evaluate(p.value, globals, locals);
        if (p.kind == ParamKind::keyword_only)
            kwdefaults[py::str(p.name.data(), p.name.size())] = value;
        else
            defaults.append(value);
    }
    for (size_t i = 0; i < d.count; ++i) {
        const DefParam& p = d.params[i];
        if (!p.annotation.empty())
            annotations[py::str(p.name.data(), p.name.size())] =
                evaluate(p.annotation, globals, locals);
    }
    if (!d.returns.empty()) annotations[name<"return">()] = evaluate(d.returns, globals, locals);
    FunctionInit init;
    if (!defaults.empty()) init.defaults = py::tuple(defaults);
    if (!kwdefaults.empty()) init.kwdefaults = kwdefaults;
    init.annotations = annotations;
    if (d.doc != nullptr) init.doc = py::str(d.doc);
    return init;
}

const FunctionDef* new_declared(const Def& d, Body plain, CoBody frame) {
    std::vector<Param> params;
    for (size_t i = 0; i < d.count; ++i) params.push_back({d.params[i].name, d.params[i].kind});
    // A plain body decides the flavor by itself. is_async is consulted only when there is none.
    Flavor flavor = plain != nullptr ? Flavor::plain
                    : d.is_async     ? Flavor::coroutine
                                     : Flavor::generator;
    // Lives as long as the program, as the functions made from it may.
    return new FunctionDef{d.name, std::move(params), plain, frame, flavor, &d};
}

namespace {
py::object make_declared_of_type(PyObject* type, PyObject* module, const FunctionDef& def,
                                 Extras extras, py::handle qualname, py::handle locals) {
    py::handle globals = PyModule_GetDict(module);
    // The definition must come from new_declared or otherwise have its declaration set, since it
    // is dereferenced here. Without separate locals the globals serve as both, as they do for code
    // at module level.
    FunctionInit init = evaluate_declaration(*def.declared, globals, locals ? locals : globals);
    // Applied after the evaluation, so a docstring passed by the caller replaces the declared one.
    if (extras.doc) init.doc = std::move(extras.doc);
    if (extras.closure) init.closure = std::move(extras.closure);
    return new_function(type, module, def, init, qualname);
}
}  // namespace

py::object make_declared(py::handle module, const FunctionDef& def, Extras extras,
                         py::handle qualname, py::handle locals) {
    // Holds the qualified name until the function has taken its own reference. Without one given,
    // the plain name is used, as for a function at module level.
    py::object own = qualname ? py::reinterpret_borrow<py::object>(qualname) : own_qualname(def);
    return make_declared_of_type(state_of(module.ptr()).function_type, module.ptr(), def,
                                 std::move(extras), own, locals);
}

py::object make_declared_local(const Call& enclosing, const FunctionDef& def, Extras extras) {
    // The new function takes its type and module from the enclosing one, so no module state is
    // looked up. The locals handle passed below is empty, so default and annotation expressions
    // see the module's globals and builtins but not the enclosing body's variables.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(enclosing.function().ptr()));
    return make_declared_of_type(type, enclosing.module(), def, std::move(extras),
                                 local_qualname(enclosing.function().ptr(), def.name), {});
}

}  // namespace detail

py::dict Call::globals() const {
    return py::reinterpret_borrow<py::dict>(detail::as_function(function_)->globals);
}

// The pointer is borrowed from the function, so a caller that keeps it longer must take its own
// reference.
PyObject* Call::module() const { return detail::as_function(function_)->module; }

py::object Call::closure() const {
    return py::reinterpret_borrow<py::object>(detail::as_function(function_)->closure);
}

py::object Call::global(py::handle name) const {
    PyObject* globals = detail::as_function(function_)->globals;
    // The function holds its globals; the builtins are held while searched.
    PyObject* value = PyDict_GetItemWithError(globals, name.ptr());
    // Falls back to the builtins only when the name is absent, not when the lookup raised. A name
    // such as len is normally missing from the globals and found here. Nothing is cached, so
    // rebinding a global is seen by the next lookup.
    if (value == nullptr && !PyErr_Occurred()) {
        py::object builtins = py::reinterpret_borrow<py::object>(PyEval_GetBuiltins());
        value = PyDict_GetItemWithError(builtins.ptr(), name.ptr());
    }
    if (value == nullptr) {
        // An error raised by either lookup is passed on as it is. NameError is set only when both
        // simply found nothing.
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(value);
}

py::object Call::global(const char* name) const { return global(py::str(name)); }

int Call::traverse(visitproc visit, void* arg) const {
    // Py_VISIT returns from this function as soon as the visitor gives a non-zero result, so the
    // remaining values are then skipped.
    for (PyObject* value : bound()) Py_VISIT(value);
    for (const py::object& value : kept_) Py_VISIT(value.ptr());
    return 0;
}

void Call::clear() {
    // Moved out first: the references dropped here may run code that looks
    // at the call again.
    std::vector<py::object> args = std::move(owned_);
    std::forward_list<py::object> kept = std::move(kept_);
    // A moved-from container is valid but its content is unspecified, so both are emptied
    // explicitly. The pointer and size are reset as well before the two local containers are
    // destroyed at the end, so code run by those releases finds a call without arguments.
    owned_.clear();
    args_ = nullptr;
    size_ = 0;
    kept_.clear();
}

}  // namespace qx
