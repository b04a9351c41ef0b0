/*
 * Turns a traverser value into a key that owns what it compares, then hashes and compares keys
 * variant by variant. of() picks the variant from the value's kind and hands any failed property
 * read to its caller; the factories fill the handle fields, the payload or both, and hash() and
 * operator== read back just what the factory for that tag filled. Those two must change together:
 * keys that compare equal have to feed the hasher the same bytes, or a hash set would keep both.
 */
#include "traversal/dedup_key.hpp"

#include <utility>

namespace marrowvine::traversal {

namespace tv = value::tv;
using value::TvKind;

DedupKey DedupKey::of_value(value::ElementProperty v) {
    DedupKey k(Tag::Value);
    k.payload_->value = std::move(v);
    return k;
}

DedupKey DedupKey::vertex_property(value::VertexHandle owner, std::string key) {
    DedupKey k(Tag::VertexProperty);
    k.index_ = owner.index;
    k.generation_ = owner.generation;
    k.payload_->key = std::move(key);
    return k;
}

DedupKey DedupKey::property(std::string key, value::ElementProperty v) {
    DedupKey k(Tag::Property);
    k.payload_->key = std::move(key);
    k.payload_->value = std::move(v);
    return k;
}

DedupKey DedupKey::tuple(std::vector<DedupKey> items) {
    DedupKey k(Tag::Tuple);
    k.payload_->items = std::move(items);
    return k;
}

TResult<DedupKey> DedupKey::of(const value::GraphReader& g, const value::TraverserValue& v) {
    const auto by_value = [&]() -> TResult<DedupKey> {
        auto p = v.into_node_property(g);
        if (!p) return std::unexpected(std::move(p.error()));
        return of_value(std::move(*p));
    };
    switch (v.kind()) {
        case TvKind::Vertex: return vertex(v.as<tv::Vertex>()->handle);
        case TvKind::Edge: return edge(v.as<tv::Edge>()->handle);
        case TvKind::VertexProperty: {
            const auto* p = v.as<tv::VertexProperty>();
            // values() emits the reference standing for the value itself.
            if (p->lazy_value) return by_value();
            return vertex_property(p->owner, p->key.str());
        }
        case TvKind::EdgeProperty: {
            const auto* p = v.as<tv::EdgeProperty>();
            // Read ahead of the lazy test because both outcomes need the value, so a failed read
            // fails the key either way.
            auto value = v.into_node_property(g);
            if (!value) return std::unexpected(std::move(value.error()));
            if (p->lazy_value) return of_value(std::move(*value));
            return property(p->key.str(), std::move(*value));
        }
        case TvKind::PathProperty: {
            const auto& payload = *v.as<tv::PathProperty>()->payload;
            return property(payload.key.str(), payload.value);
        }
        default: return by_value();
    }
}

void DedupKey::hash(value::FnvHasher& h) const {
    // The tag goes in first, so vertex 5 and edge 5 of one generation feed different bytes.
    h.byte(static_cast<std::uint8_t>(tag_));
    switch (tag_) {
        case Tag::Vertex:
        case Tag::Edge:
            h.u32(index_);
            h.u32(generation_);
            return;
        case Tag::Value: payload_->value.hash(h); return;
        case Tag::VertexProperty:
            h.u32(index_);
            h.u32(generation_);
            h.text(payload_->key);
            return;
        case Tag::Property:
            h.text(payload_->key);
            payload_->value.hash(h);
            return;
        case Tag::Tuple:
            // The length marks where a nested tuple ends: without it ((a), b) and ((a, b)) would
            // both feed tuple, tuple, a, b.
            h.word(payload_->items.size());
            for (const auto& item : payload_->items) item.hash(h);
            return;
    }
}

bool operator==(const DedupKey& a, const DedupKey& b) {
    // Equal tags also mean that both keys carry the payload the cases below read.
    if (a.tag_ != b.tag_) return false;
    switch (a.tag_) {
        case DedupKey::Tag::Vertex:
        case DedupKey::Tag::Edge: return a.index_ == b.index_ && a.generation_ == b.generation_;
        case DedupKey::Tag::Value: return a.payload_->value == b.payload_->value;
        case DedupKey::Tag::VertexProperty:
            return a.index_ == b.index_ && a.generation_ == b.generation_ && a.payload_->key == b.payload_->key;
        case DedupKey::Tag::Property:
            return a.payload_->key == b.payload_->key && a.payload_->value == b.payload_->value;
        case DedupKey::Tag::Tuple: return a.payload_->items == b.payload_->items;
    }
    return false;
}

}  // namespace marrowvine::traversal
