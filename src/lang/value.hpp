// ScriptValue: the small tagged value of Tendril (16 bytes). Integers, floats,
// booleans and characters live inline; strings, arrays, maps, ranges, function
// pointers, custom values and shared cells are reference-counted heap objects
// shared copy-on-write.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <absl/base/config.h>
#include <absl/strings/string_view.h>

namespace marrowvine::lang {

// Heterogeneous lookup key for absl containers keyed by std::string.
inline absl::string_view key_of(std::string_view s) { return {s.data(), s.size()}; }

class ScriptValue;
// Entries of a map value: unique string keys in ascending byte order. Declared here and
// defined by lang/map.hpp: only the files that look into maps compile it.
class MapEntries;

enum class ValueKind : uint8_t { Unit, Bool, Int, Float, Char, String, Array, Map, Range, FnPtr, Custom, Cell };

struct HeapObj {
    std::atomic<uint32_t> rc{1};
    ValueKind kind;
    bool piece = false;  // a string or array living in a shared block of pieces
    // An array whose maker vouches for its contents (a terminal's result list): when not 0, every
    // value inside at any depth is (), a boolean, a number, a string, or an array or map of such
    // values, and arrays and maps nest at most this deep, counting the array itself. The checks
    // made of a script's result (depth, traversals left in it, a Python form) pass over it.
    // Cleared by any change through as_array_mut.
    uint8_t plain_depth = 0;
    // An array or map made by array_of_units() or map_with_room(): once given up, its room may
    // serve the next one they make on that thread.
    bool reusable = false;
    explicit HeapObj(ValueKind k) : kind(k) {}
    HeapObj(const HeapObj&) = delete;
    HeapObj& operator=(const HeapObj&) = delete;
};

// Frees an object whose count reached zero; nested values are freed with an
// explicit work list, never by recursion.
void release_heap(HeapObj* obj) noexcept;

[[gnu::always_inline]] inline void retain(HeapObj* o) noexcept { o->rc.fetch_add(1, std::memory_order_relaxed); }
// The last reference needs no read-modify-write: no other thread holds one to
// change the count with, and the acquire orders their earlier releases first.
[[gnu::always_inline]] inline void release(HeapObj* o) noexcept {
    if (o->rc.load(std::memory_order_acquire) == 1 || o->rc.fetch_sub(1, std::memory_order_acq_rel) == 1)
        release_heap(o);
}

struct CustomObj;
struct CustomType {
    std::string impl_name;
    CustomObj* (*clone)(const CustomObj*);
    void (*destroy)(CustomObj*);
};

class ScriptArray;
class ScriptObjectMap;

// The items of an array kept in a form of their maker's until they are first
// read (a terminal's long result list, which a host may convert straight from
// that form). They hold only (), booleans, numbers, strings, and arrays and maps
// of them: no cell, closure or traversal.
class DeferredItems {
public:
    virtual ~DeferredItems() = default;
    // The script values, in order, into the empty `items`.
    virtual void fill(std::vector<ScriptValue>& items) const = 0;
    // How many values fill() makes.
    virtual std::size_t size() const = 0;
    // The values first .. first + n - 1 of those fill() makes, into `out`: false, with nothing
    // done, from a maker that makes them only all at once. With `only_keys`, a value that is a
    // map holds just the entries of those keys (a reader that looks up no other key sees no
    // difference, and the rest are never made).
    virtual bool fill_range(std::size_t, std::size_t, ScriptValue*, const std::vector<std::string>* only_keys) const {
        (void)only_keys;
        return false;
    }
    // Value i as fill_range(i, 1, .., only_keys) makes it, made in place of the one `at` holds
    // alone (a value an earlier fill of this maker made, perhaps changed since): the array's
    // items or the map's values written over, where it has the same length or the same keys.
    // False, with `at` as it was, where it cannot be made so.
    virtual bool refill(std::size_t, ScriptValue& at, const std::vector<std::string>* only_keys) const {
        (void)at;
        (void)only_keys;
        return false;
    }
};

class ScriptValue {
public:
    ScriptValue() noexcept : kind_(ValueKind::Unit), i_(0) {}
    // The value's own operations are a few instructions each: always inlined.
    [[gnu::always_inline]] ScriptValue(const ScriptValue& o) noexcept : kind_(o.kind_), i_(o.i_) {
        if (is_heap()) retain(p_);
    }
    [[gnu::always_inline]] ScriptValue(ScriptValue&& o) noexcept : kind_(o.kind_), i_(o.i_) { o.kind_ = ValueKind::Unit; }
    [[gnu::always_inline]] ScriptValue& operator=(const ScriptValue& o) noexcept {
        if (o.is_heap()) retain(o.p_);
        drop();
        kind_ = o.kind_;
        i_ = o.i_;
        return *this;
    }
    [[gnu::always_inline]] ScriptValue& operator=(ScriptValue&& o) noexcept {
        if (this != &o) {
            drop();
            kind_ = o.kind_;
            i_ = o.i_;
            o.kind_ = ValueKind::Unit;
        }
        return *this;
    }
    [[gnu::always_inline]] ~ScriptValue() { drop(); }

    static ScriptValue unit() { return {}; }
    static ScriptValue boolean(bool b) { ScriptValue v; v.kind_ = ValueKind::Bool; v.i_ = 0; v.b_ = b; return v; }
    static ScriptValue integer(int64_t i) { ScriptValue v; v.kind_ = ValueKind::Int; v.i_ = i; return v; }
    static ScriptValue floating(double f) { ScriptValue v; v.kind_ = ValueKind::Float; v.f_ = f; return v; }
    static ScriptValue character(char32_t c) { ScriptValue v; v.kind_ = ValueKind::Char; v.i_ = 0; v.c_ = c; return v; }
    static ScriptValue string(std::string text);
    // An array of one string value per range of `chars` (offset, length), the
    // array object and the strings all held in one block that is freed with
    // the last of them: pieces of a split need no allocation each. With
    // `text_owner`, the string object whose text `chars` lies in, a long text
    // is not copied: the block holds a reference to it instead.
    static ScriptValue string_pieces(std::string_view chars, std::span<const std::pair<size_t, size_t>> ranges);
    static ScriptValue string_pieces(std::string_view chars, std::span<const std::pair<size_t, size_t>> ranges,
                                     HeapObj* text_owner);
    // The pieces of `chars` (at most kSplitBytes long) between the bytes equal to
    // `sep`, as string_pieces makes them from their ranges.
    static constexpr size_t kSplitBytes = 512;
    static ScriptValue split_pieces(std::string_view chars, char sep);
    // The same for any text, `n` pieces (as counted), those of a long text pointing into
    // `text_owner`, the string object whose text `chars` is, as string_pieces's do.
    static ScriptValue split_pieces(std::string_view chars, char sep, size_t n, HeapObj* text_owner);
    // This value made anew, in place, as split_pieces(chars, sep) makes a short text's pieces:
    // when it is the array of a short text's pieces and nothing else refers to that array or
    // any of its pieces, so that no one can tell the block was used again (a loop splitting each
    // row into the same variable). False, with nothing changed, for any other value.
    bool split_again(std::string_view chars, char sep);
    static ScriptValue array(ScriptArray a);
    static ScriptValue array(std::vector<ScriptValue> items);
    // An array of `n` items (), for its maker to fill through as_array_mut(): a small one
    // reuses the room of one this thread gave up.
    static ScriptValue array_of_units(size_t n);
    // An array whose items are made from `items` when first read.
    static ScriptValue deferred_array(std::unique_ptr<DeferredItems> items);
    static ScriptValue map(ScriptObjectMap m);
    // An empty map with room for `n` entries in one block, for its maker to fill through
    // as_map_mut(): a small one reuses the room of one this thread gave up.
    static ScriptValue map_with_room(size_t n);
    static ScriptValue range(int64_t start, int64_t end, bool inclusive);
    // Adopts one reference of `obj`.
    static ScriptValue from_heap(HeapObj* obj) { ScriptValue v; v.kind_ = obj->kind; v.p_ = obj; return v; }
    // The value moved (or copied) straight into its heap box.
    template <class T> static ScriptValue custom(T&& value);
    static ScriptValue shared_cell(ScriptValue content);

    ValueKind kind() const { return kind_; }
    bool is_heap() const { return kind_ >= ValueKind::String; }
    bool is_unit() const { return kind_ == ValueKind::Unit; }
    bool is_bool() const { return kind_ == ValueKind::Bool; }
    bool is_int() const { return kind_ == ValueKind::Int; }
    bool is_float() const { return kind_ == ValueKind::Float; }
    bool is_char() const { return kind_ == ValueKind::Char; }
    bool is_string() const { return kind_ == ValueKind::String; }
    bool is_array() const { return kind_ == ValueKind::Array; }
    bool is_map() const { return kind_ == ValueKind::Map; }
    bool is_range() const { return kind_ == ValueKind::Range; }
    bool is_fn_ptr() const { return kind_ == ValueKind::FnPtr; }
    bool is_custom() const { return kind_ == ValueKind::Custom; }
    bool is_shared() const { return kind_ == ValueKind::Cell; }

    bool as_bool() const { return b_; }
    int64_t as_int() const { return i_; }
    double as_float() const { return f_; }
    char32_t as_char() const { return c_; }
    std::string_view as_string() const;
    const std::vector<ScriptValue>& as_array() const;
    // Makes the array unique first (copy on write).
    std::vector<ScriptValue>& as_array_mut();
    const MapEntries& as_map() const;
    MapEntries& as_map_mut();
    ScriptObjectMap to_map_handle() const;
    int64_t range_start() const;
    int64_t range_end() const;
    bool range_inclusive() const;
    HeapObj* heap() const { return p_; }
    // The array's plain_depth (see HeapObj); 0 for any other value.
    uint8_t plain_depth() const { return kind_ == ValueKind::Array ? p_->plain_depth : 0; }
    // An array whose items are still in their maker's form (DeferredItemsRead reads it).
    bool has_deferred_items() const;
    // The items of an array whose items are made, read with one check; null for any other value
    // and for an array whose items are still in their maker's form.
    const std::vector<ScriptValue>* made_items() const;
    // The same, to write in place, of an array this value alone holds; null otherwise. Its plain
    // depth is forgotten, as as_array_mut() forgets it: what is put in is not vouched for.
    std::vector<ScriptValue>* sole_made_items();
    // Those items, while no reader has made them; read only by a sole holder of the array.
    const DeferredItems* deferred_items() const;
    // Marks an array as plain to the given depth (its maker having built every value inside).
    void set_plain_depth(uint8_t depth) {
        if (kind_ == ValueKind::Array) p_->plain_depth = depth;
    }

    // Custom values: the type identity and typed views.
    const CustomType* custom_type() const;
    template <class T> const T* try_cast() const;
    // Makes the object unique first, so the change is seen through this value only.
    template <class T> T* try_cast_mut();

    // Shared cells (host side). try_read fails while the cell is written;
    // try_write fails while it is read or written.
    std::optional<ScriptValue> try_read() const;
    bool try_write(ScriptValue content);
    // The cell's content (a copy) or the value itself.
    ScriptValue flatten() const;
    // The cell object, when this is a cell.
    struct CellObj* cell() const;

    // The engine type name (custom values: their implementation name).
    std::string_view type_name() const;

private:
    friend class ForgottenPieces;
    [[gnu::always_inline]] void drop() noexcept {
        if (is_heap()) release(p_);
    }
    ValueKind kind_;
    union {
        bool b_;
        int64_t i_;
        double f_;
        char32_t c_;
        HeapObj* p_;
    };
};
static_assert(sizeof(ScriptValue) == 16);

struct PieceBlock;
// The references to one block's pieces that a loop gives up one by one (each element of a split
// moved into the loop's variable and let go at the next), given up at once when it ends: the
// block's count is then changed once for them all. Nothing can tell: the pieces are freed with
// their block, and only the last reference to it, which this holds back too, frees that.
class ForgottenPieces {
public:
    ForgottenPieces() = default;
    ForgottenPieces(const ForgottenPieces&) = delete;
    ForgottenPieces& operator=(const ForgottenPieces&) = delete;
    ~ForgottenPieces() { give_up(); }
    // `v` made () with its reference kept here, when it is a piece that nothing else refers
    // to, of the block of those kept before (any block at first); false, `v` left as it is,
    // for any other value.
    [[gnu::always_inline]] inline bool forget(ScriptValue& v) noexcept;
    void give_up() noexcept;

private:
    PieceBlock* block_ = nullptr;
    size_t n_ = 0;
};

struct StringObj final : HeapObj {
    std::string text;
    explicit StringObj(std::string t) : HeapObj(ValueKind::String), text(std::move(t)) {}
};
// A string living in a block of pieces (ScriptValue::string_pieces); `block`
// is the block's live count, freed with the last of them.
struct PieceBlock;
struct StringPieceObj final : HeapObj {
    const char* data;
    size_t size;
    PieceBlock* block;
    StringPieceObj(const char* d, size_t n, PieceBlock* b) : HeapObj(ValueKind::String), data(d), size(n), block(b) {
        piece = true;
    }
};
bool ForgottenPieces::forget(ScriptValue& v) noexcept {
    if (v.kind_ != ValueKind::String || !v.p_->piece) return false;
    PieceBlock* const block = static_cast<StringPieceObj*>(v.p_)->block;
    if ((block_ != nullptr && block != block_) || v.p_->rc.load(std::memory_order_acquire) != 1) return false;
    block_ = block;
    ++n_;
    new (&v) ScriptValue();  // its reference is held here
    return true;
}
struct ArrayObj final : HeapObj {
    std::vector<ScriptValue> items;
    // Set while the items are still in their maker's form (`items` then empty); made into
    // `items` by the first read (fill_deferred), under one lock for all such arrays.
    std::atomic<DeferredItems*> deferred{nullptr};
    ArrayObj() : HeapObj(ValueKind::Array) {}
    explicit ArrayObj(std::vector<ScriptValue> v) : HeapObj(ValueKind::Array), items(std::move(v)) {}
    ArrayObj(const ArrayObj&) = delete;
    ArrayObj& operator=(const ArrayObj&) = delete;
    ~ArrayObj() { delete deferred.load(std::memory_order_relaxed); }
};

// Makes a deferred array's items (once, whichever thread reads first).
void fill_deferred(const ArrayObj* a);

// A deferred array's items in their maker's form, read while no reader makes
// them into script values; none for any other value (or once they are made).
class DeferredItemsRead {
public:
    explicit DeferredItemsRead(const ScriptValue& v);
    ~DeferredItemsRead();
    DeferredItemsRead(const DeferredItemsRead&) = delete;
    DeferredItemsRead& operator=(const DeferredItemsRead&) = delete;
    const DeferredItems* items() const { return items_; }

private:
    const DeferredItems* items_ = nullptr;
    bool locked_ = false;
};

inline bool ScriptValue::has_deferred_items() const {
    return kind_ == ValueKind::Array &&
           static_cast<const ArrayObj*>(p_)->deferred.load(std::memory_order_acquire) != nullptr;
}

inline const std::vector<ScriptValue>* ScriptValue::made_items() const {
    if (kind_ != ValueKind::Array) return nullptr;
    const auto* a = static_cast<const ArrayObj*>(p_);
    return a->deferred.load(std::memory_order_acquire) == nullptr ? &a->items : nullptr;
}

inline std::vector<ScriptValue>* ScriptValue::sole_made_items() {
    if (kind_ != ValueKind::Array || p_->rc.load(std::memory_order_acquire) != 1) return nullptr;
    auto* a = static_cast<ArrayObj*>(p_);
    if (a->deferred.load(std::memory_order_acquire) != nullptr) return nullptr;
    a->plain_depth = 0;
    return &a->items;
}

inline const DeferredItems* ScriptValue::deferred_items() const {
    return kind_ == ValueKind::Array ? static_cast<const ArrayObj*>(p_)->deferred.load(std::memory_order_acquire)
                                     : nullptr;
}

// Read on every string and array argument: inline.
inline std::string_view ScriptValue::as_string() const {
    if (p_->piece) {
        const auto* s = static_cast<const StringPieceObj*>(p_);
        return {s->data, s->size};
    }
    return static_cast<const StringObj*>(p_)->text;
}
inline const std::vector<ScriptValue>& ScriptValue::as_array() const {
    const auto* a = static_cast<const ArrayObj*>(p_);
    if (a->deferred.load(std::memory_order_acquire) != nullptr) [[unlikely]] fill_deferred(a);
    return a->items;
}
struct MapObj;  // lang/map.hpp
struct RangeObj final : HeapObj {
    int64_t start, end;
    bool inclusive;
    RangeObj(int64_t s, int64_t e, bool inc) : HeapObj(ValueKind::Range), start(s), end(e), inclusive(inc) {}
};
struct CellObj final : HeapObj {
    ScriptValue value;
    int32_t borrow = 0;  // > 0: readers; -1: a writer
    explicit CellObj(ScriptValue v) : HeapObj(ValueKind::Cell), value(std::move(v)) {}
};
struct CustomObj : HeapObj {
    const CustomType* type;
    explicit CustomObj(const CustomType* t) : HeapObj(ValueKind::Custom), type(t) {}
};
template <class T>
struct CustomBox final : CustomObj {
    T value;
    template <class... A>
    explicit CustomBox(const CustomType* t, A&&... a) : CustomObj(t), value(std::forward<A>(a)...) {}
};

struct FnDef;
struct ScriptUnit;
struct ScriptInstance;
// A closure: its definition, the unit that owns the definition, the cells it
// captured, and the host variables it captured by name.
struct FnObj final : HeapObj {
    std::shared_ptr<const ScriptUnit> unit;
    const FnDef* def;
    std::shared_ptr<ScriptInstance> instance;
    std::vector<ScriptValue> captures;
    std::vector<std::pair<std::string, ScriptValue>> host_captures;
    FnObj() : HeapObj(ValueKind::FnPtr), def(nullptr) {}
};

// The heap object behind a function-pointer value.
using ScriptFnPtr = FnObj;

std::string demangled_type_name(const std::type_info& info);

template <class T>
[[gnu::noinline]] const CustomType* make_custom_type() {
    static const CustomType type{
        demangled_type_name(typeid(T)),
        [](const CustomObj* o) -> CustomObj* {
            return new CustomBox<T>(o->type, static_cast<const CustomBox<T>*>(o)->value);
        },
        [](CustomObj* o) { delete static_cast<CustomBox<T>*>(o); }};
    return &type;
}

// The type identity of T. Asked on every typed look at a custom value, so the
// common case is one guarded load; the type is made once, out of line.
template <class T>
inline const CustomType* custom_type_of() {
    static const CustomType* const type = make_custom_type<T>();
    return type;
}

template <class T>
ScriptValue ScriptValue::custom(T&& value) {
    using V = std::remove_cvref_t<T>;
    return from_heap(new CustomBox<V>(custom_type_of<V>(), std::forward<T>(value)));
}

template <class T>
const T* ScriptValue::try_cast() const {
    if (kind_ != ValueKind::Custom || static_cast<const CustomObj*>(p_)->type != custom_type_of<T>()) return nullptr;
    return &static_cast<const CustomBox<T>*>(p_)->value;
}

template <class T>
T* ScriptValue::try_cast_mut() {
    if (kind_ != ValueKind::Custom || static_cast<const CustomObj*>(p_)->type != custom_type_of<T>()) return nullptr;
    if (p_->rc.load(std::memory_order_acquire) != 1) {
        auto* obj = static_cast<CustomObj*>(p_);
        HeapObj* copy = obj->type->clone(obj);
        release(p_);
        p_ = copy;
    }
    return &static_cast<CustomBox<T>*>(p_)->value;
}

// Handle over an array: shares storage with the value it came from, copies on write.
class ScriptArray {
public:
    ScriptArray() = default;
    ScriptArray(std::vector<ScriptValue> items) : value_(ScriptValue::array(std::move(items))) {}
    explicit ScriptArray(ScriptValue array_value) : value_(std::move(array_value)) {}
    size_t size() const { return value_.is_array() ? items().size() : 0; }
    bool empty() const { return size() == 0; }
    const std::vector<ScriptValue>& items() const;
    std::vector<ScriptValue>& items_mut();
    const ScriptValue& operator[](size_t i) const { return items()[i]; }
    auto begin() const { return items().begin(); }
    auto end() const { return items().end(); }
    void push_back(ScriptValue v) { items_mut().push_back(std::move(v)); }
    ScriptValue into_value() &&;
    const ScriptValue& as_value() const { return value_; }

private:
    ScriptValue value_;
};

// Handle over an object map: unique string keys in ascending byte order.
// Iterating needs lang/map.hpp.
class ScriptObjectMap {
public:
    ScriptObjectMap() = default;
    explicit ScriptObjectMap(ScriptValue map_value) : value_(std::move(map_value)) {}
    size_t size() const;
    bool empty() const { return size() == 0; }
    const MapEntries& entries() const;
    MapEntries& entries_mut();
    const ScriptValue* find(std::string_view key) const;
    void insert_or_assign(std::string key, ScriptValue v);
    bool erase(std::string_view key);
    template <class M = MapEntries> auto begin() const { return static_cast<const M&>(entries()).begin(); }
    template <class M = MapEntries> auto end() const { return static_cast<const M&>(entries()).end(); }
    ScriptValue into_value() &&;
    const ScriptValue& as_value() const { return value_; }

private:
    ScriptValue value_;
};

}  // namespace marrowvine::lang
