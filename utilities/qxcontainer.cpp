// qxcontainer: in-place removal of repeated list elements.
//
// Sameness is list membership: identity or ==, first occurrence kept. The
// plain rule compares every element with all those kept so far. Here most
// elements are looked up by hash instead. Plain values (exact int, float,
// bool, str, bytes, None) and exact tuples, lists, dicts, sets and frozensets
// built of them ("hashed" elements) compare with each other without running
// Python code, and among them list membership is an equivalence: each gets a
// hash that all elements the same as it share, made here since lists and
// dicts have none, and is compared only with the kept elements of its hash.
//
// Every other element ("scanned") is compared one by one, in the order the
// plain scan would compare it, so results, side effects and exceptions are the
// same. Once Python code may have run (a scanned element's comparison, or a
// Python iterator), a list, dict or set kept earlier may have changed since its
// hash was taken: from then on mutable containers are scanned too.
#include "qx/attributes.hpp"
#include "qx/interpreter.hpp"
#include "qx/toolkit.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Deeper nesting takes the ordered scan, whose comparisons guard against
// runaway recursion; hashing it here could exhaust the C stack.
constexpr int max_depth = 16;

using Hash = std::uint64_t;

// Spreads every bit of `x` over the whole word.
constexpr Hash mix(Hash x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// The members of a tuple or list, in their order.
class InOrder {
public:
    explicit InOrder(Hash seed) : acc_(seed) {}
    void add(Hash h) {
        acc_ = std::rotl(acc_ + h * 0xc2b2ae3d27d4eb4fULL, 31) * 0x9e3779b185ebca87ULL;
    }
    Hash done(Py_ssize_t n) const { return mix(acc_ ^ static_cast<Hash>(n)); }

private:
    Hash acc_;
};

// The members of a set or the items of a dict, in any order.
class AnyOrder {
public:
    explicit AnyOrder(Hash seed) : seed_(seed) {}
    void add(Hash h) { sum_ += mix(h ^ seed_); }
    Hash done(Py_ssize_t n) const { return mix(sum_ + seed_ + static_cast<Hash>(n)); }

private:
    Hash seed_;
    Hash sum_ = 0;
};

// A tuple never equals a list, nor a dict a set; a set may equal a frozenset.
constexpr Hash tuple_seed = 0x27d4eb2f165667c5ULL;
constexpr Hash list_seed = 0x165667b19e3779f9ULL;
constexpr Hash set_seed = 0x85ebca77c2b2ae63ULL;
constexpr Hash dict_seed = 0x61c8864680b583ebULL;
constexpr Hash item_seed = 0xd6e8feb86659fd93ULL;

// What one element or member turned out to be.
struct Shape {
    bool hashed;
    Hash hash;       // when hashed
    int height;      // when hashed: levels of containers, 0 for a plain value
    int fails_from;  // the least depth at which it is not hashed

    static Shape plain(Hash hash) { return {true, hash, 0, max_depth + 1}; }
    static Shape container(Hash hash, int height) {
        return {true, hash, height, max_depth + 1 - height};
    }
    static Shape unhashed(int fails_from) { return {false, 0, 0, fails_from}; }
    // A container holding `member`, which is not hashed one level down.
    static Shape holding(const Shape& member) {
        return unhashed(std::max(member.fails_from - 1, 0));
    }
};

py::object borrow(py::handle o) { return py::reinterpret_borrow<py::object>(o); }

// Open addressing with linear probing, at most half full; nothing leaves it
// but all at once. A `Slot` says whether it is empty and what its hash is.
// Cheaper here than node-based maps: one call makes and drops a slot per
// element.
template <class Slot>
class Table {
public:
    // The first slot of `hash` for which `match` holds, or null.
    template <class Match>
    Slot* find(Hash hash, Match&& match) {
        if (slots_.empty()) return nullptr;
        for (size_t i = hash & mask(); !slots_[i].empty(); i = (i + 1) & mask())
            if (match(slots_[i])) return &slots_[i];
        return nullptr;
    }

    void add(Slot slot) {
        if (2 * (used_ + 1) > slots_.size()) {
            std::vector<Slot> old(std::max<size_t>(16, 2 * slots_.size()));
            old.swap(slots_);
            for (Slot& s : old)
                if (!s.empty()) place(std::move(s));
        }
        place(std::move(slot));
        ++used_;
    }

    void clear() {
        slots_.clear();
        used_ = 0;
    }

private:
    size_t mask() const { return slots_.size() - 1; }

    void place(Slot&& slot) {
        size_t i = slot.hash() & mask();
        while (!slots_[i].empty()) i = (i + 1) & mask();
        slots_[i] = std::move(slot);
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

class Hasher {
public:
    // `mutable_containers`: whether lists, dicts and sets are hashed. Bytes
    // are not under -b, where comparing them with str warns.
    explicit Hasher(bool mutable_containers)
        : mutable_containers_(mutable_containers), bytes_plain_(Py_BytesWarningFlag == 0) {}

    // What was learnt of lists, dicts and sets, and of what holds them, may
    // be stale once Python code can run: all is learnt afresh.
    void forbid_mutable_containers() {
        mutable_containers_ = false;
        known_.clear();
        recent_.fill(Recent{});
    }

    // Exact int, float, bool, str, bytes and None.
    bool is_plain_scalar(PyObject* o) const {
        PyTypeObject* type = Py_TYPE(o);
        return type == &PyLong_Type || type == &PyUnicode_Type || type == &PyFloat_Type ||
               type == &PyBool_Type || o == Py_None || (type == &PyBytes_Type && bytes_plain_);
    }

    // The hash of element `o`, when it is hashed.
    std::optional<Hash> operator()(py::handle o) {
        // An element repeated as the same object, small or too deep for
        // known_, costs one look here.
        Recent& recent = recent_[Known::hash_of(o.ptr()) % recent_.size()];
        if (recent.element.ptr() != o.ptr()) {
            Shape shape = shape_of(o.ptr(), 0);
            recent = Recent{borrow(o), shape.hashed, shape.hash};
        }
        return recent.hashed ? std::optional<Hash>(recent.hash) : std::nullopt;
    }

private:
    Shape shape_of(PyObject* o, int depth) {
        ++visits_;
        if (is_plain_scalar(o)) {
            Py_hash_t hash = PyObject_Hash(o);
            if (hash == -1 && PyErr_Occurred()) throw py::error_already_set();
            return Shape::plain(static_cast<Hash>(hash));
        }
        PyTypeObject* type = Py_TYPE(o);
        const bool immutable = type == &PyTuple_Type || type == &PyFrozenSet_Type;
        if (!immutable && !(mutable_containers_ && (type == &PyList_Type ||
                                                    type == &PyDict_Type || type == &PySet_Type)))
            return Shape::unhashed(0);
        // A container met before is not gone through again: elements that
        // share big members cost about what the plain scan's identity test
        // costs.
        const Hash at = Known::hash_of(o);
        const auto is_o = [o](const Known& known) { return known.held.ptr() == o; };
        Known* found = known_.find(at, is_o);
        if (found != nullptr) {
            if (depth >= found->shape.fails_from) return Shape::unhashed(found->shape.fails_from);
            if (found->shape.hashed) return found->shape;
        }
        if (depth == max_depth) return Shape::unhashed(max_depth);
        const Py_ssize_t visits_before = visits_;
        Shape shape = type == &PyTuple_Type  ? sequence(o, depth, tuple_seed)
                      : type == &PyList_Type ? sequence(o, depth, list_seed)
                      : type == &PyDict_Type ? dict(o, depth)
                                             : set(o, depth);
        if (found != nullptr) {
            found = known_.find(at, is_o);  // the table may have grown meanwhile
            found->shape = shape;  // it was known not to be hashed deeper down only
        } else if (visits_ - visits_before >= worth_keeping) {
            // Held for the call, so that no other object takes its address.
            known_.add(Known{borrow(o), shape});
        }
        return shape;
    }

    // Hashing runs no Python code, and the collector is paused while lists,
    // dicts and sets are hashed. Should a collection run anyway, its
    // finalizers could change them: their members are held while they are
    // hashed, and a list is read up to its current size.
    Shape held_shape_of(PyObject* member, int depth) {
        if (is_plain_scalar(member)) return shape_of(member, depth);
        py::object held = borrow(member);
        return shape_of(member, depth);
    }

    Shape sequence(PyObject* o, int depth, Hash seed) {
        const bool tuple = seed == tuple_seed;
        InOrder hash(seed);
        int height = 0;
        Py_ssize_t i = 0;
        for (; i < (tuple ? PyTuple_GET_SIZE(o) : PyList_GET_SIZE(o)); ++i) {
            Shape member = tuple ? shape_of(PyTuple_GET_ITEM(o, i), depth + 1)
                                 : held_shape_of(PyList_GET_ITEM(o, i), depth + 1);
            if (!member.hashed) return Shape::holding(member);
            hash.add(member.hash);
            height = std::max(height, member.height);
        }
        return Shape::container(hash.done(i), height + 1);
    }

    // Equal dicts have equal keys, and the same keys have the same hashes.
    Shape dict(PyObject* o, int depth) {
        AnyOrder hash(dict_seed);
        int height = 0;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(o, &pos, &key, &value)) {
            Shape k = held_shape_of(key, depth + 1);
            if (!k.hashed) return Shape::holding(k);
            Shape v = held_shape_of(value, depth + 1);
            if (!v.hashed) return Shape::holding(v);
            InOrder item(item_seed);
            item.add(k.hash);
            item.add(v.hash);
            hash.add(item.done(2));
            height = std::max({height, k.height, v.height});
        }
        return Shape::container(hash.done(PyDict_GET_SIZE(o)), height + 1);
    }

    // A set's iterator runs no Python code.
    Shape set(PyObject* o, int depth) {
        AnyOrder hash(set_seed);
        int height = 0;
        py::object members = qx::take(PyObject_GetIter(o));
        while (py::object member = qx::next(members)) {
            Shape m = shape_of(member.ptr(), depth + 1);
            if (!m.hashed) return Shape::holding(m);
            hash.add(m.hash);
            height = std::max(height, m.height);
        }
        return Shape::container(hash.done(PySet_GET_SIZE(o)), height + 1);
    }

    struct Known {
        py::object held;
        Shape shape;

        static Hash hash_of(PyObject* o) { return mix(reinterpret_cast<std::uintptr_t>(o)); }
        bool empty() const { return !held; }
        Hash hash() const { return hash_of(held.ptr()); }
    };

    // A container hashed with fewer visits is gone through again when met
    // again: cheaper than a place in known_, which the next lookups would miss
    // in the cache.
    static constexpr Py_ssize_t worth_keeping = 32;

    struct Recent {
        py::object element;  // held, as known_'s are
        bool hashed = false;
        Hash hash = 0;
    };

    bool mutable_containers_;
    bool bytes_plain_;
    Py_ssize_t visits_ = 0;
    Table<Known> known_;
    std::array<Recent, 64> recent_;
};

// While no Python code can run, the collector waits: a finalizer that a
// collection ran could change a list, dict or set whose hash is kept.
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
    explicit FirstOccurrences(bool pure) : pure_(pure), pause_(pure), hasher_(pure) {}

    // Before the caller runs Python code again.
    void scan_done() { pause_.resume(); }

    // The common case, kept tight: a plain scalar while nothing scanned was
    // kept. No Python code runs and nothing is allocated for the collector,
    // so the caller need not hold the item.
    bool offer_lone_scalar(py::handle item) {
        if (!scanned_.empty() || !hasher_.is_plain_scalar(item.ptr())) return false;
        offer_to_scalars(item);
        return true;
    }

    // Offers the next element; keeps it when it is not a repeat.
    void offer(py::handle item) {
        if (hasher_.is_plain_scalar(item.ptr())) {
            offer_scalar(item);
            return;
        }
        if (std::optional<Hash> hash = hasher_(item))
            offer_hashed(item, *hash);
        else
            offer_scanned(item);
    }

    py::list& kept() { return kept_; }

private:
    void keep(py::handle item) {
        if (PyList_Append(kept_.ptr(), item.ptr()) < 0) throw py::error_already_set();
    }

    py::handle kept_at(Py_ssize_t i) const { return PyList_GET_ITEM(kept_.ptr(), i); }

    // Nothing with side effects was kept: the dict alone decides.
    void offer_to_scalars(py::handle item) {
        Py_ssize_t before = PyDict_GET_SIZE(scalars_.ptr());
        if (PyDict_SetDefault(scalars_.ptr(), item.ptr(), zero_.ptr()) == nullptr)
            throw py::error_already_set();
        if (PyDict_GET_SIZE(scalars_.ptr()) > before) keep(item);
    }

    void offer_scalar(py::handle item) {
        const auto scanned_now = static_cast<Py_ssize_t>(scanned_.size());
        if (scanned_now == 0) {
            offer_to_scalars(item);
            return;
        }
        PyObject* found = PyDict_GetItemWithError(scalars_.ptr(), item.ptr());
        if (found == nullptr && PyErr_Occurred()) throw py::error_already_set();
        if (is_scanned_repeat(item, found != nullptr ? PyLong_AsSsize_t(found) : scanned_now) ||
            found != nullptr)
            return;
        qx::check(PyDict_SetItem(scalars_.ptr(), item.ptr(), py::int_(scanned_now).ptr()));
        keep(item);
    }

    void offer_hashed(py::handle item, Hash hash) {
        const auto scanned_now = static_cast<Py_ssize_t>(scanned_.size());
        std::optional<Py_ssize_t> found;
        if (const Hashed* same = by_hash_.find(hash, [&](const Hashed& kept) {
                return kept.key == hash && qx::equal(kept_at(kept.index), item);
            }))
            found = same->scanned_before;
        if (is_scanned_repeat(item, found.value_or(scanned_now)) || found) return;
        by_hash_.add(Hashed{hash, PyList_GET_SIZE(kept_.ptr()), scanned_now});
        keep(item);
    }

    // The plain scan would stop at the equal hashed element, so only the
    // scanned elements kept before it are compared with the item.
    bool is_scanned_repeat(py::handle item, Py_ssize_t limit) {
        for (Py_ssize_t i = 0; i < limit; ++i)
            if (qx::equal(scanned_[static_cast<size_t>(i)], item)) return true;
        return false;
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
        hasher_.forbid_mutable_containers();
        py::dict scalars;
        by_hash_.clear();
        scanned_.clear();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kept_.ptr()); ++i) {
            py::handle kept = kept_at(i);
            const auto scanned_now = static_cast<Py_ssize_t>(scanned_.size());
            if (hasher_.is_plain_scalar(kept.ptr()))
                qx::check(PyDict_SetItem(scalars.ptr(), kept.ptr(), py::int_(scanned_now).ptr()));
            else if (std::optional<Hash> hash = hasher_(kept))
                by_hash_.add(Hashed{*hash, i, scanned_now});
            else
                scanned_.push_back(borrow(kept));
        }
        scalars_ = std::move(scalars);
    }

    struct Hashed {
        Hash key = 0;                   // the element's hash
        Py_ssize_t index = -1;          // in kept_
        Py_ssize_t scanned_before = 0;  // scanned elements kept before it

        bool empty() const { return index < 0; }
        Hash hash() const { return key; }
    };

    bool pure_;
    CollectorPause pause_;
    Hasher hasher_;
    py::list kept_;
    // plain scalar -> how many scanned elements were kept before it
    py::dict scalars_;
    Table<Hashed> by_hash_;
    std::vector<py::object> scanned_;
    py::int_ zero_{0};
};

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
        qx::interpreter::move_list_items(ls, unique.kept());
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
