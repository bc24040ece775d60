// qxcontainer: in-place removal of repeated list elements.
//
// Sameness is list membership: identity or ==, first occurrence kept. The
// plain rule compares every element with all those kept so far. Here most
// elements are found through a dict instead, keyed by an image: a hashable
// object that equals another element's image exactly when list membership
// would call the two elements the same. Plain values (exact int, float, bool,
// str, bytes, None) are their own images; exact tuples, lists, dicts, sets and
// frozensets built of them get images made of their members' images.
//
// Every other element ("scanned") is compared one by one, in the order the
// plain scan would compare it, so results, side effects and exceptions are the
// same. Once Python code may have run (a scanned element's comparison, or a
// Python iterator), a list, dict or set kept earlier may have changed since its
// image was taken: from then on mutable containers are scanned too.
#include "qx/attributes.hpp"
#include "qx/toolkit.hpp"

#include <algorithm>
#include <vector>

namespace {

// Deeper nesting takes the ordered scan, whose comparisons guard against
// runaway recursion; imaging it here could exhaust the C stack.
constexpr int max_depth = 16;
// Members visited for one element's image; past it the element is scanned.
// Bounds the work on elements that share sub-containers many times over.
constexpr Py_ssize_t max_visits = Py_ssize_t{1} << 16;

// Images of lists and dicts are tuples led by a type object, which no plain
// value equals: a list's image never equals a tuple's.
PyObject* const list_tag = reinterpret_cast<PyObject*>(&PyList_Type);
PyObject* const dict_tag = reinterpret_cast<PyObject*>(&PyDict_Type);
PyObject* const dict_by_items_tag = reinterpret_cast<PyObject*>(&PyDictItems_Type);

py::object borrow(py::handle o) { return py::reinterpret_borrow<py::object>(o); }

// An image holds plain values and other images only, so it can be in no
// cycle: kept out of the collector, building images triggers no collections
// that walk everything made so far.
py::object untracked(py::object image) {
    PyObject_GC_UnTrack(image.ptr());
    return image;
}

class Imager {
public:
    // `mutable_containers`: whether lists, dicts and sets get images. Bytes get
    // none under -b, where comparing them with str warns.
    explicit Imager(bool mutable_containers)
        : mutable_containers_(mutable_containers), bytes_plain_(Py_BytesWarningFlag == 0) {}

    void forbid_mutable_containers() { mutable_containers_ = false; }

    // Exact int, float, bool, str, bytes and None: their own images.
    bool is_plain_scalar(PyObject* o) const {
        PyTypeObject* type = Py_TYPE(o);
        return type == &PyLong_Type || type == &PyUnicode_Type || type == &PyFloat_Type ||
               type == &PyBool_Type || o == Py_None || (type == &PyBytes_Type && bytes_plain_);
    }

    // The image of `o`, or a null object when it has none.
    py::object operator()(py::handle o) {
        visits_left_ = max_visits;
        entries_.clear();  // what an exception left behind
        return image(o, 0);
    }

private:
    py::object image(py::handle o, int depth) {
        if (--visits_left_ < 0) return {};
        if (is_plain_scalar(o.ptr())) return borrow(o);
        if (depth == max_depth) return {};
        PyTypeObject* type = Py_TYPE(o.ptr());
        if (type == &PyTuple_Type) return tuple_image(o, depth);
        if (type == &PyFrozenSet_Type)
            return members_are_own_images(o, depth) ? borrow(o) : py::object();
        if (!mutable_containers_) return {};
        if (type == &PyList_Type) return list_image(o, depth);
        if (type == &PyDict_Type) return dict_image(o, depth);
        if (type == &PySet_Type)
            return members_are_own_images(o, depth) ? untracked(qx::take(PyFrozenSet_New(o.ptr())))
                                                     : py::object();
        return {};
    }

    // Set members and dict keys are hashable, so their image is either
    // themselves or missing.
    bool is_own_image(PyObject* o, int depth) {
        if (is_plain_scalar(o)) return --visits_left_ >= 0;
        return image(o, depth).ptr() == o;
    }

    // A tuple's image is the tuple of its members' images, untagged: a tuple
    // holding a set equals one holding the same frozenset. Plain members make
    // it its own image.
    py::object tuple_image(py::handle o, int depth) {
        const Py_ssize_t n = PyTuple_GET_SIZE(o.ptr());
        py::object images;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* member = PyTuple_GET_ITEM(o.ptr(), i);
            py::object member_image = image(member, depth + 1);
            if (!member_image) return {};
            if (!images) {
                if (member_image.ptr() == member) continue;
                images = qx::take(PyTuple_New(n));
                for (Py_ssize_t j = 0; j < i; ++j)
                    PyTuple_SET_ITEM(images.ptr(), j,
                                     borrow(PyTuple_GET_ITEM(o.ptr(), j)).release().ptr());
            }
            PyTuple_SET_ITEM(images.ptr(), i, member_image.release().ptr());
        }
        return images ? untracked(std::move(images)) : borrow(o);
    }

    // Imaging runs no Python code of its own, and the collector is paused
    // meanwhile. Should a collection run anyway, its finalizers could change
    // what is being imaged: members are held while they are imaged, and a
    // list that changed size has no image.
    py::object list_image(py::handle o, int depth) {
        const Py_ssize_t n = PyList_GET_SIZE(o.ptr());
        py::object tagged = qx::take(PyTuple_New(n + 1));
        PyTuple_SET_ITEM(tagged.ptr(), 0, borrow(list_tag).release().ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (PyList_GET_SIZE(o.ptr()) != n) return {};
            py::object member = borrow(PyList_GET_ITEM(o.ptr(), i));
            py::object member_image = image(member, depth + 1);
            if (!member_image) return {};
            PyTuple_SET_ITEM(tagged.ptr(), i + 1, member_image.release().ptr());
        }
        if (PyList_GET_SIZE(o.ptr()) != n) return {};
        return untracked(std::move(tagged));
    }

    bool members_are_own_images(py::handle set, int depth) {
        Py_ssize_t pos = 0;
        PyObject* member;
        Py_hash_t hash;
        while (_PySet_NextEntry(set.ptr(), &pos, &member, &hash))
            if (!is_own_image(borrow(member).ptr(), depth + 1)) return false;
        return true;
    }

    struct Entry {
        Py_hash_t hash;
        py::object key;
        py::object value_image;
    };

    // Equal dicts have equal keys, and so equal key hashes: ordered by key
    // hash, their items line up in one flat tuple. When two keys share a hash
    // the order is open, and a frozenset of (key, value image) pairs serves.
    py::object dict_image(py::handle o, int depth) {
        // entries_ is a stack: a nested dict's entries go on top and are gone
        // again when it is done.
        const size_t base = entries_.size();
        struct Pop {
            std::vector<Entry>& entries;
            size_t base;
            ~Pop() { entries.resize(base); }
        } pop{entries_, base};
        Py_ssize_t pos = 0;
        const Py_ssize_t size = PyDict_GET_SIZE(o.ptr());
        PyObject *borrowed_key, *borrowed_value;
        while (PyDict_Next(o.ptr(), &pos, &borrowed_key, &borrowed_value)) {
            py::object key = borrow(borrowed_key);
            if (!is_own_image(key.ptr(), depth + 1)) return {};
            py::object value_image = image(borrow(borrowed_value), depth + 1);
            if (!value_image) return {};
            Py_hash_t hash = PyUnicode_CheckExact(key.ptr())
                                 ? reinterpret_cast<PyASCIIObject*>(key.ptr())->hash
                                 : -1;  // a str keeps its hash once computed
            if (hash == -1 && (hash = PyObject_Hash(key.ptr())) == -1)
                throw py::error_already_set();
            entries_.push_back({hash, std::move(key), std::move(value_image)});
        }
        if (PyDict_GET_SIZE(o.ptr()) != size || entries_.size() - base != static_cast<size_t>(size))
            return {};
        const auto first = entries_.begin() + static_cast<std::ptrdiff_t>(base);
        const auto by_hash = [](const Entry& a, const Entry& b) { return a.hash < b.hash; };
        if (!std::is_sorted(first, entries_.end(), by_hash))
            std::sort(first, entries_.end(), by_hash);
        const bool hashes_distinct =
            std::adjacent_find(first, entries_.end(), [](const Entry& a, const Entry& b) {
                return a.hash == b.hash;
            }) == entries_.end();
        const auto n = static_cast<Py_ssize_t>(entries_.size() - base);
        if (!hashes_distinct) {
            py::list pairs(n);
            for (Py_ssize_t i = 0; i < n; ++i)
                PyList_SET_ITEM(
                    pairs.ptr(), i,
                    qx::take(PyTuple_Pack(2, first[i].key.ptr(), first[i].value_image.ptr()))
                        .release().ptr());
            py::object members = untracked(qx::take(PyFrozenSet_New(pairs.ptr())));
            return untracked(qx::take(PyTuple_Pack(2, dict_by_items_tag, members.ptr())));
        }
        py::object tagged = qx::take(PyTuple_New(2 * n + 1));
        PyTuple_SET_ITEM(tagged.ptr(), 0, borrow(dict_tag).release().ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            Entry& e = first[i];
            PyTuple_SET_ITEM(tagged.ptr(), 2 * i + 1, e.key.release().ptr());
            PyTuple_SET_ITEM(tagged.ptr(), 2 * i + 2, e.value_image.release().ptr());
        }
        return untracked(std::move(tagged));
    }

    bool mutable_containers_;
    bool bytes_plain_;
    Py_ssize_t visits_left_ = 0;
    std::vector<Entry> entries_;
};

// While no Python code can run, the collector waits: images are many small
// allocations, and a collection among them would walk everything made so far
// and could run a finalizer that changes an element being imaged.
class CollectorPause {
public:
    explicit CollectorPause(bool pause) : paused_(pause && PyGC_Disable() != 0) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() { resume(); }

    void resume() {
        if (paused_) PyGC_Enable();
        paused_ = false;
    }

private:
    bool paused_;  // the collector was enabled and is paused now
};

class FirstOccurrences {
public:
    // `pure`: no Python code runs between one element and the next.
    explicit FirstOccurrences(bool pure) : pure_(pure), pause_(pure), imager_(pure) {}

    // Before the caller runs Python code again.
    void scan_done() { pause_.resume(); }

    // The common case, kept tight: a plain scalar while nothing scanned was
    // kept. No Python code runs and nothing is allocated for the collector,
    // so the caller need not hold the item.
    bool offer_lone_scalar(py::handle item) {
        if (!scanned_.empty() || !imager_.is_plain_scalar(item.ptr())) return false;
        offer_to_images(item, item);
        return true;
    }

    // Offers the next element; keeps it when it is not a repeat.
    void offer(py::handle item) {
        if (imager_.is_plain_scalar(item.ptr())) {
            offer_imaged(item, item);  // its own image
            return;
        }
        py::object image = imager_(item);
        if (image)
            offer_imaged(item, image);
        else
            offer_scanned(item);
    }

    py::list& kept() { return kept_; }

private:
    void keep(py::handle item) {
        if (PyList_Append(kept_.ptr(), item.ptr()) < 0) throw py::error_already_set();
    }

    // Nothing with side effects was kept: the dict alone decides.
    void offer_to_images(py::handle item, py::handle image) {
        Py_ssize_t before = PyDict_GET_SIZE(images_.ptr());
        if (PyDict_SetDefault(images_.ptr(), image.ptr(), zero_.ptr()) == nullptr)
            throw py::error_already_set();
        if (PyDict_GET_SIZE(images_.ptr()) > before) keep(item);
    }

    void offer_imaged(py::handle item, py::handle image) {
        const auto scanned_now = static_cast<Py_ssize_t>(scanned_.size());
        if (scanned_now == 0) {
            offer_to_images(item, image);
            return;
        }
        PyObject* found = PyDict_GetItemWithError(images_.ptr(), image.ptr());
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        // The plain scan would stop at the equal element, so only the scanned
        // elements kept before it are compared with the item.
        Py_ssize_t limit = found != nullptr ? PyLong_AsSsize_t(found) : scanned_now;
        for (Py_ssize_t i = 0; i < limit; ++i) {
            py::handle scanned = scanned_[static_cast<size_t>(i)];
            int eq = PyObject_RichCompareBool(scanned.ptr(), item.ptr(), Py_EQ);
            if (eq < 0) throw py::error_already_set();
            if (eq) return;
        }
        if (found != nullptr) return;
        if (PyDict_SetItem(images_.ptr(), image.ptr(), py::int_(scanned_now).ptr()) < 0)
            throw py::error_already_set();
        keep(item);
    }

    void offer_scanned(py::handle item) {
        if (pure_) become_impure();
        // List membership itself: identity, then ==, over everything kept.
        int found = PySequence_Contains(kept_.ptr(), item.ptr());
        if (found < 0) throw py::error_already_set();
        if (found) return;
        scanned_.push_back(borrow(item));
        keep(item);
    }

    // The comparisons ahead may run Python code that changes a list, dict or
    // set kept so far: those are scanned from now on, in their places.
    void become_impure() {
        pure_ = false;
        pause_.resume();
        imager_.forbid_mutable_containers();
        py::dict images;
        scanned_.clear();
        for (py::handle kept : kept_) {
            if (imager_(kept)) {  // immutable: its own image
                if (PyDict_SetItem(images.ptr(), kept.ptr(),
                                   py::int_(scanned_.size()).ptr()) < 0)
                    throw py::error_already_set();
            } else {
                scanned_.push_back(borrow(kept));
            }
        }
        images_ = std::move(images);
    }

    bool pure_;
    CollectorPause pause_;
    Imager imager_;
    py::list kept_;
    // image -> how many scanned elements were kept before it
    py::dict images_;
    std::vector<py::object> scanned_;
    py::int_ zero_{0};
};

// `to` takes over the storage of `from`, which is left empty: the end of
// `to.clear(); to += from` without copying `from` element by element.
void move_into_cleared(py::handle to, py::list& from) {
    auto* target = reinterpret_cast<PyListObject*>(to.ptr());
    auto* source = reinterpret_cast<PyListObject*>(from.ptr());
    if (Py_SIZE(target) != 0) {
        // A finalizer run by clear() put elements back: append after them.
        Py_ssize_t end = Py_SIZE(target);
        if (PyList_SetSlice(to.ptr(), end, end, from.ptr()) < 0) throw py::error_already_set();
        return;
    }
    PyObject** spare = target->ob_item;
    target->ob_item = source->ob_item;
    target->allocated = source->allocated;
    Py_SET_SIZE(target, Py_SIZE(source));
    source->ob_item = nullptr;
    source->allocated = 0;
    Py_SET_SIZE(source, 0);
    PyMem_Free(spare);
}

constexpr qx::Def remove_list_dunplicates_def{
    "def remove_list_dunplicates(ls: list[any]) -> None"};
py::object remove_list_dunplicates(qx::Args<remove_list_dunplicates_def> a) {
    py::handle ls = a["ls"];
    if (PyList_CheckExact(ls.ptr())) {
        FirstOccurrences unique(true);
        // Index by index with the current length, as a list iterator does.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ls.ptr()); ++i) {
            py::handle borrowed = PyList_GET_ITEM(ls.ptr(), i);
            if (unique.offer_lone_scalar(borrowed)) continue;
            py::object item = borrow(borrowed);
            unique.offer(item);
        }
        unique.scan_done();
        // list.clear() frees the old storage without copying it.
        qx::call_attr<"clear">(ls);
        move_into_cleared(ls, unique.kept());
        return py::none();
    }
    py::iterator it = py::iter(ls);
    // The iterators of lists and tuples run no Python code.
    PyTypeObject* iterator_type = Py_TYPE(it.ptr());
    FirstOccurrences unique(iterator_type == &PyListIter_Type ||
                            iterator_type == &PyTupleIter_Type);
    while (py::object item = qx::next(it)) unique.offer(item);
    unique.scan_done();
    qx::call_attr<"clear">(ls);
    qx::take(PyNumber_InPlaceAdd(ls.ptr(), unique.kept().ptr()));
    return py::none();
}

void body(py::module_& module) {
    qx::set_attr<"__all__">(module, py::list());
    qx::set_attr<"remove_list_dunplicates">(module, qx::function<remove_list_dunplicates>(module));
}

}  // namespace

QX_MODULE(qxcontainer, body)
