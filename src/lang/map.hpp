// The map behind map values: the complete MapEntries and the heap object that
// holds them, for the files that build, read or iterate maps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <absl/container/btree_map.h>

#include "lang/value.hpp"

namespace marrowvine::lang {

// Unique string keys in ascending byte order. Most maps a script sees are small (a row's
// element map, a projection, a literal): up to kFlatMost entries they are kept sorted in one
// block sized for them, so a map made from a row is one allocation however many entries it
// has. A map that grows past that becomes a btree, where inserting stays cheap at any size.
// Either way an insertion or erasure may move the other entries: no pointer to an entry is
// kept across one (as with the btree alone).
class MapEntries {
    using Tree = absl::btree_map<std::string, ScriptValue>;
    using Mutable = std::pair<std::string, ScriptValue>;

public:
    using key_type = std::string;
    using mapped_type = ScriptValue;
    using value_type = std::pair<const std::string, ScriptValue>;
    using size_type = std::size_t;
    static constexpr std::size_t kFlatMost = 32;

private:
    // An entry in the flat block: seen as value_type, moved as its mutable twin (as the
    // btree's own slots are).
    union Slot {
        value_type value;
        Mutable mut;
        Slot() {}
        ~Slot() {}
    };
    static_assert(sizeof(value_type) == sizeof(Mutable));

    template <bool kConst>
    class Iter {
        using TreeIt = std::conditional_t<kConst, Tree::const_iterator, Tree::iterator>;
        using SlotPtr = std::conditional_t<kConst, const Slot*, Slot*>;

    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = MapEntries::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<kConst, const value_type&, value_type&>;
        using pointer = std::conditional_t<kConst, const value_type*, value_type*>;

        Iter() = default;
        explicit Iter(SlotPtr p) : slot_(p) {}
        explicit Iter(TreeIt t) : tree_(t), in_tree_(true) {}
        template <bool kOther, class = std::enable_if_t<kConst && !kOther>>
        Iter(const Iter<kOther>& o) : slot_(o.slot_), tree_(o.tree_), in_tree_(o.in_tree_) {}

        reference operator*() const { return in_tree_ ? *tree_ : slot_->value; }
        pointer operator->() const { return &**this; }
        Iter& operator++() {
            if (in_tree_) {
                ++tree_;
            } else {
                ++slot_;
            }
            return *this;
        }
        Iter operator++(int) {
            Iter was = *this;
            ++*this;
            return was;
        }
        Iter& operator--() {
            if (in_tree_) {
                --tree_;
            } else {
                --slot_;
            }
            return *this;
        }
        Iter operator--(int) {
            Iter was = *this;
            --*this;
            return was;
        }
        friend bool operator==(const Iter& a, const Iter& b) {
            return a.in_tree_ ? a.tree_ == b.tree_ : a.slot_ == b.slot_;
        }

    private:
        template <bool>
        friend class Iter;
        friend class MapEntries;
        SlotPtr slot_ = nullptr;
        TreeIt tree_{};
        bool in_tree_ = false;
    };

public:
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    MapEntries() noexcept = default;
    MapEntries(const MapEntries& o) {
        if (o.is_tree()) {
            tree_ = new Tree(*o.tree_);
            cap_ = kTree;
            return;
        }
        if (o.size_ == 0) return;
        slots_ = allocate(o.size_);
        cap_ = o.size_;
        for (; size_ < o.size_; ++size_) new (&slots_[size_].mut) Mutable(o.slots_[size_].mut);
    }
    MapEntries(MapEntries&& o) noexcept : slots_(o.slots_), size_(o.size_), cap_(o.cap_) {
        o.slots_ = nullptr;
        o.size_ = o.cap_ = 0;
    }
    MapEntries& operator=(const MapEntries& o) {
        if (this != &o) *this = MapEntries(o);
        return *this;
    }
    MapEntries& operator=(MapEntries&& o) noexcept {
        if (this != &o) {
            release();
            slots_ = std::exchange(o.slots_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
        }
        return *this;
    }
    ~MapEntries() { release(); }

    std::size_t size() const { return is_tree() ? tree_->size() : size_; }
    bool empty() const { return size() == 0; }
    // Room for `n` entries in all, in one block (a map whose entries are known ahead).
    void reserve(std::size_t n) {
        if (!is_tree() && n > cap_ && n <= kFlatMost) regrow(n);
    }

    iterator begin() { return is_tree() ? iterator(tree_->begin()) : iterator(slots_); }
    iterator end() { return is_tree() ? iterator(tree_->end()) : iterator(slots_ + size_); }
    const_iterator begin() const { return is_tree() ? const_iterator(ctree().begin()) : const_iterator(slots_); }
    const_iterator end() const { return is_tree() ? const_iterator(ctree().end()) : const_iterator(slots_ + size_); }

    template <class K>
    iterator find(const K& key) {
        const std::string_view k = view(key);
        if (is_tree()) return iterator(tree_->find(key_of(k)));
        const std::size_t at = lower(k);
        return iterator(slots_ + (at < size_ && slots_[at].value.first == k ? at : size_));
    }
    template <class K>
    const_iterator find(const K& key) const {
        const std::string_view k = view(key);
        if (is_tree()) return const_iterator(ctree().find(key_of(k)));
        const std::size_t at = lower(k);
        return const_iterator(slots_ + (at < size_ && slots_[at].value.first == k ? at : size_));
    }
    template <class K>
    bool contains(const K& key) const {
        return find(key) != end();
    }

    template <class K, class V>
    std::pair<iterator, bool> insert_or_assign(K&& key, V&& v) {
        return place<true>(std::forward<K>(key), std::forward<V>(v));
    }
    template <class K, class V>
    std::pair<iterator, bool> try_emplace(K&& key, V&& v) {
        return place<false>(std::forward<K>(key), std::forward<V>(v));
    }
    template <class K, class V>
    std::pair<iterator, bool> emplace(K&& key, V&& v) {
        return try_emplace(std::forward<K>(key), std::forward<V>(v));
    }
    template <class K>
    ScriptValue& operator[](K&& key) {
        return try_emplace(std::forward<K>(key), ScriptValue()).first->second;
    }
    template <class K>
    const ScriptValue& at(const K& key) const {
        const_iterator it = find(key);
        if (it == end()) throw std::out_of_range("map key");
        return it->second;
    }
    template <class K>
    std::size_t count(const K& key) const {
        return contains(key) ? 1 : 0;
    }
    // The entry of `key` (made with `v` when new); at end() when the key follows every other,
    // as entries taken in ascending order do, without a search.
    template <class K, class V>
    iterator emplace_hint(const_iterator hint, K&& key, V&& v) {
        if (is_tree()) return iterator(tree_->emplace_hint(hint.tree_, std::forward<K>(key), std::forward<V>(v)));
        const std::string_view k = view(key);
        if (hint.slot_ == slots_ + size_ && (size_ == 0 || slots_[size_ - 1].value.first < k))
            return put(size_, std::forward<K>(key), std::forward<V>(v)).first;
        return try_emplace(std::forward<K>(key), std::forward<V>(v)).first;
    }
    // A new entry () whose key follows every key of the map (entries taken in ascending order,
    // as a row's are), without a search: its value.
    template <class K>
    ScriptValue& append(K&& key) {
        if (is_tree() || size_ == kFlatMost)
            return emplace_hint(end(), std::forward<K>(key), ScriptValue())->second;
        if (size_ == cap_) regrow(std::min<std::size_t>(kFlatMost, cap_ < 2 ? 2 : cap_ * 2));
        // Made in its place: a key that throws leaves the map as it was.
        Mutable* made = new (&slots_[size_].mut) Mutable(std::piecewise_construct,
                                                          std::forward_as_tuple(std::forward<K>(key)), std::tuple<>());
        ++size_;
        return made->second;
    }
    // The entry after the one erased.
    iterator erase(const_iterator it) {
        if (is_tree()) return iterator(tree_->erase(it.tree_));
        const std::size_t at = static_cast<std::size_t>(it.slot_ - slots_);
        for (std::size_t i = at; i + 1 < size_; ++i) slots_[i].mut = std::move(slots_[i + 1].mut);
        slots_[--size_].mut.~Mutable();
        return iterator(slots_ + at);
    }
    template <class K, class = std::enable_if_t<!std::is_convertible_v<const K&, const_iterator>>>
    std::size_t erase(const K& key) {
        const_iterator it = std::as_const(*this).find(key);
        if (it == end()) return 0;
        erase(it);
        return 1;
    }
    void clear() { release(); }
    // How many entries fit in the flat block as it stands (0 for a btree).
    std::size_t room() const { return is_tree() ? 0 : cap_; }
    // No entries, the flat block's room kept.
    void clear_keeping_room() noexcept {
        if (is_tree()) return release();
        for (std::size_t i = 0; i < size_; ++i) slots_[i].mut.~Mutable();
        size_ = 0;
    }
    void swap(MapEntries& o) noexcept {
        std::swap(slots_, o.slots_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }

private:
    static constexpr std::uint32_t kTree = UINT32_MAX;  // cap_ of a map held as a btree

    template <class K>
    static std::string_view view(const K& k) {
        if constexpr (std::is_convertible_v<const K&, std::string_view>) {
            return k;
        } else {
            return std::string_view(k.data(), k.size());
        }
    }
    bool is_tree() const { return cap_ == kTree; }
    const Tree& ctree() const { return *tree_; }
    static Slot* allocate(std::size_t n) { return static_cast<Slot*>(::operator new(n * sizeof(Slot))); }
    // Where `k` is or would go among the flat entries.
    std::size_t lower(std::string_view k) const {
        std::size_t lo = 0, hi = size_;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (std::string_view(slots_[mid].value.first) < k) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }
    void release() noexcept {
        if (is_tree()) {
            delete tree_;
        } else if (slots_ != nullptr) {
            for (std::size_t i = 0; i < size_; ++i) slots_[i].mut.~Mutable();
            ::operator delete(static_cast<void*>(slots_));
        }
        slots_ = nullptr;
        size_ = cap_ = 0;
    }
    // The flat entries moved to a block of `n` slots.
    void regrow(std::size_t n) {
        Slot* grown = allocate(n);
        for (std::size_t i = 0; i < size_; ++i) {
            new (&grown[i].mut) Mutable(std::move(slots_[i].mut));
            slots_[i].mut.~Mutable();
        }
        ::operator delete(static_cast<void*>(slots_));
        slots_ = grown;
        cap_ = static_cast<std::uint32_t>(n);
    }
    // The entry of `key`, made with `v` when new; with kAssign, given `v` when there already.
    template <bool kAssign, class K, class V>
    std::pair<iterator, bool> place(K&& key, V&& v) {
        if (is_tree()) {
            auto [it, added] = kAssign ? tree_->insert_or_assign(std::string(std::forward<K>(key)), std::forward<V>(v))
                                       : tree_->try_emplace(std::string(std::forward<K>(key)), std::forward<V>(v));
            return {iterator(it), added};
        }
        const std::string_view k = view(key);
        const std::size_t at = lower(k);
        if (at < size_ && slots_[at].value.first == k) {
            if constexpr (kAssign) slots_[at].value.second = std::forward<V>(v);
            return {iterator(slots_ + at), false};
        }
        return put(at, std::forward<K>(key), std::forward<V>(v));
    }
    // A new entry at flat place `at`: past kFlatMost entries the map becomes a btree.
    template <class K, class V>
    std::pair<iterator, bool> put(std::size_t at, K&& key, V&& v) {
        if (size_ == kFlatMost) {
            auto* tree = new Tree();
            for (std::size_t i = 0; i < size_; ++i)
                tree->emplace_hint(tree->end(), std::move(slots_[i].mut.first), std::move(slots_[i].mut.second));
            release();
            tree_ = tree;
            cap_ = kTree;
            auto [it, added] = tree_->try_emplace(std::string(std::forward<K>(key)), std::forward<V>(v));
            return {iterator(it), added};
        }
        if (size_ == cap_) regrow(std::min<std::size_t>(kFlatMost, cap_ < 2 ? 2 : cap_ * 2));
        if (at == size_) {
            // Made in its place: a key that throws leaves the map as it was.
            new (&slots_[size_].mut) Mutable(std::string(std::forward<K>(key)), ScriptValue(std::forward<V>(v)));
            ++size_;
            return {iterator(slots_ + at), true};
        }
        // The entry is made first: a key that throws leaves the map as it was.
        Mutable made(std::string(std::forward<K>(key)), ScriptValue(std::forward<V>(v)));
        new (&slots_[size_].mut) Mutable(std::move(slots_[size_ - 1].mut));
        for (std::size_t i = size_ - 1; i > at; --i) slots_[i].mut = std::move(slots_[i - 1].mut);
        slots_[at].mut = std::move(made);
        ++size_;
        return {iterator(slots_ + at), true};
    }

    union {
        Slot* slots_ = nullptr;
        Tree* tree_;
    };
    std::uint32_t size_ = 0;
    std::uint32_t cap_ = 0;
};

struct MapObj final : HeapObj {
    MapEntries entries;
    // What the map's own blocks cost (the object, its nodes, its keys), when a literal built it
    // so and nothing changed its entries since: it may then serve a later run of a literal of
    // the same keys (take_literal_map). 0 otherwise.
    uint32_t literal_bytes = 0;
    MapObj() : HeapObj(ValueKind::Map) {}
    explicit MapObj(MapEntries e) : HeapObj(ValueKind::Map), entries(std::move(e)) {}
};

// A literal of at most this many keys may be served by the thread's spare map.
inline constexpr std::size_t kLiteralMapKeys = 4;

// The map a literal built that this thread gave up last, when its keys are `keys` in this order:
// taken, with every value (), for the literal to set in order (a loop passing `#{id: id}` to a
// call then allocates nothing for it). Null when the thread keeps none of those keys. While kept
// it counts as released memory, and as built again when taken.
MapObj* take_literal_map(std::span<const std::string> keys) noexcept;


}  // namespace marrowvine::lang
