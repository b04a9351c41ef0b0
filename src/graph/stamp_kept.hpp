// One summary of the edge arrays kept for one state of them (their adjacency
// stamp). It is made the second time it is asked for in one state, so a graph
// that changes between scans never pays for one; any change moves the stamp on
// and the summary is no longer handed out. Readers may ask at once; a writer
// must not change the graph while a summary is made or read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/saturating.hpp"

namespace marrowvine::graph {

// The longest edge arrays of one state: what a reader needs to pass the plain run's
// limit checks on a walk's whole output without reading the arrays.
struct LongestArrays {
  std::uint32_t out = 0;   // the longest outgoing array
  std::uint32_t in = 0;
  std::uint64_t both = 0;  // the most edges of one vertex, both arrays together

  // Over the vertices, the sums of the products of their arrays' lengths (saturating): what
  // two walks make from every vertex, where the first reaches each vertex once per edge it
  // comes along.
  std::uint64_t out_out = 0;
  std::uint64_t out_in = 0;
  std::uint64_t in_in = 0;

  void note(std::uint64_t outs, std::uint64_t ins) noexcept {
    out = std::max(out, std::uint32_t(outs));
    in = std::max(in, std::uint32_t(ins));
    both = std::max(both, outs + ins);
    out_out = base::sat_add(out_out, base::sat_mul(outs, outs));
    out_in = base::sat_add(out_in, base::sat_mul(outs, ins));
    in_in = base::sat_add(in_in, base::sat_mul(ins, ins));
  }
  // The longest output of a walk along the outgoing arrays, the incoming ones, or both.
  std::uint64_t of(bool outs, bool ins) const noexcept { return outs && ins ? both : outs ? out : in; }
  // The most a walk along (outs, ins) makes from what a walk along (first_outs, first_ins) makes
  // from each vertex at most once: a vertex is reached once per edge of its arrays the other
  // way, and each reach gives its arrays along the second walk.
  std::uint64_t of_two(bool first_outs, bool first_ins, bool outs, bool ins) const noexcept {
    // Reached along the first walk's outgoing arrays: once per incoming edge, and so on.
    const bool by_in = first_outs;
    const bool by_out = first_ins;
    std::uint64_t n = 0;
    if (by_out && outs) n = base::sat_add(n, out_out);
    if (by_out && ins) n = base::sat_add(n, out_in);
    if (by_in && outs) n = base::sat_add(n, out_in);
    if (by_in && ins) n = base::sat_add(n, in_in);
    return n;
  }
};

// A summary with one value a vertex slot for its outgoing array and one for its incoming
// array, made for one adjacency stamp.
template <class Value>
struct SlotArraySummary {
  using value_type = Value;

  std::uint64_t stamp = 0;
  std::vector<Value> out;  // by slot
  std::vector<Value> in;
  LongestArrays longest;

  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(out.size()); }
};

// One pass over the occupied slots of `graph` in order, slots fetched ahead: `visit(slot,
// outs, ins)` with the slot's two edge arrays; false as soon as a visit returns false.
template <class Graph, class Visit>
bool each_occupied_slot(const Graph& graph, Visit visit) {
  const std::uint32_t n = graph.vertex_slot_count();
  constexpr std::uint32_t kAhead = 16;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (n - i > kAhead) graph.slots().prefetch_vertex_slot(i + kAhead);
    if (!graph.vertex_slot_occupied(i)) continue;
    if (!visit(i, graph.out_edges_at(i), graph.in_edges_at(i))) return false;
  }
  return true;
}

// Makes a SlotArraySummary of `graph` as it stands, in one pass over the slots: a vacant slot
// keeps `vacant`, an occupied one the pair of values `of(outs, ins)` returns for its two
// arrays; null when `of` returns none.
template <class Summary, class Graph, class Of>
std::shared_ptr<const Summary> make_slot_summary(const Graph& graph, std::uint64_t stamp,
                                                 typename Summary::value_type vacant, Of of) {
  auto made = std::make_shared<Summary>();
  made->stamp = stamp;
  const std::uint32_t n = graph.vertex_slot_count();
  made->out.assign(n, vacant);
  made->in.assign(n, vacant);
  const bool whole = each_occupied_slot(graph, [&](std::uint32_t i, const auto& outs, const auto& ins) {
    const auto values = of(outs, ins);
    if (!values) return false;
    made->out[i] = values->first;
    made->in[i] = values->second;
    made->longest.note(outs.size(), ins.size());
    return true;
  });
  return whole ? made : nullptr;
}

template <class Summary>
class StampKept {
 public:
  // The summary for `stamp`, made by `make()` on the second ask in that state;
  // null on the first.
  template <class Make>
  std::shared_ptr<const Summary> get(std::uint64_t stamp, const Make& make) {
    std::lock_guard lock(mutex_);
    if (kept_ && kept_stamp_ == stamp) return kept_;
    if (!asked_once_ || asked_ != stamp) {
      asked_once_ = true;
      asked_ = stamp;
      kept_.reset();
      return nullptr;
    }
    kept_ = make();
    kept_stamp_ = stamp;
    return kept_;
  }
  // The summary for `stamp` when one is made already; never makes one, nor counts as an ask.
  std::shared_ptr<const Summary> made(std::uint64_t stamp) {
    std::lock_guard lock(mutex_);
    return kept_ && kept_stamp_ == stamp ? kept_ : nullptr;
  }

 private:
  std::mutex mutex_;
  std::uint64_t asked_ = 0;  // the stamp of the last ask that found none
  bool asked_once_ = false;
  std::uint64_t kept_stamp_ = 0;
  std::shared_ptr<const Summary> kept_;
};

}  // namespace marrowvine::graph
