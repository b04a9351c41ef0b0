// The identity under which two traverser values count as the same for dedup()
// and the set functions: elements by handle, a vertex property by owner and
// key, edge and path properties by key and value, everything else by value.
// A key holds no reference to the graph once built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "traversal/failure.hpp"
#include "value/element_property.hpp"
#include "value/graph_reader.hpp"
#include "value/hash.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::traversal {

class DedupKey {
 public:
    enum class Tag : std::uint8_t { Vertex = 0, Edge = 1, Value = 2, VertexProperty = 3, Property = 4, Tuple = 5 };

    static DedupKey vertex(value::VertexHandle h) { return DedupKey(Tag::Vertex, h.index, h.generation); }
    static DedupKey edge(value::EdgeHandle h) { return DedupKey(Tag::Edge, h.index, h.generation); }
    static DedupKey of_value(value::ElementProperty v);
    static DedupKey vertex_property(value::VertexHandle owner, std::string key);
    static DedupKey property(std::string key, value::ElementProperty v);
    static DedupKey tuple(std::vector<DedupKey> items);

    // The key of a traverser value; fails only where reading the value's
    // property form fails (a property of a removed element).
    static TResult<DedupKey> of(const value::GraphReader& g, const value::TraverserValue& v);

    Tag tag() const { return tag_; }
    // The slot index and generation of a Vertex or Edge key.
    std::pair<std::uint32_t, std::uint32_t> handle() const { return {index_, generation_}; }

    void hash(value::FnvHasher& h) const;
    std::uint64_t hash_value() const {
        value::FnvHasher h;
        hash(h);
        return h.state;
    }
    friend bool operator==(const DedupKey& a, const DedupKey& b);
    DedupKey clone() const { return *this; }

 private:
    // What only some variants carry; kept out of line so that element keys,
    // by far the most common, stay small in the hash sets.
    struct Payload {
        std::string key;
        value::ElementProperty value;
        std::vector<DedupKey> items;
    };

    DedupKey(Tag tag, std::uint32_t index, std::uint32_t generation) : tag_(tag), index_(index), generation_(generation) {}
    explicit DedupKey(Tag tag) : tag_(tag), payload_(std::make_unique<Payload>()) {}

    Tag tag_;
    std::uint32_t index_ = 0;
    std::uint32_t generation_ = 0;
    std::unique_ptr<Payload> payload_;

 public:
    DedupKey(const DedupKey& other)
        : tag_(other.tag_), index_(other.index_), generation_(other.generation_),
          payload_(other.payload_ ? std::make_unique<Payload>(*other.payload_) : nullptr) {}
    DedupKey(DedupKey&&) noexcept = default;
    DedupKey& operator=(const DedupKey& other) {
        if (this != &other) *this = DedupKey(other);
        return *this;
    }
    DedupKey& operator=(DedupKey&&) noexcept = default;
    ~DedupKey() = default;
};

// The FNV-1a hash of the key, its bits spread by a final mix so that the
// table's slot and tag bits both vary with every byte fed.
struct DedupKeyHash {
    std::size_t operator()(const DedupKey& k) const {
        std::uint64_t h = k.hash_value();
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return static_cast<std::size_t>(h);
    }
};

using DedupKeySet = absl::flat_hash_set<DedupKey, DedupKeyHash>;

}  // namespace marrowvine::traversal
