// The step record and the twelve step-family interfaces the executor and the
// optimizer drive. A step object is owned by its record and reached through
// the interface its kind names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/access_request.hpp"
#include "error/graph_error.hpp"
#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/failure.hpp"
#include "traversal/step/id_list.hpp"
#include "value/small_string.hpp"

namespace marrowvine::value {
class ElementProperty;
class TraverserValue;
namespace predicate {
class P;
}
}  // namespace marrowvine::value

namespace marrowvine::traversal {

class AnonymousTraversal;
class By;
class GraphStep;
class PathAnalysis;
class StepBranch;
class StepRepeat;
class MergeStep;
class TraverserContext;
struct PropertyFilter;
struct Traverser;
using value::TraverserValue;
namespace step::navigation {
class VertexWalkStep;
class EdgeEndStep;
struct WalkFoldStart;
}
namespace physical {
struct FixedLengthRun;
}
namespace map_steps {
class StepMap;
}
namespace step_values {
class StepValues;
}
namespace step_group {
class StepGroup;
}
namespace step_order {
class StepOrder;
}
namespace step_dedup {
class StepDedup;
}

// The word for a traverser value's kind in cast errors: "computed" for a plain
// value, "object" for records and objects, else the kind's own word.
std::string_view value_kind_word(const TraverserValue& v);

enum class StepKind : std::uint8_t {
    Init = 0,
    Append = 1,
    Map = 2,
    FlatMap = 3,
    Barrier = 4,
    FlatBarrier = 5,
    Filter = 6,
    As = 7,
    SideEffect = 8,
    SideEffectMut = 9,
    Modulator = 10,
    Count = 11,
};

using LabelList = std::vector<std::string>;
using value::SharedLabels;
using ElementKind = error::GraphNodeType;

// The end of an added edge a from() or a to() names.
enum class EndpointSide : std::uint8_t { From, To };

// A with() option: two one-byte WithOptions token codes, 255 meaning none.
struct WithOption {
    static constexpr std::uint8_t kNone = 255;
    std::uint8_t key = kNone;
    std::uint8_t value = kNone;
    bool has_key() const { return key != kNone; }
};

// One access a step implies: an action on data (of an element kind, with a
// label) or on the schema.
struct StepAccess {
    error::ActionKind action = error::ActionKind::Read;
    error::ResourceKind resource = error::ResourceKind::Data;
    std::optional<ElementKind> element;
    std::optional<std::string> label;
    // The display name of a definition's kind ("query", "compression"), for a definition request.
    std::optional<std::string_view> definition_kind = std::nullopt;

    std::string resource_display() const;
    error::AccessRequestBuf to_buf() const;
    friend bool operator==(const StepAccess&, const StepAccess&) = default;
};

// Visits the accesses a step implies; returning true stops the walk early.
using AccessVisitor = std::function<bool(const StepAccess&)>;

// An action on data: on elements of a kind (any kind when none), with a label when one is known.
inline StepAccess data_access(error::ActionKind action, std::optional<ElementKind> element,
                              std::optional<std::string> label = std::nullopt) {
    return StepAccess{action, error::ResourceKind::Data, element, std::move(label)};
}

// What every family offers: text, child traversals, path needs, a copy.
class StepBase {
 public:
    virtual ~StepBase() = default;
    virtual void fmt(std::string& out) const = 0;
    virtual std::vector<AnonymousTraversal*> child_traversals_mut() { return {}; }
    virtual PathRequirement path_requirement() const { return PathRequirement::none(); }
    // For a step whose requirement is never the whole path: whether it names
    // labels, told without building them. None: ask path_requirement().
    virtual std::optional<bool> names_labels() const { return std::nullopt; }
    // Runs the analysis over the child levels; none for a step without children.
    virtual PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream);
    virtual std::unique_ptr<StepBase> clone_box() const = 0;
    // Visits the accesses the step itself implies (its children's are their
    // own steps'); true when the visitor stopped the walk.
    virtual bool for_each_access(const AccessVisitor&) const { return false; }
    // Draws from the run's generator without a child traversal (coin, sample).
    virtual bool draws_from_generator() const { return false; }
    // Makes values whose keys cannot be told before the run (maps, records,
    // property lists, injected or constant values), so a label it may
    // produce is not checked against the declared ones.
    virtual bool produces_unknown_keys() const { return false; }
    // Nothing of a run stays in the step or its children (a step of no children, whose run reads
    // only its own settings and caches it finds again when they no longer hold): a kept plan may
    // run such steps again as they are instead of copying them for each run.
    virtual bool keeps_no_run_state() const { return false; }

    std::string text() const {
        std::string s;
        fmt(s);
        return s;
    }
};

// Families that take modulators and report a name (all but Append, As,
// Modulator and Count take modulators; all but Modulator and Count have names).
class NamedStep : public StepBase {
 public:
    virtual std::string get_name() const { return text(); }
};

class ModulatedStep : public NamedStep {
 public:
    // The labels of a from() or a to(). True: they were not taken (they are
    // dropped either way).
    virtual bool push_modulator_args(LabelList args, EndpointSide side);
    // The same offer made from the texts themselves, for a step that can store
    // them in its own form without a list in between.
    virtual bool push_modulator_names(std::span<const value::SmallString> names, EndpointSide side);
    virtual bool push_modulator_by(By by, std::string_view modulator_name);
};

struct InitScan {
    ElementKind kind;
    const std::optional<IdList>* ids;
};

class GraphStepInit : public ModulatedStep {
 public:
    static constexpr StepKind kFamily = StepKind::Init;
    virtual InitScan process(TraverserContext& ctx) const = 0;
    // The kind of element the scan finds, for the plan to read without a run.
    virtual ElementKind scan_kind() const = 0;
    virtual const std::optional<LabelList>& labels() const = 0;
    virtual void set_labels(std::optional<LabelList> labels) = 0;
    virtual const std::optional<IdList>& ids() const = 0;
    virtual void set_ids(std::optional<LabelList> ids) = 0;
    // The same, sharing a list already made (null: no list).
    virtual void share_ids(std::shared_ptr<const std::optional<IdList>> ids) = 0;
    virtual const std::vector<PropertyFilter>& property_filters() const = 0;
    virtual void push_property_filter(PropertyFilter filter) = 0;
    virtual bool is_count_only() const = 0;
    virtual void set_count_only(bool on) = 0;
    virtual bool is_group_count_by_label() const = 0;
    virtual void set_group_count_by_label(bool on) = 0;
};

class GraphStepAppend : public NamedStep {
 public:
    static constexpr StepKind kFamily = StepKind::Append;
    virtual TResult<std::vector<Traverser>> process(TraverserContext& ctx) const = 0;
};

class GraphStepMap : public ModulatedStep {
 public:
    static constexpr StepKind kFamily = StepKind::Map;
    virtual TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const = 0;
    // process() where what reads the value takes only the leading `keep` items of the collection
    // it makes (a local limit() after a local sort): the step may make just those.
    virtual TResult<TraverserValue> process_leading(TraverserContext& ctx, const Traverser& t,
                                                    std::uint64_t keep) const;
    // None when taken, else the refusal text.
    virtual std::optional<std::string> push_with_option(WithOption option);
    virtual bool extends_path() const { return true; }
    virtual bool may_filter() const { return false; }
    // The output traverser, none when it is dropped; the default maps the value.
    virtual TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const;
    // process_filter on the traverser where it lies: false when it is dropped
    // (it is then left unspecified). The default calls process_filter.
    virtual TResult<bool> process_in_place(TraverserContext& ctx, Traverser& t) const;
    // What holds for every traverser of a batch, judged once by a step whose
    // per-traverser work would otherwise judge it each time; handed back to
    // process_prepared for each traverser. 0: nothing (process_in_place is used).
    virtual std::uint32_t prepare_batch() const { return 0; }
    virtual TResult<bool> process_prepared(TraverserContext& ctx, Traverser& t, std::uint32_t) const {
        return process_in_place(ctx, t);
    }
    virtual std::optional<LabelList> required_labels() const { return std::nullopt; }
    virtual std::optional<BoxedError> plan_check() const { return std::nullopt; }
    // identity(): hands every traverser on as it is.
    virtual bool is_identity() const { return false; }
    virtual const map_steps::StepMap* as_map() const { return nullptr; }
    // Whether the step reads each element's store slot (its id or label), which a batch may ask for ahead.
    virtual bool reads_slots() const { return false; }
};

class GraphStepFlatMap : public ModulatedStep {
 public:
    static constexpr StepKind kFamily = StepKind::FlatMap;
    // Appends the outputs of one traverser.
    virtual Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const = 0;
    virtual TResult<std::vector<Traverser>> process_batch(TraverserContext& ctx, std::vector<Traverser> batch) const;
    virtual bool is_batch() const { return false; }
    // A step whose one output, if any, is its input traverser changed: it may change `t` where it
    // lies in the batch (false where it drops it), so no output buffer is built.
    virtual bool updates_in_place() const { return false; }
    virtual TResult<bool> process_in_place(TraverserContext& ctx, Traverser& t) const;
    // Matches for one value, for the one-hop steps that count without building outputs.
    virtual TResult<std::uint64_t> count(TraverserContext& ctx, const TraverserValue& value) const;
    // What the outputs `process` would append for this traverser add to a count: their bulks once bulks
    // have been merged, else their number. The default runs `process`; an adjacency step answers from
    // `count` times the bulk. Fails wherever `process` fails.
    virtual TResult<std::uint64_t> count_traverser(TraverserContext& ctx, Traverser t) const;
    virtual bool navigates_adjacency() const { return false; }
    // For a step that navigates adjacency: the kind of element it walks to; none for any other step.
    virtual std::optional<ElementKind> navigates_to() const { return std::nullopt; }
    virtual const std::optional<LabelList>* labels() const { return nullptr; }
    virtual void set_labels(std::optional<LabelList>) {}
    virtual bool extends_path() const { return true; }
    virtual bool can_start() const { return false; }
    virtual void mark_start() {}
    virtual StepBranch* as_branch_mut() { return nullptr; }
    // Reads the properties of each element it is given, so they may be fetched ahead.
    virtual bool reads_properties() const { return false; }
    // The one-hop walk (out, in, both and their edge forms) the store counts
    // and walks directly; null for every other step.
    virtual const step::navigation::VertexWalkStep* as_vertex_walk() const { return nullptr; }
    // out_v(), in_v(), both_v() or other_v(); null for every other step. Asked as each run sets
    // up its stages, where a cast would cost more than the walk of one start.
    virtual const step::navigation::EdgeEndStep* as_edge_end() const { return nullptr; }
    virtual const step_values::StepValues* as_values() const { return nullptr; }
};

// A barrier's answer built one input traverser at a time, in input order,
// equal to what the barrier makes of the whole batch.
class BarrierFold {
 public:
    virtual ~BarrierFold() = default;
    virtual Status push(TraverserContext& ctx, Traverser t) = 0;
    // Takes a stored property value, read in place, as what a property
    // reference of `bulk` would give; none when this fold wants the reference
    // itself (the caller then makes it and pushes it).
    virtual std::optional<Status> push_stored(TraverserContext&, const value::ElementProperty&, std::uint64_t) {
        return std::nullopt;
    }
    // Whether push_floats() takes floats now: a fold whose stored floats go in one by one, by a
    // plain addition (a sum or a mean) or comparison (a min() or max() of numbers alone).
    virtual bool takes_floats() const { return false; }
    // Folds each of `xs` in order as push_stored() of it with bulk 1 would; false where that
    // would fail (what it folded then stands for nothing: the caller gives the fold up).
    virtual bool push_floats(std::span<const double>) { return false; }
    // The same for small integers: whether push_integers() takes them now (a min() or max() of
    // numbers alone), and each of `xs` folded in order as push_stored() of it would.
    virtual bool takes_integers() const { return false; }
    virtual bool push_integers(std::span<const std::int32_t>) { return false; }
    virtual TResult<std::vector<Traverser>> finish(TraverserContext& ctx) = 0;
    // For a fold whose answer is at most one value (a sum, mean, min or max): what finish()
    // would answer, in `out` (empty where it answers nothing), the fold then left as new, so that
    // one fold serves many short runs; false for any other fold.
    virtual bool take_answer(std::optional<value::ElementProperty>&) { return false; }
};

class GraphStepBarrier : public ModulatedStep {
 public:
    static constexpr StepKind kFamily = StepKind::Barrier;
    // A fold doing this barrier's work, for barriers that need no whole batch.
    virtual std::unique_ptr<BarrierFold> fold() const { return nullptr; }
    virtual TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const = 0;
    virtual bool is_group_by_label_count() const { return false; }
    // sum(): its total of small integers may be taken as one sum of a run.
    virtual bool is_sum() const { return false; }
    virtual const step_group::StepGroup* as_group() const { return nullptr; }
    virtual bool always_emits() const { return false; }
    virtual std::optional<std::string> declares_side_effect_key() const { return std::nullopt; }
};

class GraphStepFlatBarrier : public ModulatedStep {
 public:
    static constexpr StepKind kFamily = StepKind::FlatBarrier;
    virtual TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const = 0;
    virtual bool holds_loop_state() const { return false; }
    virtual StepRepeat* as_repeat_mut() { return nullptr; }
    virtual const step_order::StepOrder* as_order() const { return nullptr; }
    virtual const step_dedup::StepDedup* as_dedup() const { return nullptr; }
    virtual std::optional<std::string> declares_side_effect_key() const { return std::nullopt; }
    // How many leading traversers of its input this step can read at most
    // (limit, range); none when it may read any.
    virtual std::optional<std::uint64_t> reads_leading() const { return std::nullopt; }
    // The step's outputs when only the first `n` will be read; the default
    // makes them all.
    virtual TResult<std::vector<Traverser>> process_leading(TraverserContext& ctx, std::vector<Traverser> batch,
                                                            std::uint64_t n) const;
    // n when the output is exactly the first n traversers of the input (limit);
    // none for any other step.
    virtual std::optional<std::uint64_t> keeps_leading() const { return std::nullopt; }
    // The optimizer's barrier between two adjacency steps, which merges only
    // where merging pays.
    virtual bool is_lazy_barrier() const { return false; }
    // What it makes of a traverser depends on the other traversers of its
    // batch, so a child traversal holding it runs on whole batches. Not so for
    // barrier() and discard(), nor for a repeat() without loop state.
    virtual bool needs_whole_batch() const { return true; }
    // Keeps, drops or orders traversers by their place among the others
    // (slicing, dedup, order), so a group value traversal holding it reduces
    // each key's values together.
    virtual bool selects_among_batch() const { return false; }
};

// How dear a filter's test is, for putting a run of filters cheapest first.
enum class FilterCost : std::uint8_t {
    Id = 0,        // the element's id
    Label = 1,     // its label
    Presence = 2,  // whether a key is held, or the value's type
    Value = 3,     // a value tested against a value or a predicate
    Child = 4,     // a child traversal or a predicate over one
    Unknown = 5,   // anything else goes last
};

class GraphStepFilter : public ModulatedStep {
 public:
    static constexpr StepKind kFamily = StepKind::Filter;
    virtual TResult<bool> process(TraverserContext& ctx, const Traverser& t) const = 0;
    virtual FilterCost cost() const { return FilterCost::Unknown; }
    // A test of the traverser alone, so a where() made only of such tests may
    // give them up to its level.
    virtual bool is_simple() const { return false; }
    // Reads one traverser and the graph and nothing else (no child traversal,
    // no random draw, no side effect), so a streamed run may hand it the
    // traversers a chunk at a time.
    virtual bool streams_on_store() const { return false; }
    // Reads the properties of each element it is given, so they may be fetched ahead.
    virtual bool reads_properties() const { return false; }
    // For a label test (has_label): the labels it keeps, null for "any label".
    // None for every other filter.
    virtual std::optional<const LabelList*> label_test() const { return std::nullopt; }
    // A property key's stored number tested in place by a predicate, as a
    // has(key, P) does when every stored number is so tested. None otherwise.
    struct StoredNumberTest {
        const std::string& key;
        const value::predicate::P& predicate;
    };
    virtual std::optional<StoredNumberTest> stored_number_test() const { return std::nullopt; }
    // For a filter whose verdict on a vertex is decided by the value it holds under
    // one key alone (false when it holds none; equal values, equal verdicts): the key.
    virtual std::optional<std::string_view> held_value_key() const { return std::nullopt; }
    // The same for a traverser that carries no path, where no operand can name a labelled
    // value: such a filter's verdict then is its value's too.
    virtual std::optional<std::string_view> pathless_value_key() const { return held_value_key(); }
    // For such a filter: its verdict on a vertex that holds the number `held` under the key.
    virtual TResult<bool> test_held_number(TraverserContext&, const value::ElementProperty&) const { return false; }
    // The part of the bulk that passes; the default keeps all or nothing.
    virtual TResult<std::uint64_t> surviving_bulk(TraverserContext& ctx, const Traverser& t) const;
    virtual const LabelList* labels() const { return nullptr; }
    virtual const LabelList* ids() const { return nullptr; }
    virtual const LabelList* keys() const { return nullptr; }
    virtual std::optional<PropertyFilter> property_equality() const;
    virtual AnonymousTraversal* as_where_traversal() { return nullptr; }
    virtual void configure_where_scope(const LabelList&) {}
    virtual bool has_scope_labels() const { return false; }
    virtual std::optional<BoxedError> plan_check() const { return std::nullopt; }
    // A where() gives up its child's steps; every other filter gives none.
    virtual std::optional<std::vector<GraphStep>> into_inner_steps();
    // drop(): removes the elements it is given.
    virtual bool removes_elements() const { return false; }
    // A filter that keeps a traverser whole by whether child traversals run
    // from it yield anything (where(), filter(), not(), and(), or(), none of
    // them reading scope labels): its children, asked in order, and how their
    // answers combine. None for every other filter.
    struct ExistenceTest {
        enum class Combine : std::uint8_t { All, Any, None };
        Combine combine = Combine::All;
        std::vector<const AnonymousTraversal*> children;
    };
    virtual std::optional<ExistenceTest> existence_test() const { return std::nullopt; }
};

class GraphStepAs : public NamedStep {
 public:
    static constexpr StepKind kFamily = StepKind::As;
    virtual Status process(TraverserContext& ctx, Traverser& t) const = 0;
    virtual const SharedLabels* step_labels() const = 0;
};

class GraphStepSideEffect : public ModulatedStep {
 public:
    static constexpr StepKind kFamily = StepKind::SideEffect;
    virtual Status process(TraverserContext& ctx, const Traverser& t) const = 0;
    // process() of each traverser of `batch` in order, each after the sample of the deadline
    // the executor takes for it; a step may do once what is the same for all of them.
    virtual Status process_each(TraverserContext& ctx, std::span<const Traverser> batch) const;
    virtual Status finish_batch(TraverserContext& ctx) const = 0;
    virtual std::optional<std::string> declares_side_effect_key() const { return std::nullopt; }
    virtual void declare_side_effect(TraverserContext& ctx) const = 0;
    // True when the step must run even for an empty batch: depth-first
    // evaluation then hands its level to the batch executor.
    virtual bool runs_on_empty_batch() const { return false; }
};

// Offered by the add steps so a following property() or token can be folded in.
class AddElementStep {
 public:
    virtual ~AddElementStep() = default;
    virtual void set_id(std::string id) = 0;
    // False when the step takes no label token: an edge's label comes from add_e(label), a
    // computed one from its traversal.
    virtual bool take_label(std::string label) = 0;
    virtual void fold_property(std::string key, value::ElementProperty value) = 0;
};

// The write of one unit of a batch by a step that writes the same to every element given.
class UnitWriter {
 public:
    virtual ~UnitWriter() = default;
    // How many units the batch holds, told before the first write.
    virtual void expect(std::size_t units) = 0;
    // What the step's process() makes of the unit (the same checks, errors and state); the unit passes on as it is.
    virtual Status write(const Traverser& unit) = 0;
    // Whether write_slot() may stand for write(): the writes read nothing of a unit but its element.
    virtual bool writes_slots() const { return false; }
    // write() of a unit of bulk 1 with no path or sack on the element in `slot` (a vertex's, or an
    // edge's where `edge`) as the handle its generation now makes, with no handle made. Only
    // where writes_slots() says so.
    virtual Status write_slot(std::uint32_t slot, bool edge);
    // Where in each element's property map the writes expect their key, kept up to date as
    // they go (for fetching ahead); none when they do not guess.
    virtual const std::uint32_t* entry_guess() const { return nullptr; }
    // The number of the key the writes write (kNoKeyId until they have numbered it); none when
    // they do not tell.
    virtual const std::uint32_t* entry_key() const { return nullptr; }
};

class GraphStepSideEffectMut : public ModulatedStep {
 public:
    static constexpr StepKind kFamily = StepKind::SideEffectMut;
    virtual LabelList static_labels() const { return {}; }
    virtual TResult<Traverser> process(TraverserContext& ctx, Traverser t) const = 0;
    // One unit of bulk (a traverser of bulk 1), or none for the start call of a top-level traversal that
    // begins with this step; answers every traverser the call emits. The default passes a unit to
    // `process` and emits nothing for the start call.
    virtual TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const;
    // The writer of a batch's units, or none to pass them to process_unit one by one.
    virtual std::unique_ptr<UnitWriter> batch_writer(TraverserContext&) const { return nullptr; }
    virtual bool push_modulator_traversal(AnonymousTraversal traversal, EndpointSide side);
    virtual bool extends_path() const { return false; }
    virtual AddElementStep* as_add_element_mut() { return nullptr; }
    virtual std::optional<PropertyFilter> constant_property() const;
    virtual MergeStep* as_merge_mut() { return nullptr; }
    virtual std::optional<BoxedError> plan_check() const { return std::nullopt; }
    // add_e(): takes every from()/to() written after it.
    virtual bool takes_endpoints() const { return false; }
    // A property() step: a from()/to() or a token property() written after it
    // reaches over it to the add step before it.
    virtual bool passes_add_modulators() const { return false; }
    // Updates elements of any kind unless the step tells more.
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Update, std::nullopt));
    }
};

class GraphStepModulator : public StepBase {
 public:
    static constexpr StepKind kFamily = StepKind::Modulator;
    virtual std::optional<LabelList> get_args() { return std::nullopt; }
    virtual std::optional<By> get_by();
    virtual WithOption get_with_option() { return {}; }
    virtual std::optional<AnonymousTraversal> get_traversal();
    virtual Status check() const { return {}; }
    virtual void rename_root(std::string_view) {}
    // For from() and to(), taken or refused: the end of an added edge it names.
    virtual std::optional<EndpointSide> endpoint_side() const { return std::nullopt; }
};

class GraphStepCount : public StepBase {
 public:
    static constexpr StepKind kFamily = StepKind::Count;
};

// Frees an owned step object; leaves a shared one (see GraphStep::shared) alone.
struct StepDeleter {
    bool shared = false;
    StepDeleter() noexcept = default;
    explicit StepDeleter(bool is_shared) noexcept : shared(is_shared) {}
    template <class T>
    StepDeleter(std::default_delete<T>) noexcept {}  // NOLINT: an owned object converts
    void operator()(StepBase* step) const noexcept {
        if (!shared) delete step;
    }
};

// What the physical plan marked at a step (physical/plan.hpp): the operators
// of the executor loop that may start here, and the runs of steps it planned
// for them, counted in list entries from this step (so that a run of the
// level's tail from here reads them as they are); 0 where none was planned.
struct LoopMark {
    std::uint32_t starts = 0;
    std::uint32_t sink_at = 0;               // the barrier a scan sink runs this scan into
    std::uint32_t stream_length = 0;         // a streamed run, when lazy barriers pass traversers on
    std::uint32_t merged_stream_length = 0;  // the same, when they merge
    std::uint8_t stream_ops = 0;             // how the first of those runs runs (physical::StreamOp)
    std::uint8_t merged_stream_ops = 0;      // the same, for the second
    // At a values(): the text steps after it a text chain takes, and whether the plain dedup()
    // a count() reads comes next (physical/text_chain.hpp).
    std::uint8_t text_steps = 0;
    bool text_distinct = false;
};

// A step record's kind is the family its object's class derives from (the
// family interface's kFamily), so no caller names it.
class GraphStep {
 public:
    template <class T>
    GraphStep(std::string_view name, std::unique_ptr<T> step)
        : GraphStep(T::kFamily, name, std::unique_ptr<StepBase, StepDeleter>(std::move(step))) {}
    GraphStep(const GraphStep& other);
    GraphStep(GraphStep&&) noexcept = default;
    GraphStep& operator=(const GraphStep& other);
    GraphStep& operator=(GraphStep&&) noexcept = default;
    ~GraphStep();

    template <class T, class... Args>
    static GraphStep make(std::string_view name, Args&&... args) {
        return GraphStep(name, std::make_unique<T>(std::forward<Args>(args)...));
    }
    // A record of a step object that no operation changes and that outlives
    // every record (an emptied modulator): nothing is made or freed per record.
    // A copy of the record owns a copy of the object.
    template <class T>
    static GraphStep shared(std::string_view name, T& step) {
        return GraphStep(T::kFamily, name, std::unique_ptr<StepBase, StepDeleter>(&step, StepDeleter(true)));
    }

    StepKind kind() const { return kind_; }
    std::string_view name() const { return name_; }
    bool is(StepKind k) const { return kind_ == k; }

    StepBase& object() { return *step_; }
    const StepBase& object() const { return *step_; }
    // Replaces the step object; the kind and name stay.
    void replace_object(std::unique_ptr<StepBase> step) { step_ = std::move(step); }

    // Family interfaces; the kind must match (an internal fault otherwise).
    GraphStepInit& init() const;
    GraphStepAppend& append() const;
    GraphStepMap& map() const;
    GraphStepFlatMap& flat_map() const;
    GraphStepBarrier& barrier() const;
    GraphStepFlatBarrier& flat_barrier() const;
    GraphStepFilter& filter() const;
    GraphStepAs& as() const;
    GraphStepSideEffect& side_effect() const;
    GraphStepSideEffectMut& side_effect_mut() const;
    GraphStepModulator& modulator() const;
    // The modulator-offer interface of the families that have one, else null.
    ModulatedStep* modulated() const;

    std::string get_name() const;
    std::vector<AnonymousTraversal*> child_traversals_mut() { return step_->child_traversals_mut(); }
    // The shortcut operators of the executor loop the physical plan lets
    // start at this step, and their planned runs: none until the level is planned.
    std::uint32_t loop_starts() const { return loop_starts_; }
    LoopMark loop_mark() const {
        return {loop_starts_,        sink_at_,           stream_length_, merged_stream_length_,
                stream_ops_,         merged_stream_ops_, text_steps_,    text_distinct_};
    }
    void set_loop_mark(const LoopMark& mark) {
        loop_starts_ = mark.starts;
        sink_at_ = mark.sink_at;
        stream_length_ = mark.stream_length;
        merged_stream_length_ = mark.merged_stream_length;
        stream_ops_ = mark.stream_ops;
        merged_stream_ops_ = mark.merged_stream_ops;
        text_steps_ = mark.text_steps;
        text_distinct_ = mark.text_distinct;
    }
    // The walk fold planned to start here (physical/walk_fold.hpp): null where none may.
    const step::navigation::WalkFoldStart* walk_fold_plan() const { return walk_fold_.get(); }
    void set_walk_fold_plan(std::shared_ptr<const step::navigation::WalkFoldStart> plan) {
        walk_fold_ = std::move(plan);
    }
    // The level's run with no path kept, where every path its path() reads has one length
    // (physical/path_counts.hpp): null where none was planned.
    const physical::FixedLengthRun* fixed_length_plan() const { return fixed_length_.get(); }
    void set_fixed_length_plan(std::shared_ptr<const physical::FixedLengthRun> plan) {
        fixed_length_ = std::move(plan);
    }
    PathRequirement path_requirement() const { return step_->path_requirement(); }

    static void number_children(std::vector<GraphStep>& steps);
    bool has_effects() const;
    std::pair<bool, bool> own_effects() const;
    // True when the visitor stopped the walk.
    bool for_each_access(const AccessVisitor& visitor) const;
    bool mutates() const;

 private:
    GraphStep(StepKind kind, std::string_view name, std::unique_ptr<StepBase, StepDeleter> step);

    StepKind kind_;
    // The loop mark, kept beside the kind so that a record stays small.
    std::uint8_t stream_ops_ = 0;
    std::uint32_t loop_starts_ = 0;
    std::uint8_t merged_stream_ops_ = 0;
    std::uint8_t text_steps_ = 0;
    bool text_distinct_ = false;
    std::uint32_t sink_at_ = 0;
    std::uint32_t stream_length_ = 0;
    std::uint32_t merged_stream_length_ = 0;
    std::string_view name_;
    std::unique_ptr<StepBase, StepDeleter> step_;
    // Shared by the copies of the record, which name the same steps in the same places.
    std::shared_ptr<const step::navigation::WalkFoldStart> walk_fold_;
    std::shared_ptr<const physical::FixedLengthRun> fixed_length_;
};

// This thread's spare step list, lent to one top-level run at a time so that
// its storage is made once: a run that starts while another holds it (a nested
// one) finds it empty and makes its own. A list given back is emptied.
std::vector<GraphStep> take_step_list();
void give_back_step_list(std::vector<GraphStep> used);

}  // namespace marrowvine::traversal
