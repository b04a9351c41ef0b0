// Shared helpers of the unit, change-set and shared-graph tests: a complete
// text image of a graph's observable state, and a recording commit hook.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/definition/catalog.hpp"
#include "graph/storage.hpp"
#include "graph/traversal_graph.hpp"

namespace unit_support {

namespace mg = marrowvine::graph;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// Builds property values and maps, renders a graph as one comparable string, and supplies commit
// hooks that log what they were called with. A test takes image() before it opens a unit, writes,
// and compares that with image() after a rollback or a refused commit. The hooks write into a
// Trace held by shared_ptr, so a test can still read the calls after it has handed the hook object
// to the graph. Hooks that share one Trace give a single interleaved call order.
inline ElementProperty I(std::int64_t v) { return ElementProperty::integer(v); }
inline ElementProperty S(std::string_view s) { return ElementProperty::string(s); }

inline PropertyMap props(std::initializer_list<std::pair<std::string_view, ElementProperty>> init) {
  return PropertyMap(init);
}

// A saved query the catalog stores: its source is the only field it needs.
inline mg::definition::Definition sq_payload(std::string name, std::string_view source = "fn q() { 1 }") {
  return {mg::definition::DefinitionKind::Query, std::move(name),
          ElementProperty::property_map(PropertyMap{{"source", ElementProperty::string(source)}})};
}

// Takes a pointer because an edge can have no map at all. Null gets its own marker, so a missing
// map and an empty one can be told apart in a comparison.
inline std::string map_text(const PropertyMap* m) {
  if (m == nullptr) return "<no map>";
  std::string s;
  m->write_debug(s);
  return s;
}

// Everything a rollback must restore: elements with label and property order, label members,
// statistics, schema and catalog.
inline std::string image(const mg::TraversalGraph& g) {
  std::vector<std::string> lines;
  g.for_each_vertex([&](mg::VertexHandle h) {
    std::string line = "v " + std::string(g.vertex_id_at(h.index)) + " [";
    // Labels stay in stored order, unsorted: a vertex with "x,y," and one with "y,x," give
    // different images, so a rollback that loses the label order is noticed.
    for (const auto& l : g.vertex_labels_at(h.index).to_vec()) line += l + ",";
    line += "] " + map_text(&g.vertex_properties_at(h.index));
    lines.push_back(line);
  });
  g.for_each_edge([&](mg::EdgeHandle h) {
    auto label = g.edge_label_at(h.index);
    lines.push_back("e " + std::string(g.edge_id_at(h.index)) + " " + (label ? std::string(*label) : "<none>") + " " +
                    std::string(g.vertex_id_at(g.edge_source_at(h.index).index)) + "->" +
                    std::string(g.vertex_id_at(g.edge_target_at(h.index).index)) + " " +
                    map_text(g.edge_properties_at(h.index)));
  });
  // Sorting whole lines makes the image independent of the order in which the graph visits its
  // slots.
  std::sort(lines.begin(), lines.end());
  const auto& st = g.statistics();
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  out += "counts " + std::to_string(st.vertex_count) + " " + std::to_string(st.edge_count) + "\n";
  for (const auto& [l, n] : mg::statistics::sorted(st.vertex_labels)) out += "vl " + l + "=" + std::to_string(n) + "\n";
  for (const auto& [l, n] : mg::statistics::sorted(st.primary_vertex_labels))
    out += "pl " + l + "=" + std::to_string(n) + "\n";
  for (const auto& [l, n] : mg::statistics::sorted(st.edge_labels)) {
    out += "el " + l + "=" + std::to_string(n) + " members:";
    std::vector<std::string> ids;
    // Members are read through the label lookup and not gathered from the edges above, so a lookup
    // that disagrees with the elements changes the image.
    for (mg::EdgeHandle e : g.edges_by_label(l)) ids.emplace_back(g.edge_id_at(e.index));
    // The order of members within one label is not part of the image, only which ids are there.
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) out += id + ",";
    out += "\n";
  }
  for (const auto& [l, n] : mg::statistics::sorted(st.vertex_labels)) {
    out += "members " + l + ":";
    std::vector<std::string> ids;
    for (mg::VertexHandle v : g.vertices_by_label(l)) ids.emplace_back(g.vertex_id_at(v.index));
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) out += id + ",";
    out += "\n";
  }
  auto schema = g.get_schema();
  // An unset schema has its own text, so undoing the first schema write must give back no schema.
  out += "schema " + (schema ? schema->to_value().debug() : std::string("<default>")) + "\n";
  out += "definitions " + std::to_string(g.catalog().count()) + "\n";
  for (const auto& d : g.catalog().all()) out += d.name + "=" + d.document.debug() + "\n";
  return out;
}

// The text comes back from message() unchanged, which lets a test compare the whole commit error,
// for example one that ends in "'veto': no by veto".
struct Refusal : marrowvine::error::DynError {
  std::string text;
  explicit Refusal(std::string t) : text(std::move(t)) {}
  std::string message() const override { return text; }
};

// What every hook saw, in order, shared between hooks.
struct Trace {
  std::vector<std::string> calls;
  // Filled by after_commit alone, once per hook: three hooks on one Trace leave three change sets
  // for a single commit.
  std::vector<mg::ChangeSet> committed;
  std::vector<std::uint64_t> seq_seen_after_commit;
};

class RecordingHook : public mg::CommitHook {
 public:
  // With refuse set, before_commit turns down each unit it is asked about; the choice is fixed at
  // construction.
  RecordingHook(std::string name, std::shared_ptr<Trace> trace, bool refuse = false)
      : name_(std::move(name)), trace_(std::move(trace)), refuse_(refuse) {}
  std::string name() const override { return name_; }
  marrowvine::error::BoxedDynError before_commit(const mg::ChangeSet& cs) override {
    // Logged before the refusal is decided, so a refusing hook still leaves its "before" entry.
    // The number is the one carried by the change set.
    trace_->calls.push_back(name_ + ".before " + std::to_string(cs.commit_seq));
    if (refuse_) return std::make_unique<Refusal>("no by " + name_);
    // A null error means the hook accepts the commit.
    return nullptr;
  }
  void after_commit(const mg::ChangeSet& cs) override {
    trace_->calls.push_back(name_ + ".after " + std::to_string(cs.commit_seq));
    // The braces fill the copy by position, so this list has to follow the field order of
    // ChangeSet.
    trace_->committed.push_back(mg::ChangeSet{cs.commit_seq, cs.committed_at, cs.node_sequence, cs.edge_sequence,
                                              cs.metadata, cs.mutations});
  }
  void after_rollback(const mg::RollbackReason& r) override { trace_->calls.push_back(name_ + ".rollback " + r.text()); }

 private:
  std::string name_;
  std::shared_ptr<Trace> trace_;
  bool refuse_;
};

// Passes the commit callbacks to an inner RecordingHook named "journal" and adds the mark
// callbacks itself; both write to the same Trace.
class RecordingJournal : public mg::JournalHook {
 public:
  RecordingJournal(std::shared_ptr<Trace> trace, bool refuse = false) : inner_("journal", trace, refuse), trace_(trace) {}
  std::string name() const override { return "journal"; }
  marrowvine::error::BoxedDynError before_commit(const mg::ChangeSet& cs) override { return inner_.before_commit(cs); }
  void after_commit(const mg::ChangeSet& cs) override { inner_.after_commit(cs); }
  void after_rollback(const mg::RollbackReason& r) override { inner_.after_rollback(r); }
  marrowvine::error::BoxedDynError record_mark(const mg::Mark& m) override {
    trace_->calls.push_back("journal.mark " + m.name);
    if (refuse_marks) return std::make_unique<Refusal>("marks are off");
    return nullptr;
  }
  // Checkpoints and syncs succeed without leaving an entry in the Trace.
  marrowvine::error::BoxedDynError record_checkpoint(std::uint64_t, std::uint64_t) override { return nullptr; }
  marrowvine::error::BoxedDynError sync_now() override { return nullptr; }
  // Public so that a test can switch it after the journal is attached. It is separate from the
  // constructor's refuse, which concerns commits only.
  bool refuse_marks = false;

 private:
  RecordingHook inner_;
  std::shared_ptr<Trace> trace_;
};

}  // namespace unit_support
