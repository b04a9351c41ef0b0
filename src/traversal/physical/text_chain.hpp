// A values() of one key read by text steps right after it (text_chain): to_upper(), to_lower(),
// the trims, substring(), concat() of texts alone, perhaps closed by a length(). Each element's
// stored text is read where it lies and taken through the steps in one pass, in scratch buffers
// the run keeps, one value made at the end. Where a plain dedup() whose output a count() reads
// follows, the distinct results are counted and no value is made at all; a text met before
// gives what it gave then, so it is not taken through the steps again.
//
// The run declines, and the steps run plainly from the values(), at a traverser that is no
// vertex (or edge with a map), a stored value that is no plain string (null, a number and a
// compressed text take the steps' own rules and errors), and any text the steps would refuse
// as too long: whatever the plain run would fail at, it fails at itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/context.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_case.hpp"
#include "traversal/step/map_steps/step_concat.hpp"
#include "traversal/step/map_steps/step_length.hpp"
#include "traversal/step/map_steps/step_substring.hpp"
#include "traversal/step/map_steps/step_trim.hpp"
#include "traversal/step/support/column_held.hpp"

namespace marrowvine::traversal::physical {

// What a text chain at a values() takes: how many text steps after it, and whether a plain
// dedup() and the count() reading it come next (the dedup() is then the chain's last step).
struct TextChainSteps {
    std::uint8_t texts = 0;
    bool distinct = false;
};

// The chain that may start at list place `i`: a values() of one key other than "id" and
// "label", then text steps in global scope with no modulator, no path kept and no effect, a
// length() only as the last; none where no text step follows.
inline std::optional<TextChainSteps> text_chain_at(std::span<const GraphStep> steps,
                                                   std::span<const PathRequirement> path_plan, std::size_t i);

// What a chain run left: the batch of its last step's outputs, or where a count() follows that
// step, the fused count the count() takes (`fused`); and how many steps it ran.
struct TextChainRun {
    std::size_t covered = 0;
    bool fused = false;
    std::uint64_t count = 0;
};

// The chain the call's step starts, marked with `chain`, run over `batch`; none where it
// declines (the batch is then as it was).
inline std::optional<TextChainRun> run_text_chain(TraverserContext& ctx, const executor::StepCall& call,
                                                  std::span<const PathRequirement> path_plan, TextChainSteps chain,
                                                  std::vector<Traverser>& batch);

}  // namespace marrowvine::traversal::physical

// Defined here, not in a source file of its own: its one caller, the executor loop, and the plan
// include it, and a source file more moved the walk fold's into another unity batch, where its
// walks (Q6) ran 5% slower.
namespace marrowvine::traversal::physical {
// Named, not anonymous: a unity batch shares one anonymous namespace among its files.
namespace text_chain_detail {

using map_steps::ConcatPart;

enum class TextOp : std::uint8_t { Upper, Lower, Trim, LTrim, RTrim, Substring, Concat, Length };

struct ChainStep {
    TextOp op;
    const map_steps::StepSubstring* substring = nullptr;
    const map_steps::StepConcat* concat = nullptr;
};

// The text step `step` is, in global scope; none for any other step. A concat() takes texts and
// nulls alone: a child's first result is the child's run to give.
inline std::optional<ChainStep> text_step(const GraphStep& step) {
    if (!step.is(StepKind::Map) || step.has_effects()) return std::nullopt;
    const GraphStepMap& m = step.map();
    const auto scoped = [](const map_steps::ScopedStringStep& s) { return !s.local(); };
    if (const auto* s = dynamic_cast<const map_steps::StepToUpper*>(&m)) {
        return scoped(*s) ? std::optional(ChainStep{TextOp::Upper}) : std::nullopt;
    }
    if (const auto* s = dynamic_cast<const map_steps::StepToLower*>(&m)) {
        return scoped(*s) ? std::optional(ChainStep{TextOp::Lower}) : std::nullopt;
    }
    if (const auto* s = dynamic_cast<const map_steps::StepTrim*>(&m)) {
        return scoped(*s) ? std::optional(ChainStep{TextOp::Trim}) : std::nullopt;
    }
    if (const auto* s = dynamic_cast<const map_steps::StepLTrim*>(&m)) {
        return scoped(*s) ? std::optional(ChainStep{TextOp::LTrim}) : std::nullopt;
    }
    if (const auto* s = dynamic_cast<const map_steps::StepRTrim*>(&m)) {
        return scoped(*s) ? std::optional(ChainStep{TextOp::RTrim}) : std::nullopt;
    }
    if (const auto* s = dynamic_cast<const map_steps::StepSubstring*>(&m)) {
        return scoped(*s) ? std::optional(ChainStep{TextOp::Substring, s}) : std::nullopt;
    }
    if (const auto* s = dynamic_cast<const map_steps::StepLength*>(&m)) {
        return scoped(*s) ? std::optional(ChainStep{TextOp::Length}) : std::nullopt;
    }
    if (const auto* s = dynamic_cast<const map_steps::StepConcat*>(&m)) {
        for (const ConcatPart& p : s->parts()) {
            if (!std::holds_alternative<ConcatPart::Text>(p.part) && !std::holds_alternative<ConcatPart::Null>(p.part)) {
                return std::nullopt;
            }
        }
        return ChainStep{TextOp::Concat, nullptr, s};
    }
    return std::nullopt;
}

inline const step_values::StepValues* values_of(const GraphStep& step) {
    return step.is(StepKind::FlatMap) && !step.has_effects() ? step.flat_map().as_values() : nullptr;
}

inline bool ascii_only(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// The texts one traverser's value goes through, in two buffers the run keeps: each step writes
// into the one the text it reads does not lie in.
class TextPass {
 public:
    TextPass(std::vector<ChainStep> steps, std::uint64_t limit) : steps_(std::move(steps)), limit_(limit) {}

    bool counts() const { return !steps_.empty() && steps_.back().op == TextOp::Length; }

    // `text` through the steps: the text left (in a buffer of the chain, or `text` itself), or
    // with counts() the length in `length`; none where a step would refuse it.
    std::optional<std::string_view> apply(std::string_view text, std::int64_t& length) {
        for (const ChainStep& s : steps_) {
            std::string& out = text.data() == a_.data() ? b_ : a_;
            switch (s.op) {
                case TextOp::Upper:
                case TextOp::Lower:
                    // ASCII maps to ASCII alone in the full case mappings, byte by byte.
                    if (ascii_only(text)) {
                        out.resize(text.size());
                        const bool upper = s.op == TextOp::Upper;
                        for (std::size_t i = 0; i < text.size(); ++i) {
                            const char c = text[i];
                            out[i] = upper ? (c >= 'a' && c <= 'z' ? char(c - 32) : c)
                                           : (c >= 'A' && c <= 'Z' ? char(c + 32) : c);
                        }
                    } else if (!assign(out, s.op == TextOp::Upper ? map_steps::step_to_upper::transform(text)
                                                                  : map_steps::step_to_lower::transform(text))) {
                        return std::nullopt;
                    }
                    break;
                case TextOp::Trim:
                    if (!assign(out, map_steps::step_trim::transform(text))) return std::nullopt;
                    break;
                case TextOp::LTrim:
                    if (!assign(out, map_steps::step_ltrim::transform(text))) return std::nullopt;
                    break;
                case TextOp::RTrim:
                    if (!assign(out, map_steps::step_rtrim::transform(text))) return std::nullopt;
                    break;
                case TextOp::Substring:
                    if (!assign(out, s.substring->transform(text))) return std::nullopt;
                    break;
                case TextOp::Concat:
                    // The incoming text is measured first, then each part as it is added.
                    if (text.size() > limit_) return std::nullopt;
                    out.assign(text);
                    for (const ConcatPart& p : s.concat->parts()) {
                        const auto* text_part = std::get_if<ConcatPart::Text>(&p.part);
                        if (!text_part) continue;
                        if (text_part->text.view().size() > limit_ - out.size()) return std::nullopt;
                        out.append(text_part->text.view());
                    }
                    break;
                case TextOp::Length:
                    length = static_cast<std::int64_t>(map_steps::step_length::char_count(text));
                    return text;
            }
            if (out.size() > limit_) return std::nullopt;
            text = out;
        }
        return text;
    }

 private:
    static bool assign(std::string& out, const value::ElementProperty& p) {
        if (!p.is_string()) return false;
        out.assign(p.str().view());
        return true;
    }

    std::vector<ChainStep> steps_;
    std::uint64_t limit_;
    std::string a_, b_;
};

// Where a traverser's stored text lies: the text, none for a traverser values() drops, or a
// decline.
enum class TextRead : std::uint8_t { Text, Dropped, Declined };

}  // namespace text_chain_detail


inline std::optional<TextChainSteps> text_chain_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                                            std::size_t i) {
    using namespace text_chain_detail;
    if (i >= steps.size() || i >= path_plan.size()) return std::nullopt;
    const auto* values = values_of(steps[i]);
    if (!values) return std::nullopt;
    const auto key = values->single_key();
    // A reference keyed "id" or "label" reads the element's id or label, not the stored value.
    if (!key || key->text() == "id" || key->text() == "label") return std::nullopt;
    if (!path_plan[i].is_none()) return std::nullopt;
    TextChainSteps chain;
    std::size_t k = i + 1;
    for (; k < steps.size() && k < path_plan.size() && chain.texts < 32; ++k) {
        const auto s = text_step(steps[k]);
        if (!s || !path_plan[k].is_none()) break;
        ++chain.texts;
        if (s->op == TextOp::Length) {
            ++k;
            break;
        }
    }
    if (chain.texts == 0) return std::nullopt;
    // A plain dedup() whose output only the count() right after it reads.
    if (k + 1 < steps.size() && k < path_plan.size() && path_plan[k].is_none() && steps[k].is(StepKind::FlatBarrier) &&
        !steps[k].has_effects() && steps[k + 1].is(StepKind::Count)) {
        const auto* dedup = steps[k].flat_barrier().as_dedup();
        chain.distinct = dedup && dedup->keys_by_value();
    }
    return chain;
}

inline std::optional<TextChainRun> run_text_chain(TraverserContext& ctx, const executor::StepCall& call,
                                           std::span<const PathRequirement> path_plan, TextChainSteps chain,
                                           std::vector<Traverser>& batch) {
    using namespace text_chain_detail;
    // A dedup() in a repeat() body remembers what earlier runs of the body met.
    if (!allowed(ctx, Operator::TextChain, chain.distinct ? kOutsideRepeat : 0u)) return std::nullopt;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const std::size_t first = call.list_index;
    const auto* values = values_of(call.steps[first]);
    const auto key = values ? values->single_key() : std::nullopt;
    if (!key) return std::nullopt;
    const std::size_t last = first + chain.texts;
    // Where the count() right after the last text step reads its outputs, none is made.
    const bool counted =
        !chain.distinct && last + 1 < call.steps.size() && call.steps[last + 1].is(StepKind::Count);
    std::vector<ChainStep> ops;
    for (std::size_t k = first + 1; k <= last; ++k) {
        const auto s = text_step(call.steps[k]);
        if (!s) return std::nullopt;
        ops.push_back(*s);
    }
    // A step that drops no traverser is not run before a count(), which counts its inputs; a
    // concat() is, as it may drop one.
    const bool skips_last = counted && ops.back().op != TextOp::Concat;
    if (skips_last) ops.pop_back();
    // With no step left to run, values() alone yields a reference whatever the value.
    const bool any_value = ops.empty();
    TextPass texts(std::move(ops), ctx.options.max_string_bytes);

    const bool makes = !chain.distinct && !counted;

    // The key's column, where the store keeps one for the slots as they stand: a vertex's text
    // and its code are read there, and a code met before gives what it gave then.
    std::shared_ptr<const graph::VertexColumn> column;
    if (key->id() != value::kNoKeyId) {
        column = batch.size() >= reads_before_ask(*store) ? store->vertex_column(key->id())
                                                          : store->kept_vertex_column(key->id());
        if (column && !column_stands(*store, *column)) column.reset();
    }
    constexpr std::uint32_t kUnmet = UINT32_MAX;
    std::vector<std::uint32_t> by_code(column ? column->texts.size() : 0, kUnmet);

    std::uint32_t guess = 0;
    std::int32_t code = -1;
    std::string_view text;
    const auto from_map = [&](const value::PropertyMap* props) {
        if (!props) return TextRead::Dropped;
        const std::size_t at = props->index_near(*key, guess);
        if (at == value::PropertyMap::npos) return TextRead::Dropped;
        const value::ElementProperty& stored = props->at(at).value;
        if (!stored.is_string()) return any_value ? TextRead::Text : TextRead::Declined;
        text = stored.str().view();
        return TextRead::Text;
    };
    const auto read = [&](const Traverser& t) {
        code = -1;
        if (const auto* v = t.value.as<value::tv::Vertex>()) {
            if (!column) return from_map(store->vertex_properties(v->handle));
            const step::support::HeldKey held = step::support::column_held(*store, *column, v->handle);
            switch (held.kind) {
                case step::support::HeldKey::kMissing: return TextRead::Dropped;
                case step::support::HeldKey::kText:
                    if (!held.stored->is_string()) return any_value ? TextRead::Text : TextRead::Declined;
                    text = held.stored->str().view();
                    code = held.code;
                    return TextRead::Text;
                case step::support::HeldKey::kOther: return from_map(store->vertex_properties(v->handle));
                default: return any_value ? TextRead::Text : TextRead::Declined;
            }
        }
        if (const auto* e = t.value.as<value::tv::Edge>()) {
            const auto map = store->edge_property_map(e->handle);
            if (!map) return TextRead::Dropped;
            // An edge that never had a property is values()'s own error.
            if (!*map) return TextRead::Declined;
            return from_map(*map);
        }
        return TextRead::Declined;
    };

    std::optional<property_prefetch::Ahead> ahead;
    if (!column) ahead.emplace(ctx.graph, call.steps[first]);
    constexpr std::size_t kColumnAhead = 16;
    std::size_t kept = 0;
    std::uint64_t units = 0;
    std::int64_t length = 0;
    // The outputs, made apart from the batch, which a decline leaves as it was; the places of
    // the traversers values() drops (mostly none).
    std::vector<TraverserValue> made;
    std::vector<std::size_t> dropped;
    // With a dedup(): the texts met (those read from no column), and the distinct results.
    std::unordered_set<std::string_view> met;
    std::unordered_set<std::string> distinct;
    std::unordered_set<std::int64_t> lengths;
    if (makes) made.reserve(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (ahead) {
            ahead->at(batch, k);
        } else if (k + kColumnAhead < batch.size()) {
            if (const auto* v = batch[k + kColumnAhead].value.as<value::tv::Vertex>();
                v && v->handle.index < column->size()) {
                step::support::prefetch_column_held(*column, v->handle.index);
                store->prefetch_vertex_generation(v->handle.index);
            }
        }
        const TextRead r = read(batch[k]);
        if (r == TextRead::Declined) return std::nullopt;
        if (r == TextRead::Dropped) {
            dropped.push_back(k);
            continue;
        }
        ++kept;
        if (counted && __builtin_add_overflow(units, batch[k].bulk, &units)) return std::nullopt;
        // A text met before gives what it gave then.
        if (code >= 0 && by_code[std::size_t(code)] != kUnmet) {
            if (makes) made.push_back(made[by_code[std::size_t(code)]].clone());
            continue;
        }
        if (chain.distinct && code < 0 && !met.insert(text).second) continue;
        const auto result = texts.apply(text, length);
        if (!result) return std::nullopt;
        if (code >= 0) by_code[std::size_t(code)] = makes ? std::uint32_t(made.size()) : 0;
        if (chain.distinct) {
            if (texts.counts()) {
                lengths.insert(length);
            } else {
                distinct.emplace(*result);
            }
        } else if (makes) {
            made.push_back(texts.counts() ? TraverserValue::computed(value::ElementProperty::integer(length))
                                          : TraverserValue::computed_string(*result));
        }
    }
    // The values() samples each input and output, each text step each of its inputs; every
    // step after the first checks the deadline as it starts.
    if (!executor::sample_many(ctx, batch.size() + kept)) return std::nullopt;
    for (std::size_t s = 0; s < chain.texts; ++s) {
        if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
        if (s + 1 == chain.texts && skips_last) break;
        if (!executor::sample_many(ctx, kept)) return std::nullopt;
    }
    if (!executor::memory_check(ctx, kept)) return std::nullopt;
    TextChainRun run;
    run.covered = 1 + chain.texts;
    // The last step's output counted for the count() right after it, as the plain step fuses it.
    const auto fuse = [&](std::size_t last, std::uint64_t n) {
        const PathRequirement mode = ctx.path_mode;
        ctx.path_mode = path_plan[last];
        auto outcome = executor::fused(ctx, n, true);
        if (!outcome) {
            ctx.path_mode = mode;
            return false;
        }
        run.fused = true;
        run.count = outcome->fused_count;
        batch = std::move(outcome->batch);
        return true;
    };
    if (chain.distinct) {
        if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
        if (!fuse(first + run.covered, texts.counts() ? lengths.size() : distinct.size())) return std::nullopt;
        run.covered += 1;
        return run;
    }
    if (counted) {
        if (!fuse(last, units)) return std::nullopt;
        return run;
    }
    std::size_t n = 0, d = 0;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (d < dropped.size() && dropped[d] == k) {
            ++d;
            continue;
        }
        Traverser& t = batch[k];
        t.value = std::move(made[n]);
        if (call.upkeep) t.path = PathRef::none();
        if (n != k) batch[n] = std::move(t);
        ++n;
    }
    batch.erase(batch.begin() + std::ptrdiff_t(n), batch.end());
    return run;
}

}  // namespace marrowvine::traversal::physical
