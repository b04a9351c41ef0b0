/*
 * Implements the traversal value of scripts: its list of steps, the graph it runs on and the
 * access rules it carries. Appending makes a new value, and step lists can share one buffer so
 * that a chain of calls need not copy every step. A graph is either the script's own (private) or
 * the host's, and that flag together with the graphs named in side effects decides whether the
 * waiver applies when a request is authorized. The factories at the end open or create graphs and
 * attach the access of the calling script.
 */
#include "script/traversal_value.hpp"

#include <fcntl.h>

#include <algorithm>

#include "script/dynamic/text.hpp"
#include "error/diagnostic.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "base/thread_owned.hpp"
#include "traversal/graph_source.hpp"

namespace marrowvine::script::source {

// Short lists stay in the local slots and allocate no buffer; longer ones start in a shared
// buffer.
StepList::StepList(std::vector<StepPtr> items) {
    if (items.size() <= kLocal) {
        for (std::size_t i = 0; i < items.size(); ++i) local_[i] = std::move(items[i]);
        size_ = items.size();
        return;
    }
    buffer_ = std::make_shared<Buffer>(std::max(items.size(), Buffer::kInline));
    for (std::size_t i = 0; i < items.size(); ++i) buffer_->items[i] = std::move(items[i]);
    // Relaxed order is enough because no other list can see the new buffer yet. The count must
    // equal size_, or the next append could not claim its slot.
    buffer_->used.store(items.size(), std::memory_order_relaxed);
    size_ = items.size();
}

void StepList::push_back_slow(StepPtr step) {
    if (buffer_ && size_ < buffer_->capacity) {
        // Claim the slot after our last step; only one value may extend the buffer there.
        std::size_t expected = size_;
        // Say two lists of 5 steps share a buffer with used at 5. The first append moves used to 6
        // and writes slot 5; the second expects 5, finds 6 and takes a buffer of its own below.
        // Neither list sees the other's step, as each reads only up to its own size_.
        if (buffer_->used.compare_exchange_strong(expected, size_ + 1, std::memory_order_acq_rel)) {
            buffer_->items[size_] = std::move(step);
            ++size_;
            return;
        }
    }
    // Doubling keeps repeated appends cheap: 5 steps ask for room for 10, and fewer than 4 ask for
    // 8.
    auto grown = std::make_shared<Buffer>(size_ < 4 ? 8 : size_ * 2);
    if (buffer_) {
        // Copied, not moved, because other lists may still read these slots. The local slots in
        // the other branch belong to this list alone and can be moved.
        for (std::size_t i = 0; i < size_; ++i) grown->items[i] = buffer_->items[i];
    } else {
        for (std::size_t i = 0; i < size_; ++i) grown->items[i] = std::move(local_[i]);
    }
    grown->items[size_] = std::move(step);
    grown->used.store(size_ + 1, std::memory_order_relaxed);
    buffer_ = std::move(grown);
    ++size_;
}

ScriptGraphTraversalSource::ScriptGraphTraversalSource() : access(ScriptAccess::shared_default()) {}

namespace {
// Returns the source itself when its donation flag is on, otherwise null. The flag is cleared
// first, so one donation is taken at most once.
ScriptGraphTraversalSource* donated(const ScriptGraphTraversalSource& self) {
    if (!self.donation.on) return nullptr;
    self.donation.on = false;
    // The donated value is a non-const object nothing else reads.
    return const_cast<ScriptGraphTraversalSource*>(&self);
}
}  // namespace

ScriptGraphTraversalSource::ScriptGraphTraversalSource(Appending, const ScriptGraphTraversalSource& self, StepPtr step)
    : ScriptGraphTraversalSource(self, donated(self)) {
    // The delegated constructor has already filled in the steps of self, so the new step lands
    // after them.
    steps.push_back(std::move(step));
}



// Callable only on an expiring value, which it changes in place and moves out. Both the access and
// the private flag are overwritten, so callers must pass the flag even when it stays the same.
ScriptGraphTraversalSource ScriptGraphTraversalSource::with_access(std::shared_ptr<const ScriptAccess> new_access,
                                                                   bool private_flag) && {
    access = std::move(new_access);
    private_graph = private_flag;
    return std::move(*this);
}

// Collects the graphs that side-effect steps brought in from the host, skipping those marked as
// private. A graph used by two steps is listed twice.
std::vector<std::shared_ptr<graph::AnyGraph>> ScriptGraphTraversalSource::host_side_effect_graphs() const {
    std::vector<std::shared_ptr<graph::AnyGraph>> out;
    for (const auto& step : steps) {
        if (!step) continue;
        if (auto g = side_effect_graph(*step); g && g->graph && !g->from_private) out.push_back(g->graph);
    }
    return out;
}

GraphOrigin ScriptGraphTraversalSource::graph_origin() const {
    GraphOrigin origin;
    origin.graphs = host_side_effect_graphs();
    // The traversal's own graph counts as a host graph only when it is not private. A private
    // traversal over A with a host side-effect graph B yields just B.
    if (!private_graph && graph) origin.graphs.push_back(graph);
    origin.access = access;
    return origin;
}

traversal::Restrictions ScriptGraphTraversalSource::restrictions() const {
    traversal::Restrictions r;
    r.authorizer = access ? access->authorizer : nullptr;
    r.options_in_force = access ? access->preset_options : nullptr;
    r.waiver = private_graph;
    // One host graph in a side effect is enough to withdraw the waiver of a private traversal. The
    // step is then also declared as creating data, so that the authorizer gets to judge it.
    if (!host_side_effect_graphs().empty()) {
        r.waiver = false;
        r.declared.emplace_back("with_side_effect",
                                traversal::StepAccess{error::ActionKind::Create, error::ResourceKind::Data,
                                                      std::nullopt, std::nullopt});
    }
    return r;
}

namespace {

// The request an authorizer whose answers are fixed last allowed on this thread, with the waiver
// it was asked under: asked again of that one (held, so no other takes its address), it is
// allowed again. A loop of saved-query calls under a policy asks once.
struct PassedRequest {
    std::shared_ptr<const graph::authorization::Authorizer> authorizer;
    bool waiver = false;
    traversal::StepAccess request;  // its definition kind a view of `kind`, held here
    std::string kind;
};
// Null until a request has been recorded on this thread, so readers must test it first.
constinit thread_local PassedRequest* t_passed_request = nullptr;

}  // namespace

std::expected<void, lang::ScriptEvalError> ScriptGraphTraversalSource::require(
    std::string_view operation, const traversal::StepAccess& request) const {
    // What the restrictions add to the authorizer (the waiver) only ever lets a refused request
    // through: under an authorizer that refuses nothing there is nothing to build.
    if (refuses_nothing()) return {};
    // Reading through access relies on refuses_nothing() having returned true when there is no
    // access or no authorizer.
    const bool fixed = access->authorizer->answers_fixed();
    // As restrictions() sets it: a source step's host graph takes the waiver away.
    const bool waiver = private_graph && (steps.empty() || host_side_effect_graphs().empty());
    if (fixed) {
        const PassedRequest* passed = t_passed_request;
        // All three must match: the same authorizer object, the same waiver and an equal request.
        // A change in any of them leads to a full check.
        if (passed != nullptr && passed->authorizer == access->authorizer && passed->waiver == waiver &&
            passed->request == request) {
            return {};
        }
    }
    traversal::Restrictions r = restrictions();
    // A refusal returns before anything is recorded, so only allowed requests are remembered and a
    // refused one is asked again each time.
    if (auto s = r.authorize(operation, request); !s) return std::unexpected(dynamic::script_error(s.error()));
    // Recorded only if the check ran under the waiver computed above, since that is the value
    // later calls compare. There is one slot per thread, so a newly allowed request replaces the
    // last.
    if (fixed && r.waiver == waiver) {
        PassedRequest& passed = base::thread_owned(t_passed_request);
        passed.authorizer = access->authorizer;
        passed.waiver = waiver;
        passed.request = request;
        // The copied request still views the caller's characters, which may be gone by the next
        // call, so the text is copied and the view pointed at that copy.
        if (request.definition_kind) {
            passed.kind.assign(*request.definition_kind);
            passed.request.definition_kind = std::string_view(passed.kind);
        }
    }
    return {};
}

// Graphs are compared by pointer: one of the known host graphs comes back as not private, any
// other as private. An equal copy of a host graph therefore counts as private.
ScriptGraphTraversalSource GraphOrigin::source(std::shared_ptr<graph::AnyGraph> g) const {
    bool own = false;
    for (const auto& known : graphs)
        if (known == g) own = true;
    ScriptGraphTraversalSource out = ScriptGraphSource::graph(std::move(g));
    out.access = access ? access : ScriptAccess::shared_default();
    out.private_graph = !own;
    return out;
}

std::shared_ptr<graph::AnyGraph> make_shared_graph(graph::TraversalGraph graph) {
    return graph::shared::Graph::new_(std::move(graph));
}

namespace {

// A traversal value over a new graph of the script's own.
ScriptGraphTraversalSource private_source(graph::TraversalGraph graph) {
    ScriptGraphTraversalSource out;
    out.graph = make_shared_graph(std::move(graph));
    out.private_graph = true;
    return out;
}

}  // namespace

ScriptGraphTraversalSource ScriptGraphSource::empty() { return private_source(graph::TraversalGraph()); }
ScriptGraphTraversalSource ScriptGraphSource::tinkerpop_modern() {
    return private_source(graph::TraversalGraph::tinkerpop_modern());
}
ScriptGraphTraversalSource ScriptGraphSource::file_tree() { return private_source(graph::TraversalGraph::file_tree()); }
ScriptGraphTraversalSource ScriptGraphSource::empty_in(lang::ScriptCallContext& ctx) {
    // private_source() leaves the default access in place, so the access of the calling context
    // has to be put in afterwards; the `_in` variants all do this.
    return empty().with_access(ScriptAccess::of_context(ctx), true);
}
ScriptGraphTraversalSource ScriptGraphSource::tinkerpop_modern_in(lang::ScriptCallContext& ctx) {
    return tinkerpop_modern().with_access(ScriptAccess::of_context(ctx), true);
}
ScriptGraphTraversalSource ScriptGraphSource::file_tree_in(lang::ScriptCallContext& ctx) {
    return file_tree().with_access(ScriptAccess::of_context(ctx), true);
}
ScriptGraphTraversalSource ScriptGraphSource::private_graph_in(lang::ScriptCallContext& ctx,
                                                               graph::TraversalGraph graph) {
    return private_source(std::move(graph)).with_access(ScriptAccess::of_context(ctx), true);
}

std::expected<ScriptGraphTraversalSource, lang::ScriptEvalError> ScriptGraphSource::file_with(
    std::shared_ptr<const ScriptAccess> access, std::string path) {
    if (!access) access = ScriptAccess::shared_default();
    // The authorizer is consulted before any other check, so a refused path learns nothing about
    // readers, format or existence. Later failures are reported in a fixed order: a missing file
    // with an unsupported format gives the format error, because the descriptor is looked at last.
    auto opened = access::open_file(access->authorizer.get(), "GraphSource::file", error::ActionKind::Read, path, O_RDONLY);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // A program that installed no file readers at start has no graph files at all.
    if (!traversal::has_graph_file_readers()) {
        error::TraverserError e(error::TraverserError::NotImplemented{"loading graph files"});
        return std::unexpected(dynamic::script_error(e));
    }
    if (!traversal::GraphSource::format_of(opened->path)) {
        error::IOError e(error::IOError::UnsupportedFormat{opened->path});
        return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(e))));
    }
    if (!opened->fd) {
        error::IOError e(error::io_error::FileRead{opened->path, error::OsError::from_errno(opened->os_error)});
        return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(e))));
    }
    // The file the authorizer opened is read, not the name again.
    auto loaded = traversal::GraphSource::read_descriptor(opened->fd.get(), opened->path);
    if (!loaded)
        return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(loaded.error()))));
    // access is moved only here, as the opening above still needed its authorizer. The loaded
    // graph is the script's own, hence private.
    return private_source(std::move(*loaded)).with_access(std::move(access), true);
}

// Sets only the graph and leaves the access and the private flag at their defaults;
// GraphOrigin::source() overwrites both.
ScriptGraphTraversalSource ScriptGraphSource::graph(std::shared_ptr<graph::AnyGraph> g) {
    ScriptGraphTraversalSource out;
    out.graph = std::move(g);
    return out;
}

}  // namespace marrowvine::script::source
