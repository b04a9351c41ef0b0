#include "lang/cycles.hpp"

#include <algorithm>
#include <memory>

#include <absl/container/flat_hash_map.h>

#include "lang/ast.hpp"
#include "lang/map.hpp"

namespace marrowvine::lang {

namespace {

// A heap object or a script instance met while walking from the tracked closures.
struct Node {
    const void* id;
    HeapObj* obj = nullptr;                                 // null for an instance
    const std::shared_ptr<ScriptInstance>* inst = nullptr;  // for an instance: one owner of it
    int64_t refs = 0;                                       // counts not explained by the walked graph
    bool alive = false;
};

bool holds_links(const ScriptValue& v) {
    switch (v.kind()) {
        case ValueKind::Cell:
        case ValueKind::Array:
        case ValueKind::Map:
        case ValueKind::FnPtr: return true;
        default: return false;
    }
}

// Calls `value_edge(const ScriptValue&)` for each linking value the node holds
// and `inst_edge(const std::shared_ptr<ScriptInstance>&)` for a closure's instance.
template <class V, class I>
void for_each_edge(const Node& n, V&& value_edge, I&& inst_edge) {
    if (!n.obj) {
        for (const auto& [name, v] : (*n.inst)->consts)
            if (holds_links(v)) value_edge(v);
        return;
    }
    switch (n.obj->kind) {
        case ValueKind::Cell: {
            const ScriptValue& v = static_cast<CellObj*>(n.obj)->value;
            if (holds_links(v)) value_edge(v);
            break;
        }
        case ValueKind::Array:
            // Items still deferred hold no links (DeferredItems): there is nothing to list.
            for (const ScriptValue& v : static_cast<ArrayObj*>(n.obj)->items)
                if (holds_links(v)) value_edge(v);
            break;
        case ValueKind::Map:
            for (const auto& [k, v] : static_cast<MapObj*>(n.obj)->entries)
                if (holds_links(v)) value_edge(v);
            break;
        case ValueKind::FnPtr: {
            auto* f = static_cast<FnObj*>(n.obj);
            for (const ScriptValue& v : f->captures)
                if (holds_links(v)) value_edge(v);
            for (const auto& [name, v] : f->host_captures)
                if (holds_links(v)) value_edge(v);
            if (f->instance) inst_edge(f->instance);
            break;
        }
        default: break;
    }
}

}  // namespace

ClosureTracker::~ClosureTracker() { collect(); }

void ClosureTracker::release_all() {
    collect();
    std::vector<ScriptValue> left = std::move(tracked_);
    tracked_.clear();
    next_collection_ = 256;
}

void ClosureTracker::collect() {
    if (tracked_.empty()) return;
    std::vector<Node> nodes;
    absl::flat_hash_map<const void*, uint32_t> index;
    auto add_value = [&](const ScriptValue& v) {
        HeapObj* o = v.heap();
        auto [it, fresh] = index.try_emplace(o, static_cast<uint32_t>(nodes.size()));
        if (fresh) nodes.push_back({o, o, nullptr, static_cast<int64_t>(o->rc.load(std::memory_order_acquire))});
        return it->second;
    };
    auto add_inst = [&](const std::shared_ptr<ScriptInstance>& p) {
        auto [it, fresh] = index.try_emplace(p.get(), static_cast<uint32_t>(nodes.size()));
        if (fresh) nodes.push_back({p.get(), nullptr, &p, static_cast<int64_t>(p.use_count())});
        return it->second;
    };

    // Walk everything the tracked closures reach; the tracker's own reference
    // does not keep a closure alive.
    for (const ScriptValue& f : tracked_) nodes[add_value(f)].refs -= 1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        Node cur = nodes[i];  // the walk appends to `nodes`
        for_each_edge(cur, add_value, add_inst);
    }

    // Take away every count that comes from inside the walked graph.
    for (size_t i = 0; i < nodes.size(); ++i)
        for_each_edge(
            nodes[i], [&](const ScriptValue& v) { nodes[index.at(v.heap())].refs -= 1; },
            [&](const std::shared_ptr<ScriptInstance>& p) { nodes[index.at(p.get())].refs -= 1; });

    // What is still counted from outside is alive, and so is all it reaches.
    std::vector<uint32_t> work;
    for (uint32_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].refs > 0) {
            nodes[i].alive = true;
            work.push_back(i);
        }
    auto mark = [&](uint32_t k) {
        if (!nodes[k].alive) {
            nodes[k].alive = true;
            work.push_back(k);
        }
    };
    while (!work.empty()) {
        uint32_t i = work.back();
        work.pop_back();
        for_each_edge(
            nodes[i], [&](const ScriptValue& v) { mark(index.at(v.heap())); },
            [&](const std::shared_ptr<ScriptInstance>& p) { mark(index.at(p.get())); });
    }

    // Break the links of the rest. Everything is held first, so no object is
    // freed while the links are being cut; dropping the holds frees them.
    std::vector<ScriptValue> held;
    std::vector<std::shared_ptr<ScriptInstance>> held_instances;
    for (const Node& n : nodes) {
        if (n.alive) continue;
        if (n.obj) {
            retain(n.obj);
            held.push_back(ScriptValue::from_heap(n.obj));
        } else {
            held_instances.push_back(*n.inst);
        }
    }
    if (held.empty() && held_instances.empty()) {
        next_collection_ = std::max<size_t>(256, 2 * tracked_.size());
        return;
    }
    std::vector<ScriptValue> cut;
    std::vector<std::shared_ptr<ScriptInstance>> cut_instances;
    for (ScriptValue& v : held) {
        switch (v.kind()) {
            case ValueKind::Cell: cut.push_back(std::move(static_cast<CellObj*>(v.heap())->value)); break;
            case ValueKind::FnPtr: {
                auto* f = static_cast<FnObj*>(v.heap());
                for (ScriptValue& c : f->captures) cut.push_back(std::move(c));
                for (auto& [name, c] : f->host_captures) cut.push_back(std::move(c));
                cut_instances.push_back(std::move(f->instance));
                break;
            }
            default: break;  // arrays and maps go when their holders go
        }
    }
    for (auto& inst : held_instances) {
        for (auto& [name, v] : inst->consts) cut.push_back(std::move(v));
        inst->consts.clear();
    }
    std::vector<ScriptValue> survivors;
    for (ScriptValue& f : tracked_)
        if (nodes[index.at(f.heap())].alive) survivors.push_back(std::move(f));
    tracked_ = std::move(survivors);
    next_collection_ = std::max<size_t>(256, 2 * tracked_.size());
    cut.clear();
    cut_instances.clear();
    held.clear();
    held_instances.clear();
}

}  // namespace marrowvine::lang
