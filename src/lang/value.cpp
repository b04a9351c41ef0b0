#include "lang/value.hpp"

#include <mutex>

#include "base/alloc_tracking.hpp"
#include "lang/byte_scan.hpp"
#include "lang/map.hpp"

#include <cxxabi.h>

#include <absl/container/inlined_vector.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace marrowvine::lang {

namespace {

const std::vector<ScriptValue>& empty_items() {
    static const std::vector<ScriptValue> empty;
    return empty;
}
const MapEntries& empty_entries() {
    static const MapEntries empty;
    return empty;
}

}  // namespace

// A string of a block of pieces (ScriptValue::string_pieces): the block holds
// its header, the array of the pieces, then the pieces, then the characters;
// it is freed with the last of them. The pieces are trivially destructible.
// The array object lives as long as the block: once the array value is gone
// its items are all () and its vector keeps its room, so a block given up by
// its last piece can be used again as it stands.
struct PieceBlock {
    std::atomic<size_t> live;
    size_t bytes;  // the block's size, header included
    // The string whose text the pieces point into, when it was not copied (a
    // long text): a string object of its own or a piece of a block that holds
    // its characters itself, so letting it go frees at most one more block.
    HeapObj* text_owner = nullptr;
    size_t pieces = 0;  // how many pieces the block's current row made
};

namespace {

// The array object right after the block header.
constexpr size_t kPieceArrayAt = (sizeof(PieceBlock) + alignof(ArrayObj) - 1) / alignof(ArrayObj) * alignof(ArrayObj);

PieceBlock* block_of(ArrayObj* a) { return reinterpret_cast<PieceBlock*>(reinterpret_cast<char*>(a) - kPieceArrayAt); }
ArrayObj* array_of(PieceBlock* b) { return reinterpret_cast<ArrayObj*>(reinterpret_cast<char*>(b) + kPieceArrayAt); }

// The pieces of the block that holds array `a` (none for an array of its own):
// an object whose address lies in that range is one of them, no other.
struct OwnPieces {
    uintptr_t first = 0;
    size_t bytes = 0;
    explicit OwnPieces(ArrayObj* a) {
        if (!a->piece) return;
        first = reinterpret_cast<uintptr_t>(a) + sizeof(ArrayObj);
        bytes = block_of(a)->pieces * sizeof(StringPieceObj);
    }
    [[gnu::always_inline]] bool holds(const HeapObj* o) const {
        return reinterpret_cast<uintptr_t>(o) - first < bytes;
    }
};

void free_block_array(ArrayObj* a) noexcept {
    PieceBlock* block = block_of(a);
    a->~ArrayObj();
    block->~PieceBlock();
    ::operator delete(static_cast<void*>(block));
}

// The block of the split row last given up on this thread, its array's items
// all () and its vector's room kept, for the next split: a loop splitting one
// row after another then allocates nothing per row, even when the fields of
// one row are held while the next is split. Only small blocks are kept, so
// what is held unused stays a row's worth.
// The slot is plain data, so each use is one look-up of the thread's storage;
// the block still kept when the thread ends is freed by a separate object,
// made when the thread first keeps one.
constexpr size_t kSpareBlockBytes = 1024;
// A kept array's vector room, in items: a row's worth.
constexpr size_t kSpareItems = 64;
// The slot also holds the thread's spare literal map (take_literal_map), freed by the same object.
struct SpareBlock {
    ArrayObj* array;
    MapObj* map;
    uint8_t state;  // 0: nothing kept yet; 1: the thread's reaper exists; 2: the thread is ending
};
constinit thread_local SpareBlock t_spare_block{nullptr, nullptr, 0};

struct SpareReaper {
    ~SpareReaper() {
        SpareBlock& spare = t_spare_block;
        spare.state = 2;
        if (spare.array) free_block_array(std::exchange(spare.array, nullptr));
        if (MapObj* m = std::exchange(spare.map, nullptr)) {
            base::alloc_tracking::count_reused(m->literal_bytes);
            delete m;
        }
    }
};

// The thread's slot, looked up once per use: the address is hidden from the
// optimiser so that it is kept rather than looked up again at each access.
[[gnu::always_inline]] inline SpareBlock* spare_block() noexcept {
    SpareBlock* spare = &t_spare_block;
    asm("" : "+r"(spare));
    return spare;
}

[[gnu::noinline]] void make_spare_reaper(SpareBlock* spare) noexcept {
    static thread_local SpareReaper reaper;
    (void)&reaper;
    spare->state = 1;
}

// Keeps `a` as the thread's spare block; false when one is kept already or the thread is ending.
bool keep_spare(ArrayObj* a) noexcept {
    SpareBlock* spare = spare_block();
    if (spare->array != nullptr || spare->state == 2) return false;
    if (spare->state == 0) make_spare_reaper(spare);
    spare->array = a;
    return true;
}

// Keeps `m`, a map a literal built whose values are all () by now (its keys and nodes kept), as
// the thread's spare map for the next literal of the same keys; false when one is kept already or
// the thread is ending. Unlike the split block it counts as released while kept, so a run is
// charged for the literal as if it built it.
[[gnu::noinline]] bool keep_literal_map(MapObj* m) noexcept {
    SpareBlock* spare = spare_block();
    if (spare->map != nullptr || spare->state == 2) return false;
    if (spare->state == 0) make_spare_reaper(spare);
    spare->map = m;
    base::alloc_tracking::count_kept(m->literal_bytes);
    return true;
}

// A block nothing refers to any more: kept for the next split when it is
// small, else freed with its array object.
[[gnu::noinline]] void retire_block(PieceBlock* block) noexcept {
    if (HeapObj* owner = std::exchange(block->text_owner, nullptr)) release(owner);
    ArrayObj* a = array_of(block);
    if (block->bytes <= kSpareBlockBytes && a->items.capacity() <= kSpareItems && keep_spare(a)) return;
    free_block_array(a);
}

// Gives up `n` references to the block. Holding all of them, the caller is
// the only one left that can see it: no read-modify-write is needed.
[[gnu::always_inline]] inline void release_block(PieceBlock* block, size_t n = 1) noexcept {
    if (block->live.load(std::memory_order_acquire) == n || block->live.fetch_sub(n, std::memory_order_acq_rel) == n)
        retire_block(block);
}
static_assert(std::is_trivially_destructible_v<StringPieceObj>);

void free_string(HeapObj* obj) noexcept {
    if (!obj->piece) {
        delete static_cast<StringObj*>(obj);
        return;
    }
    release_block(static_cast<StringPieceObj*>(obj)->block);
}

// Small arrays and maps given up on this thread, their room kept (an array's vector, a map's
// flat block), for the next ones of at most kSpareRoom items or entries that a maker fills
// (ScriptValue::array_of_units, map_with_room): a loop over result rows makes and drops one per
// row, a batch of them at a time. What is kept unused stays a few kilobytes; those still kept
// when the thread ends are freed by a separate object, which the maker makes, never a release:
// a release must not allocate.
constexpr size_t kSpareRoom = 8;
template <class Obj>
struct Spares {
    static constexpr size_t kMost = 128;
    Obj* kept[kMost];
    uint32_t n;
    uint8_t state;  // as SpareBlock's
};
template <class Obj>
constinit thread_local Spares<Obj> t_spares{{}, 0, 0};

template <class Obj>
struct SparesReaper {
    ~SparesReaper() {
        Spares<Obj>& spare = t_spares<Obj>;
        spare.state = 2;
        while (spare.n != 0) delete spare.kept[--spare.n];
    }
};

template <class Obj>
[[gnu::always_inline]] inline Spares<Obj>* spares() noexcept {
    Spares<Obj>* spare = &t_spares<Obj>;
    asm("" : "+r"(spare));
    return spare;
}

template <class Obj>
[[gnu::noinline]] void make_spares_reaper(Spares<Obj>* spare) {
    static thread_local SparesReaper<Obj> reaper;
    (void)&reaper;
    spare->state = 1;
}

// Keeps `o`, made by a maker and holding nothing by now, with `room` items or entries of room;
// false when it is not kept (to be freed).
template <class Obj>
bool keep_spare(Obj* o, size_t room) noexcept {
    Spares<Obj>* spare = spares<Obj>();
    if (!o->reusable || room == 0 || room > kSpareRoom || spare->n == Spares<Obj>::kMost || spare->state != 1)
        return false;
    spare->kept[spare->n++] = o;
    return true;
}

// A kept one with room for `n`, taken from the list, or none.
template <class Obj, class Room>
Obj* take_spare(size_t n, Room room) {
    if (n == 0 || n > kSpareRoom) return nullptr;
    Spares<Obj>* spare = spares<Obj>();
    if (spare->state == 0) make_spares_reaper(spare);
    for (uint32_t i = spare->n; i != 0; --i) {
        Obj* o = spare->kept[i - 1];
        if (room(*o) < n) continue;
        spare->kept[i - 1] = spare->kept[--spare->n];
        o->rc.store(1, std::memory_order_relaxed);
        return o;
    }
    return nullptr;
}

// Keeps `a`, an array of its own whose items are all (), for a maker, emptied.
bool keep_spare_array(ArrayObj* a) noexcept {
    if (a->deferred.load(std::memory_order_relaxed) != nullptr || !keep_spare(a, a->items.capacity())) return false;
    a->items.clear();
    return true;
}

// Frees `m`, whose values are all () by now, or keeps it for a maker, emptied.
void free_map(MapObj* m) noexcept {
    if (!keep_spare(m, m->entries.room())) {
        delete m;
        return;
    }
    m->entries.clear_keeping_room();
}

// An array object whose items are all () by now: on the heap of its own, or
// in the block of its pieces, which it stays in until the block goes.
[[gnu::always_inline]] inline void free_array(ArrayObj* a, size_t own_gone = 0) noexcept {
    if (!a->piece) {
        if (!keep_spare_array(a)) delete a;
        return;
    }
    release_block(block_of(a), own_gone + 1);
}

// The objects whose last reference is gone and whose children are still to be
// released. Destruction runs in destructors, so it must not fail: most work
// lists fit the inline room, and when a longer one cannot grow for want of
// memory, that object is freed by a nested call instead.
// Frees an object that holds no script values (a string, a range, a custom
// value): false, with nothing done, for the other kinds.
bool free_leaf(HeapObj* obj) noexcept {
    switch (obj->kind) {
        case ValueKind::String: free_string(obj); return true;
        case ValueKind::Range: delete static_cast<RangeObj*>(obj); return true;
        case ValueKind::Custom: {
            auto* c = static_cast<CustomObj*>(obj);
            c->type->destroy(c);
            return true;
        }
        default: return false;
    }
}

using WorkList = absl::InlinedVector<HeapObj*, 64>;

void free_one(HeapObj* obj, WorkList& work) noexcept;

void drain(WorkList& work) noexcept {
    while (!work.empty()) {
        HeapObj* next = work.back();
        work.pop_back();
        free_one(next, work);
    }
}

void free_now(HeapObj* obj) noexcept {
    WorkList work;
    work.push_back(obj);
    drain(work);
}

// `obj` onto the work list, or freed at once where the list cannot grow.
void push_or_free(WorkList& work, HeapObj* obj) noexcept {
    try {
        work.push_back(obj);
    } catch (...) {
        free_now(obj);
    }
}

// Detaches the heap children of `v` whose last reference we hold onto the work list.
[[gnu::always_inline]] inline void collect(ScriptValue& v, WorkList& work) noexcept {
    if (!v.is_heap()) return;
    HeapObj* child = v.heap();
    // The reference is given up here; forget it without another release.
    new (&v) ScriptValue();
    if (child->rc.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (free_leaf(child)) return;  // no children of its own to list
    try {
        work.push_back(child);
    } catch (...) {
        free_now(child);
    }
}

// Releases the items of an array whose last reference is gone, then the
// array: leaves at once, in order, containers onto the work list. The pieces
// of the array's own block that only it holds (a split row, most often all of
// them) are let go of together, with one change of the block's count.
void free_items(ArrayObj* a, WorkList& work) noexcept {
    const OwnPieces own(a);
    size_t own_gone = 0;
    for (ScriptValue& v : a->items) {
        if (!v.is_heap()) continue;
        HeapObj* child = v.heap();
        if (own.holds(child)) {
            new (&v) ScriptValue();  // the pieces are trivially destructible
            if (child->rc.load(std::memory_order_acquire) == 1 || child->rc.fetch_sub(1, std::memory_order_acq_rel) == 1)
                ++own_gone;
            continue;
        }
        collect(v, work);
    }
    free_array(a, own_gone);
}

void free_one(HeapObj* obj, WorkList& work) noexcept {
    switch (obj->kind) {
        case ValueKind::Array: free_items(static_cast<ArrayObj*>(obj), work); break;
        case ValueKind::Map: {
            auto* m = static_cast<MapObj*>(obj);
            for (auto& [k, v] : m->entries) collect(v, work);
            if (m->literal_bytes != 0 && keep_literal_map(m)) break;
            free_map(m);
            break;
        }
        case ValueKind::Cell: {
            auto* c = static_cast<CellObj*>(obj);
            collect(c->value, work);
            delete c;
            break;
        }
        case ValueKind::FnPtr: {
            auto* f = static_cast<FnObj*>(obj);
            for (auto& v : f->captures) collect(v, work);
            for (auto& [k, v] : f->host_captures) collect(v, work);
            delete f;
            break;
        }
        default: free_leaf(obj); break;
    }
}

}  // namespace

void ForgottenPieces::give_up() noexcept {
    if (n_ != 0) release_block(block_, std::exchange(n_, 0));
    block_ = nullptr;
}

namespace {

// The rest of release_heap's pass over an array's items from item k, once
// item k turned out to be a container whose last reference was ours: what
// free_items does, `pending` first on the work list.
[[gnu::noinline]] void free_items_from(ArrayObj* a, size_t k, size_t own_gone, HeapObj* pending) noexcept {
    WorkList work;
    push_or_free(work, pending);
    const OwnPieces own(a);
    ScriptValue* items = a->items.data();
    const size_t n = a->items.size();
    for (++k; k < n; ++k) {
        ScriptValue& v = items[k];
        if (!v.is_heap()) continue;
        HeapObj* child = v.heap();
        if (own.holds(child)) {
            new (&v) ScriptValue();
            if (child->rc.load(std::memory_order_acquire) == 1 || child->rc.fetch_sub(1, std::memory_order_acq_rel) == 1)
                ++own_gone;
            continue;
        }
        collect(v, work);
    }
    free_array(a, own_gone);
    drain(work);
}

// The map's finish once its values are all (): kept for the next literal of its keys, or freed.
[[gnu::always_inline]] inline void finish_map(MapObj* m) noexcept {
    if (m->literal_bytes != 0 && keep_literal_map(m)) return;
    free_map(m);
}

// The rest of release_map's pass from the value at `at`, once the one before it turned out to be
// a container whose last reference was ours: what free_one does, `pending` first on the work list.
template <class It>
[[gnu::noinline]] void free_map_from(MapObj* m, It at, It end, HeapObj* pending) noexcept {
    WorkList work;
    push_or_free(work, pending);
    for (; at != end; ++at) collect(at->second, work);
    finish_map(m);
    drain(work);
}

// free_one's pass over a map whose last reference is gone, without a work list while every value
// whose last reference it gives up holds no script values (the arguments of a call, a row's fields).
// The values are let go of in the same order, and the map after them.
void release_map(MapObj* m) noexcept {
    for (auto it = m->entries.begin(), end = m->entries.end(); it != end; ++it) {
        ScriptValue& v = it->second;
        if (!v.is_heap()) continue;
        HeapObj* child = v.heap();
        new (&v) ScriptValue();  // the reference is given up here
        // Held by us alone, it can gain no other holder: no read-modify-write is needed.
        if (!(child->rc.load(std::memory_order_acquire) == 1 || child->rc.fetch_sub(1, std::memory_order_acq_rel) == 1))
            continue;
        if (free_leaf(child)) continue;
        free_map_from(m, std::next(it), end, child);
        return;
    }
    finish_map(m);
}

}  // namespace

void release_heap(HeapObj* obj) noexcept {
    switch (obj->kind) {
        // No script values inside: freed without a work list.
        case ValueKind::String: free_string(obj); return;
        case ValueKind::Range:
        case ValueKind::Custom: free_leaf(obj); return;
        case ValueKind::Array: break;
        case ValueKind::Map: release_map(static_cast<MapObj*>(obj)); return;
        default: free_now(obj); return;
    }
    // An array: free_items's pass, without a work list while every item whose
    // last reference it gives up holds no script values (a split row, a row of
    // strings and numbers).
    auto* a = static_cast<ArrayObj*>(obj);
    const OwnPieces own(a);
    ScriptValue* items = a->items.data();
    const size_t n = a->items.size();
    size_t own_gone = 0;
    // A run of items that are pieces of one other block (a list of texts made a block at a time),
    // whose last references were ours: that block's count is changed once for the run.
    PieceBlock* run_block = nullptr;
    size_t run = 0;
    for (size_t k = 0; k < n; ++k) {
        ScriptValue& v = items[k];
        if (!v.is_heap()) continue;
        HeapObj* child = v.heap();
        new (&v) ScriptValue();  // the reference is given up here
        if (own.holds(child)) {
            // The pieces are trivially destructible: the block's count is changed once for all of them.
            if (child->rc.load(std::memory_order_acquire) == 1 || child->rc.fetch_sub(1, std::memory_order_acq_rel) == 1)
                ++own_gone;
            continue;
        }
        if (child->piece && child->kind == ValueKind::String) {
            if (child->rc.load(std::memory_order_acquire) == 1 || child->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                PieceBlock* block = static_cast<StringPieceObj*>(child)->block;
                if (block != run_block) {
                    if (run != 0) release_block(run_block, run);
                    run_block = block;
                    run = 0;
                }
                ++run;
            }
            continue;
        }
        if (child->rc.fetch_sub(1, std::memory_order_acq_rel) != 1 || free_leaf(child)) continue;
        if (run != 0) release_block(run_block, run);
        free_items_from(a, k, own_gone, child);
        return;
    }
    if (run != 0) release_block(run_block, run);
    free_array(a, own_gone);
}

std::string demangled_type_name(const std::type_info& info) {
    int status = 0;
    char* text = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
    if (status != 0 || text == nullptr) return info.name();
    std::string out(text);
    std::free(text);
    return out;
}

ScriptValue ScriptValue::string(std::string text) { return from_heap(new StringObj(std::move(text))); }

namespace {

// A text longer than this is pointed into rather than copied, when its owner is known.
constexpr size_t kBorrowBytes = 512;

// A block of at least `need` bytes for `n` pieces, the thread's spare one where it is
// big enough, its array holding `n` items ().
struct NewBlock {
    PieceBlock* block;
    ArrayObj* array;
};
[[gnu::always_inline]] inline NewBlock take_block(size_t n, size_t need) {
    void* memory = nullptr;
    ArrayObj* a = nullptr;
    if (need <= kSpareBlockBytes) {
        SpareBlock* spare = spare_block();
        if (spare->array != nullptr) {
            ArrayObj* kept = std::exchange(spare->array, nullptr);
            if (block_of(kept)->bytes >= need) {
                a = kept;
                memory = block_of(kept);
            } else {
                free_block_array(kept);
            }
        }
    }
    PieceBlock* block;
    if (a != nullptr) {
        block = static_cast<PieceBlock*>(memory);
        block->live.store(n + 1, std::memory_order_relaxed);
        block->pieces = n;
        a->rc.store(1, std::memory_order_relaxed);
        a->plain_depth = 0;
        // Its items are all (): nothing to release. A row most often has the last one's count.
        if (a->items.size() != n) a->items.resize(n);
    } else {
        // Asked in the size malloc serves anyway (its 16-byte steps less its
        // 8-byte header), so a longer row can reuse the block at no cost.
        const size_t bytes = (need + 8 + 15) / 16 * 16 - 8;
        memory = ::operator new(bytes);
        block = new (memory) PieceBlock{n + 1, bytes, nullptr, n};
        a = new (static_cast<char*>(memory) + kPieceArrayAt) ArrayObj(std::vector<ScriptValue>(n));
        a->piece = true;
    }
    return {block, a};
}

// The block of string_pieces; with `kBorrow`, pointing into `text_owner`'s characters.
template <bool kBorrow>
ScriptValue make_pieces(std::string_view chars, std::span<const std::pair<size_t, size_t>> ranges,
                        HeapObj* text_owner) {
    static_assert(alignof(StringPieceObj) <= alignof(ArrayObj) && sizeof(ArrayObj) % alignof(StringPieceObj) == 0);
    const size_t n = ranges.size();
    const size_t pieces_at = kPieceArrayAt + sizeof(ArrayObj);
    const size_t chars_at = pieces_at + n * sizeof(StringPieceObj);
    const size_t need = chars_at + (kBorrow ? 0 : chars.size());
    const NewBlock made = take_block(n, need);
    PieceBlock* const block = made.block;
    ArrayObj* const a = made.array;
    auto* base = reinterpret_cast<char*>(block);
    const char* text = base + chars_at;
    if constexpr (kBorrow) {
        // Strings never change: the characters stay where they are while the block holds their owner.
        retain(text_owner);
        block->text_owner = text_owner;
        text = chars.data();
    } else if (chars.size() >= 8 && chars.size() <= 16) {
        // A row's text is most often short: copied as two words that may overlap.
        std::memcpy(base + chars_at, chars.data(), 8);
        std::memcpy(base + chars_at + chars.size() - 8, chars.data() + chars.size() - 8, 8);
    } else if (!chars.empty()) {
        std::memcpy(base + chars_at, chars.data(), chars.size());
    }
    auto* piece = reinterpret_cast<StringPieceObj*>(base + pieces_at);
    ScriptValue* item = a->items.data();
    for (const auto& [offset, length] : ranges) {
        // Each slot holds (): nothing to release.
        new (item++) ScriptValue(ScriptValue::from_heap(new (piece) StringPieceObj(text + offset, length, block)));
        ++piece;
    }
    return ScriptValue::from_heap(a);
}

}  // namespace

ScriptValue ScriptValue::string_pieces(std::string_view chars, std::span<const std::pair<size_t, size_t>> ranges,
                                       HeapObj* text_owner) {
    if (chars.size() <= kBorrowBytes || ranges.empty()) return string_pieces(chars, ranges);
    // The owner of the characters themselves: a piece of a block that points
    // into another string stands for that string.
    if (text_owner->piece)
        if (HeapObj* root = static_cast<StringPieceObj*>(text_owner)->block->text_owner) text_owner = root;
    return make_pieces<true>(chars, ranges, text_owner);
}

ScriptValue ScriptValue::string_pieces(std::string_view chars, std::span<const std::pair<size_t, size_t>> ranges) {
    if (ranges.empty()) return array(std::vector<ScriptValue>{});
    return make_pieces<false>(chars, ranges, nullptr);
}

ScriptValue ScriptValue::split_pieces(std::string_view chars, char sep, size_t n, HeapObj* text_owner) {
    static_assert(kBorrowBytes <= kSplitBytes, "a text that is copied is one split_pieces takes");
    if (chars.size() <= kBorrowBytes) return split_pieces(chars, sep);
    // The owner of the characters themselves, as string_pieces takes it.
    if (text_owner->piece)
        if (HeapObj* root = static_cast<StringPieceObj*>(text_owner)->block->text_owner) text_owner = root;
    const size_t pieces_at = kPieceArrayAt + sizeof(ArrayObj);
    const NewBlock made = take_block(n, pieces_at + n * sizeof(StringPieceObj));
    PieceBlock* const block = made.block;
    ArrayObj* const a = made.array;
    // Strings never change: the characters stay where they are while the block holds their owner.
    retain(text_owner);
    block->text_owner = text_owner;
    const char* const text = chars.data();
    const size_t len = chars.size();
    // Each piece is made where its separator is found: no list of ranges in between. The
    // count was taken from these very bytes, so exactly n - 1 separators are found.
    auto* piece = reinterpret_cast<StringPieceObj*>(reinterpret_cast<char*>(block) + pieces_at);
    ScriptValue* item = a->items.data();
    size_t start = 0;
    const auto emit = [&](size_t at) __attribute__((always_inline)) {
        // Each slot holds (): nothing to release.
        new (item++) ScriptValue(ScriptValue::from_heap(new (piece++) StringPieceObj(text + start, at - start, block)));
        start = at + 1;
    };
    for_each_byte(chars, sep, emit);
    // The rest, after the last separator.
    new (item) ScriptValue(ScriptValue::from_heap(new (piece) StringPieceObj(text + start, len - start, block)));
    return ScriptValue::from_heap(a);
}

namespace {

// The separators of a short text (at most kSplitBytes), found eight bytes at a time and kept
// as one mask a word (the top bit of each byte equal to `sep`), so that the block is made for
// their count and its pieces are made from the masks: the text is looked at once.
struct Separators {
    static constexpr size_t kMaxWords = ScriptValue::kSplitBytes / 8 + 1;
    uint64_t masks[kMaxWords];
    size_t words = 0;
    size_t n = 1;  // the pieces
};

[[gnu::always_inline]] inline void find_separators(std::string_view chars, char sep, Separators& out) {
    const size_t len = chars.size();
    const char* const p = chars.data();
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
    const uint64_t pattern = kOnes * static_cast<unsigned char>(sep);
    const auto matches = [&](uint64_t w) {
        const uint64_t x = w ^ pattern;
        return ~(((x & kLow7) + kLow7) | x | kLow7);
    };
    // How many bytes' top bits a mask has (no other bit is set): summed by one multiply,
    // not a call (the build targets processors without a count instruction).
    const auto top_bits = [](uint64_t m) { return static_cast<size_t>(((m >> 7) * kOnes) >> 56); };
    size_t words = 0, n = 1;
    if (len >= 8) {
        size_t i = 0;
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
            out.masks[words] = matches(w);
            n += top_bits(out.masks[words++]);
        }
        if (i < len) {
            // The last partial word read as the text's last eight bytes; those before `i` were looked at.
            uint64_t w;
            std::memcpy(&w, p + len - 8, 8);
            if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
            out.masks[words] = matches(w) >> ((8 - (len - i)) * 8);
            n += top_bits(out.masks[words++]);
        }
    } else {
        uint64_t m = 0;
        for (size_t i = 0; i < len; ++i)
            if (p[i] == sep) m |= uint64_t{0x80} << (8 * i);
        out.masks[words++] = m;
        n += top_bits(m);
    }
    out.words = words;
    out.n = n;
}

constexpr size_t kShortPiecesAt = kPieceArrayAt + sizeof(ArrayObj);

// The bytes a block of a short text's pieces takes.
[[gnu::always_inline]] inline size_t short_block_bytes(size_t n, size_t len) {
    return kShortPiecesAt + n * sizeof(StringPieceObj) + len;
}

// Copies the text into `block` and makes its pieces in `a`'s items, which hold () (nothing to release).
[[gnu::always_inline]] inline void fill_short(PieceBlock* block, ArrayObj* a, std::string_view chars,
                                              const Separators& found) {
    const size_t len = chars.size();
    const char* const p = chars.data();
    auto* base = reinterpret_cast<char*>(block);
    char* const text = base + kShortPiecesAt + found.n * sizeof(StringPieceObj);
    if (len >= 8 && len <= 16) {
        // A row's text is most often short: copied as two words that may overlap.
        std::memcpy(text, p, 8);
        std::memcpy(text + len - 8, p + len - 8, 8);
    } else if (len != 0) {
        std::memcpy(text, p, len);
    }
    auto* piece = reinterpret_cast<StringPieceObj*>(base + kShortPiecesAt);
    ScriptValue* item = a->items.data();
    size_t start = 0;
    for (size_t k = 0; k < found.words; ++k) {
        for (uint64_t bits = found.masks[k]; bits != 0; bits &= bits - 1) {
            const size_t at = 8 * k + (static_cast<size_t>(std::countr_zero(bits)) >> 3);
            new (item++) ScriptValue(ScriptValue::from_heap(new (piece++) StringPieceObj(text + start, at - start, block)));
            start = at + 1;
        }
    }
    // The rest, after the last separator.
    new (item) ScriptValue(ScriptValue::from_heap(new (piece) StringPieceObj(text + start, len - start, block)));
}

}  // namespace

ScriptValue ScriptValue::split_pieces(std::string_view chars, char sep) {
    Separators found;
    find_separators(chars, sep, found);
    const NewBlock made = take_block(found.n, short_block_bytes(found.n, chars.size()));
    fill_short(made.block, made.array, chars, found);
    return ScriptValue::from_heap(made.array);
}

bool ScriptValue::split_again(std::string_view chars, char sep) {
    if (kind_ != ValueKind::Array || chars.size() > kSplitBytes) return false;
    auto* a = static_cast<ArrayObj*>(p_);
    // Only a short text's block (its own copy of the characters), whose every reference is
    // this value's: its array's, and each piece's from the array alone.
    if (!a->piece || a->rc.load(std::memory_order_acquire) != 1 ||
        a->deferred.load(std::memory_order_acquire) != nullptr)
        return false;
    PieceBlock* const block = block_of(a);
    const size_t held = block->pieces;
    if (block->text_owner != nullptr || a->items.size() != held ||
        block->live.load(std::memory_order_acquire) != held + 1)
        return false;
    const OwnPieces own(a);
    for (const ScriptValue& item : a->items) {
        if (!item.is_heap() || !own.holds(item.p_) || item.p_->rc.load(std::memory_order_acquire) != 1) return false;
    }
    Separators found;
    find_separators(chars, sep, found);
    if (short_block_bytes(found.n, chars.size()) > block->bytes) return false;
    // The pieces are trivially destructible and referenced by their items alone: each item is
    // written over by the new row's piece, and before another count of them all are forgotten,
    // as a block given up and taken again holds () there.
    if (held != found.n) [[unlikely]] {
        for (ScriptValue& item : a->items) new (&item) ScriptValue();
        a->items.resize(found.n);
    }
    block->live.store(found.n + 1, std::memory_order_relaxed);
    block->pieces = found.n;
    a->plain_depth = 0;
    fill_short(block, a, chars, found);
    return true;
}

ScriptValue ScriptValue::array(ScriptArray a) { return std::move(a).into_value(); }

ScriptValue ScriptValue::map_with_room(size_t n) {
    if (MapObj* m = take_spare<MapObj>(n, [](const MapObj& o) { return o.entries.room(); })) return from_heap(m);
    auto* m = new MapObj();
    m->reusable = true;
    m->entries.reserve(n);
    return from_heap(m);
}

ScriptValue ScriptValue::array_of_units(size_t n) {
    if (ArrayObj* a = take_spare<ArrayObj>(n, [](const ArrayObj& o) { return o.items.capacity(); })) {
        a->plain_depth = 0;
        a->items.resize(n);
        return from_heap(a);
    }
    auto* a = new ArrayObj(std::vector<ScriptValue>(n));
    a->reusable = true;
    return from_heap(a);
}
ScriptValue ScriptValue::array(std::vector<ScriptValue> items) { return from_heap(new ArrayObj(std::move(items))); }

ScriptValue ScriptValue::deferred_array(std::unique_ptr<DeferredItems> items) {
    auto* a = new ArrayObj();
    a->deferred.store(items.release(), std::memory_order_release);
    return from_heap(a);
}

namespace {

// Deferred arrays are made into script values rarely (a script reading a result
// list it made): one lock serves them all.
std::mutex& deferred_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

void fill_deferred(const ArrayObj* a) {
    std::lock_guard lock(deferred_lock());
    const DeferredItems* d = a->deferred.load(std::memory_order_acquire);
    if (d == nullptr) return;  // made meanwhile by another reader
    auto* writable = const_cast<ArrayObj*>(a);
    std::vector<ScriptValue> items;
    d->fill(items);
    writable->items = std::move(items);
    writable->deferred.store(nullptr, std::memory_order_release);
    delete d;
}

DeferredItemsRead::DeferredItemsRead(const ScriptValue& v) {
    if (!v.has_deferred_items()) return;
    deferred_lock().lock();
    locked_ = true;
    items_ = static_cast<const ArrayObj*>(v.heap())->deferred.load(std::memory_order_acquire);
}

DeferredItemsRead::~DeferredItemsRead() {
    if (locked_) deferred_lock().unlock();
}
ScriptValue ScriptValue::map(ScriptObjectMap m) { return std::move(m).into_value(); }
ScriptValue ScriptValue::range(int64_t s, int64_t e, bool inc) { return from_heap(new RangeObj(s, e, inc)); }
ScriptValue ScriptValue::shared_cell(ScriptValue content) { return from_heap(new CellObj(std::move(content))); }

std::vector<ScriptValue>& ScriptValue::as_array_mut() {
    (void)as_array();  // a deferred array's items made first
    if (p_->rc.load(std::memory_order_acquire) != 1) {
        auto* copy = new ArrayObj(static_cast<const ArrayObj*>(p_)->items);
        release(p_);
        p_ = copy;
    }
    // What the caller puts in is not vouched for.
    p_->plain_depth = 0;
    return static_cast<ArrayObj*>(p_)->items;
}
const MapEntries& ScriptValue::as_map() const { return static_cast<const MapObj*>(p_)->entries; }
MapEntries& ScriptValue::as_map_mut() {
    if (p_->rc.load(std::memory_order_acquire) != 1) {
        auto* copy = new MapObj(static_cast<const MapObj*>(p_)->entries);
        release(p_);
        p_ = copy;
    }
    auto* m = static_cast<MapObj*>(p_);
    // Its entries may change: what its blocks cost is no longer known.
    m->literal_bytes = 0;
    return m->entries;
}

MapObj* take_literal_map(std::span<const std::string> keys) noexcept {
    SpareBlock* spare = spare_block();
    MapObj* m = spare->map;
    if (m == nullptr || m->entries.size() != keys.size()) return nullptr;
    std::size_t k = 0;
    for (const auto& [key, value] : m->entries)
        if (key != keys[k++]) return nullptr;
    spare->map = nullptr;
    m->rc.store(1, std::memory_order_relaxed);
    base::alloc_tracking::count_reused(m->literal_bytes);
    return m;
}
ScriptObjectMap ScriptValue::to_map_handle() const { return ScriptObjectMap(*this); }
int64_t ScriptValue::range_start() const { return static_cast<const RangeObj*>(p_)->start; }
int64_t ScriptValue::range_end() const { return static_cast<const RangeObj*>(p_)->end; }
bool ScriptValue::range_inclusive() const { return static_cast<const RangeObj*>(p_)->inclusive; }

const CustomType* ScriptValue::custom_type() const {
    return kind_ == ValueKind::Custom ? static_cast<const CustomObj*>(p_)->type : nullptr;
}

CellObj* ScriptValue::cell() const { return kind_ == ValueKind::Cell ? static_cast<CellObj*>(p_) : nullptr; }

std::optional<ScriptValue> ScriptValue::try_read() const {
    if (kind_ != ValueKind::Cell) return *this;
    auto* c = static_cast<CellObj*>(p_);
    if (c->borrow < 0) return std::nullopt;
    return c->value;
}

bool ScriptValue::try_write(ScriptValue content) {
    if (kind_ != ValueKind::Cell) {
        *this = std::move(content);
        return true;
    }
    auto* c = static_cast<CellObj*>(p_);
    if (c->borrow != 0) return false;
    c->value = std::move(content);
    return true;
}

ScriptValue ScriptValue::flatten() const {
    if (kind_ != ValueKind::Cell) return *this;
    return static_cast<CellObj*>(p_)->value;
}

std::string_view ScriptValue::type_name() const {
    switch (kind_) {
        case ValueKind::Unit: return "()";
        case ValueKind::Bool: return "bool";
        case ValueKind::Int: return "i64";
        case ValueKind::Float: return "f64";
        case ValueKind::Char: return "char";
        case ValueKind::String: return "string";
        case ValueKind::Array: return "array";
        case ValueKind::Map: return "map";
        case ValueKind::Range: return "range";
        case ValueKind::FnPtr: return "Fn";
        case ValueKind::Custom: return static_cast<const CustomObj*>(p_)->type->impl_name;
        case ValueKind::Cell: return "shared";
    }
    return "()";
}

const std::vector<ScriptValue>& ScriptArray::items() const {
    return value_.is_array() ? value_.as_array() : empty_items();
}
std::vector<ScriptValue>& ScriptArray::items_mut() {
    if (!value_.is_array()) value_ = ScriptValue::array(std::vector<ScriptValue>{});
    return value_.as_array_mut();
}
ScriptValue ScriptArray::into_value() && {
    if (!value_.is_array()) return ScriptValue::array(std::vector<ScriptValue>{});
    return std::move(value_);
}

size_t ScriptObjectMap::size() const { return value_.is_map() ? entries().size() : 0; }
void ScriptObjectMap::insert_or_assign(std::string key, ScriptValue v) {
    entries_mut().insert_or_assign(std::move(key), std::move(v));
}
const MapEntries& ScriptObjectMap::entries() const { return value_.is_map() ? value_.as_map() : empty_entries(); }
MapEntries& ScriptObjectMap::entries_mut() {
    if (!value_.is_map()) value_ = ScriptValue::from_heap(new MapObj());
    return value_.as_map_mut();
}
const ScriptValue* ScriptObjectMap::find(std::string_view key) const {
    const auto& e = entries();
    auto it = e.find(key_of(key));
    return it == e.end() ? nullptr : &it->second;
}
bool ScriptObjectMap::erase(std::string_view key) {
    if (!value_.is_map()) return false;
    auto& e = entries_mut();
    auto it = e.find(key_of(key));
    if (it == e.end()) return false;
    e.erase(it);
    return true;
}
ScriptValue ScriptObjectMap::into_value() && {
    if (!value_.is_map()) return ScriptValue::from_heap(new MapObj());
    return std::move(value_);
}

}  // namespace marrowvine::lang
