// The script methods of saved queries and of graph administration.
#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>

#include <absl/container/btree_map.h>
#include <absl/container/inlined_vector.h>

#include "base/internal_fault.hpp"
#include "lang/map.hpp"
#include "base/short_text.hpp"
#include "base/thread_owned.hpp"
#include "error/graph_error.hpp"
#include "error/schema_error.hpp"
#include "error/script_error.hpp"
#include "error/traverser_error.hpp"
#include "graph/definition/catalog.hpp"
#include "graph/memory.hpp"
#include "graph/shared/graph.hpp"
#include "graph/statistics.hpp"
#include "base/atomic_file.hpp"
#include "error/io_error.hpp"
#include "error/diagnostic.hpp"
#include "persist/snapshot.hpp"
#include "script/eval_access.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/cells.hpp"
#include "script/eval/scope.hpp"
#include "script/nesting.hpp"
#include "script/saved_query/plain_args.hpp"
#include "script/saved_query/saved_queries.hpp"
#include "script/registry.hpp"
#include "script/tokens/script_map.hpp"
#include "script/tokens/uuid.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::script::saved_query {

namespace {

using error::ActionKind;
using error::DefinitionError;
using error::ResourceKind;
using error::ScriptError;
using graph::definition::DefinitionKind;
using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptEvalError;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;
using value::ElementProperty;

// call_query compares this with the nesting already entered before it starts a body. A call at
// nesting 0 starts the first body, whose own calls carry 1, and so on, so the sixteenth body still
// runs and a call made from inside it, at nesting 16, is refused.
constexpr std::size_t kSqMaxDepth = 16;

// Returns an already wrapped unexpected, so a function with any expected result type that carries
// a ScriptEvalError can return it directly.
std::unexpected<ScriptEvalError> sq_fail(ScriptError e) { return std::unexpected(tokens::map::script_error_from_script(std::move(e))); }

std::unexpected<ScriptEvalError> sq_definition_fail(DefinitionError e) {
    return admin_graph_fail(error::GraphError(std::move(e)));
}

ScriptEvalError sq_body_error(std::string query, std::string reason) {
    return tokens::map::script_error_from_script(ScriptError(ScriptError::InvalidQueryBody{std::move(query), std::move(reason)}));
}

ScriptGraphTraversalSource& sq_receiver(ScriptValue& v) { return admin_receiver(v, "saved-query"); }

traversal::StepAccess sq_request(ActionKind action, std::optional<std::string> name) {
    return traversal::StepAccess{action, ResourceKind::Definition, std::nullopt, std::move(name), "query"};
}

// The result has three outcomes that callers must keep apart: an error for a value of the wrong
// type, an empty optional for (), and a map handle. An empty map is therefore not the same as no
// map, although params_of treats both as declaring nothing.
std::expected<std::optional<lang::ScriptObjectMap>, ScriptEvalError> optional_map(ScriptCallContext& ctx,
                                                                                  std::string_view operation,
                                                                                  std::string_view expected,
                                                                                  const ScriptValue& v) {
    const ScriptValue flat = v.flatten();
    if (flat.is_unit()) return std::optional<lang::ScriptObjectMap>();
    if (flat.is_map()) return std::optional<lang::ScriptObjectMap>(flat.to_map_handle());
    return sq_fail(ScriptError(
        ScriptError::ArgumentMismatch{std::string(operation), std::string(expected), ctx.type_display_name(flat)}));
}

// Whether a stored definition is a saved query this version reads.
std::optional<QueryDefinition> query_of(const graph::definition::Definition& d) {
    // A document that does not decode yields none rather than an error. Callers choose what that
    // means: call_query reports the query as opaque, get_query answers (), and queries_in passes
    // over it.
    return from_document(d.document);
}

// ---- compiling ----

struct Compiled {
    // Kept in the order the function takes them. call_query fills its argument vector by walking
    // this list, so the order here decides which value reaches which parameter.
    std::vector<std::string> params;
    lang::CompiledScript script;
    int32_t fn = -1;  // the function's place in the script, found once (ScriptEngine::fn_index)
};
using CompileResult = std::shared_ptr<const std::expected<Compiled, std::string>>;

// Accepts a script holding exactly one plain function of the given name and returns its parameter
// names; any other shape comes back as a reason worded to follow the query's name. The emptiness
// and count checks come before the reads of fns[0], which rely on them.
std::expected<std::vector<std::string>, std::string> single_function(const lang::CompiledScript& script,
                                                                    std::string_view name) {
    if (script.has_statements()) return std::unexpected("it has statements outside the function; the body is one function and nothing else");
    auto fns = script.functions();
    if (fns.empty()) return std::unexpected(fmt::format("it defines no function (expected fn {}(..) {{ .. }})", name));
    if (fns.size() > 1) {
        // The separator is chosen by whether anything has been collected yet, so functions a and b
        // give "a, b" with no leading comma.
        std::string names;
        for (const auto& f : fns) names += (names.empty() ? "" : ", ") + f.name;
        return std::unexpected(
            fmt::format("it defines {} functions ({}), a saved query is exactly one", fns.size(), names));
    }
    if (fns[0].name != name)
        return std::unexpected(
            fmt::format("it defines the function '{}', but the query is named '{}'", fns[0].name, name));
    if (fns[0].is_method) return std::unexpected("a method function (fn Type.name()) cannot be a saved query");
    return fns[0].params;
}

// Requires the two lists to name the same parameters, in any order, and returns the first
// disagreement or none. Function (a, b) with declared b, a passes; function (a) with declared a, c
// fails in the second loop on c. params_of and read_query pair names up afterwards and depend on
// this having passed.
std::optional<std::string> check_signature(const std::vector<std::string>& fn_params,
                                           const std::vector<std::string>& declared) {
    for (const auto& p : fn_params)
        if (std::find(declared.begin(), declared.end(), p) == declared.end())
            return fmt::format(
                "the function's parameter '{}' is not declared in params (declare it with a type name such as "
                "\"integer\" or with #{{schema: .., default: ..}})",
                p);
    // The reverse direction is needed as well: a declared name the function lacks would otherwise
    // be accepted at definition time and then rejected as an unknown argument when a caller passes
    // it.
    for (const auto& d : declared)
        if (std::find(fn_params.begin(), fn_params.end(), d) == fn_params.end())
            return fmt::format("params declares '{}', which the function does not take", d);
    return std::nullopt;
}

std::vector<std::string> declared_names(const QueryDefinition& d) {
    std::vector<std::string> out;
    for (const auto& [n, _] : d.params) out.push_back(n);
    return out;
}

// Does the whole check of a stored source: dialect, compilation, shape, then signature, stopping
// at the first reason. The dialect is tested first, so a source written for another dialect is
// reported as such and not as a syntax error. define_queries calls this directly, which keeps
// sources that may still be rejected out of the thread's cache.
std::expected<Compiled, std::string> compile_uncached(lang::ScriptEngine& engine, std::string_view name,
                                                      const QueryDefinition& d) {
    if (d.dialect != error::kSavedQueryDialect)
        return std::unexpected(
            fmt::format("its dialect is '{}', this version runs '{}'", d.dialect, error::kSavedQueryDialect));
    // The source is compiled against a scope with nothing in it, so compilation cannot come to
    // depend on variables of whichever script happens to call the query first.
    lang::EngineScope empty;
    auto script = engine.compile(empty, d.source);
    if (!script) return std::unexpected("it does not compile: " + script.error().text());
    auto params = single_function(*script, name);
    if (!params) return std::unexpected(params.error());
    if (auto bad = check_signature(*params, declared_names(d))) return std::unexpected(*bad);
    // The index is looked up before the return moves the script and the parameter list away; both
    // are still needed here, the list for its size.
    const int32_t fn = lang::ScriptEngine::fn_index(*script, name, params->size());
    return Compiled{std::move(*params), std::move(*script), fn};
}

// Compiled queries of this thread, keyed by name, source, declared names and dialect.
CompileResult compile(lang::ScriptEngine& engine, std::string_view name, const QueryDefinition& d) {
    thread_local std::unordered_map<std::string, CompileResult> cache;
    // Each part is preceded by its length so that neighbouring parts cannot run into one another:
    // "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc". Schemas and defaults are
    // left out because compile_uncached reads the parameters' names and nothing else of them.
    std::string key;
    for (std::string_view part : {name, std::string_view(d.source), std::string_view(d.dialect)}) {
        key += std::to_string(part.size()) + ':';
        key += part;
    }
    for (const auto& n : declared_names(d)) key += std::to_string(n.size()) + ':' + n;
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // A failure is cached like a success, so a query that does not compile costs one attempt on
    // this thread and then repeats its stored reason.
    auto result = std::make_shared<const std::expected<Compiled, std::string>>(compile_uncached(engine, name, d));
    // The whole cache is dropped at 256 entries instead of tracking which are old. Holders of a
    // CompileResult share ownership, so a query that is running keeps its script through the
    // clearing.
    if (cache.size() >= 256) cache.clear();
    cache.emplace(std::move(key), result);
    return result;
}

// A stored saved query as this thread last read it, by the catalog's stamp of the stored
// definition: a loop calling one query decodes and compiles it once, not once a call.
struct ReadQuery {
    // When this is empty, compiled stays null and the two vectors stay empty, so a reader must
    // test it before touching the other fields, as call_query does.
    std::optional<QueryDefinition> definition;  // none: kept opaque
    CompileResult compiled;                      // set when decoded
    // Indexed by position in the definition's params, not by position in the function. To get from
    // a function parameter i to its entry, go through declared_at[i].
    std::vector<PlainSchema> plain;              // of each declared parameter, in order
    // Where each of the function's parameters is declared, in the function's order; -1 for none.
    std::vector<std::ptrdiff_t> declared_at;
};

// The saved query `name` of the graph as stored now: none when there is none, else what this
// thread read of it (only a definition it has not read yet is copied out of the catalog).
// The queries this thread read last, each with the graph and the catalog version it was read
// at: while that graph's catalog has that version, it holds the same definition, and a loop
// calling a query finds it without the lock and the catalog's lookup. The graph is only
// compared, never reached: a graph made later at its address has a catalog of another version.
struct RecentQuery {
    // Null marks a slot not yet filled. The lookup compares against the address of a real graph,
    // so an unfilled slot cannot match.
    const graph::shared::AnyGraph* graph = nullptr;
    std::uint64_t version = 0;
    std::string name;
    std::shared_ptr<const ReadQuery> read;
};
struct RecentQueries {
    // A handful of slots is searched linearly, which also serves a loop that alternates between a
    // few queries. The fifth distinct query remembered replaces the first.
    static constexpr std::size_t kKept = 4;
    RecentQuery queries[kKept];
    std::size_t next = 0;  // the one replaced next
};

// Tries three sources in turn: the recent queries by graph, version and name; the definitions by
// stamp; then a full read from the catalog that decodes and compiles. An error means the catalog
// could not be read, a null pointer that no such query is stored, and a non-null result without a
// definition that the stored one could not be decoded.
std::expected<std::shared_ptr<const ReadQuery>, error::GraphError> read_query(lang::ScriptEngine& engine,
                                                                             const graph::shared::AnyGraph& graph,
                                                                             std::string_view name) {
    constinit thread_local RecentQueries* kept_recent = nullptr;
    // Must be read before the stamp and the definition. Were it read afterwards, a change in
    // between could file the older definition under the newer version, and later calls would go on
    // finding it there.
    auto version = graph.catalog_version();
    if (!version) return std::unexpected(std::move(version.error()));
    RecentQueries* recent = kept_recent;
    // Both conditions can fail on ordinary paths: the graph may give no catalog version, and this
    // thread may have remembered nothing yet, in which case the pointer is still null.
    if (*version && recent != nullptr) {
        for (const RecentQuery& q : recent->queries)
            if (q.graph == &graph && q.version == **version && base::same_short_text(q.name, name)) return q.read;
    }
    constinit thread_local std::unordered_map<std::uint64_t, std::shared_ptr<const ReadQuery>>* kept = nullptr;
    auto& by_stamp = base::thread_owned(kept);
    auto stamp = graph.definition_stamp(DefinitionKind::Query, name);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    if (!*stamp) return nullptr;
    // Remembered at the version read before the stamp: a change in between gave the catalog
    // another version, which that one can never be again.
    const auto remember = [&](const std::shared_ptr<const ReadQuery>& read) {
        if (!*version) return;
        RecentQueries& r = base::thread_owned(kept_recent);
        RecentQuery& q = r.queries[r.next];
        // The slot index runs 0, 1, 2, 3 and back to 0, so the slot replaced is the one filled
        // longest ago, regardless of how recently it was used.
        r.next = (r.next + 1) % RecentQueries::kKept;
        q = RecentQuery{&graph, **version, std::string(name), read};
    };
    // Stamp 0 does not identify a definition, so it is kept out of the lookup here and out of the
    // map further down. Such a definition is read again on each call that gets this far.
    if (auto it = by_stamp.find(**stamp); **stamp != 0 && it != by_stamp.end()) {
        remember(it->second);
        return it->second;
    }
    // Read again whole: it may have changed since its stamp was read, and is kept by its own.
    auto stored = graph.definition(DefinitionKind::Query, name);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The query can be removed between the reading of its stamp and this read, so absence is
    // checked a second time.
    if (!*stored) return nullptr;
    auto read = std::make_shared<ReadQuery>();
    read->definition = query_of(**stored);
    if (read->definition) {
        read->compiled = compile(engine, name, *read->definition);
        for (const auto& [_, param] : read->definition->params) read->plain.emplace_back(param.schema);
        // The places are worked out only for a query that compiled, since a failed one has no
        // parameter list. For a function (b, a) declared as a, b this gives 1, 0.
        if (*read->compiled)
            for (const auto& pname : (*read->compiled)->params) {
                const auto& declared = read->definition->params;
                const auto at = std::find_if(declared.begin(), declared.end(),
                                             [&](const auto& p) { return p.first == pname; });
                read->declared_at.push_back(at == declared.end() ? -1 : at - declared.begin());
            }
    }
    if ((*stored)->stamp == 0) return read;
    // Clearing frees only what nothing else holds: the recent slots and running calls own their
    // ReadQuery through shared pointers. The entry being added goes in after the clearing, so it
    // survives it.
    if (by_stamp.size() >= 256) by_stamp.clear();
    by_stamp.emplace((*stored)->stamp, read);
    remember(read);
    return read;
}

// ---- the read-only authorizer of a saved query ----

class ReadOnly final : public Authorizer {
public:
    // The inner authorizer may be null, which stands for no restriction beyond the read-only rule;
    // the methods below therefore test it before use.
    explicit ReadOnly(std::shared_ptr<const Authorizer> inner) : inner_(std::move(inner)) {}
    std::expected<void, std::string> authorize(const graph::authorization::AccessRequest& request) const override {
        const ActionKind action = request.action.kind();
        const ResourceKind resource = graph::authorization::kind_of(request.resource);
        const bool writes = action == ActionKind::Create || action == ActionKind::Update || action == ActionKind::Delete;
        const bool guarded = resource == ResourceKind::Data || resource == ResourceKind::Schema ||
                             resource == ResourceKind::Definition || resource == ResourceKind::File;
        // The refusal comes before the inner authorizer is asked, so nothing it would grant can
        // lift the rule. Reads, executions and requests on other kinds of resource fall through to
        // it unchanged.
        if (writes && guarded)
            return std::unexpected(std::string(
                "a saved query is read-only: it cannot create, change or delete data, the schema, saved queries "
                "or files"));
        if (inner_) return inner_->authorize(request);
        return {};
    }
    // The read-only rule depends on nothing but the kinds of action and resource, so its answer to
    // a given request does not vary. Whether the combined answer can vary is therefore decided by
    // the inner authorizer alone.
    bool answers_fixed() const noexcept override { return !inner_ || inner_->answers_fixed(); }
    std::expected<std::string, std::string> resolve_file(std::string_view path) const override {
        if (inner_) return inner_->resolve_file(path);
        return std::string(path);
    }
    std::expected<graph::authorization::UniqueFd, graph::authorization::OpenFailure> open_file(
        std::string_view path, int flags, unsigned mode) const override {
        if (inner_) return inner_->open_file(path, flags, mode);
        // The base class's version is named explicitly; an unqualified call would dispatch back to
        // this override and recurse without end.
        return Authorizer::open_file(path, flags, mode);
    }

private:
    std::shared_ptr<const Authorizer> inner_;
};

// ---- calling ----

// Whether a value is plain data; else the display name of the first value that is not.
std::optional<std::string> non_data(ScriptCallContext& ctx, const ScriptValue& v, uint64_t budget) {
    // The value is flattened first so that a shared cell is judged by its content rather than as a
    // type of its own.
    const ScriptValue flat = v.flatten();
    if (flat.is_unit() || flat.is_bool() || flat.is_int() || flat.is_float() || flat.is_string()) return std::nullopt;
    if (flat.is_array()) {
        // Running out of budget reports nothing wrong, because depth is not this function's
        // verdict. With budget 1, the list [[f]] has its inner list reached at budget 0 and f is
        // not looked at; call_query tests the depth right afterwards and reports that instead.
        if (budget == 0) return std::nullopt;
        for (const auto& item : flat.as_array())
            if (auto bad = non_data(ctx, item, budget - 1)) return bad;
        return std::nullopt;
    }
    if (flat.is_map()) {
        if (budget == 0) return std::nullopt;
        for (const auto& [k, item] : flat.to_map_handle())
            if (auto bad = non_data(ctx, item, budget - 1)) return bad;
        return std::nullopt;
    }
    if (flat.try_cast<tokens::uuid::ScriptUuid>() || flat.try_cast<tokens::map::ScriptMap>()) return std::nullopt;
    return ctx.type_display_name(flat);
}

// The failure of the function with a line naming the query before its help; a query that
// recurses through one call site shows the line once, with a count.
ScriptEvalError with_context(std::string_view query, const ScriptEvalError& failure) {
    using lang::ErrorKind;
    // Works on the innermost error, so the wrappers added by each function call on the way out do
    // not bury the message and position the script author needs.
    const ScriptEvalError& inner = failure.innermost();
    // These four kinds are passed on without a context line, keeping their kind: rewriting them
    // below would turn them into ordinary runtime errors, and code further out could no longer
    // tell an exhausted limit or a termination from a failing script.
    switch (inner.kind()) {
        case ErrorKind::TooManyOperations:
        case ErrorKind::StackOverflow:
        case ErrorKind::DataTooLarge:
        case ErrorKind::Termination: return inner;
        default: break;
    }
    // A runtime error that carries a string is used word for word, since it may already hold
    // context lines from a nested query. Other errors are rendered without their position, which
    // the context line supplies.
    std::string message = inner.kind() == ErrorKind::Runtime && inner.value().is_string()
                              ? std::string(inner.value().as_string())
                              : "Error: " + inner.text(false);
    std::string line = fmt::format("  in saved query: \"{}\"", query);
    const lang::ScriptPosition pos = inner.position();
    if (pos.column != 0) line += fmt::format(" (line {}, position {} of its body)", pos.line, pos.column);
    // Everything before the help text is the message proper, and the new line goes at its end.
    // "boom\nHelp: x" becomes "boom", the context line, then "Help: x". Without help, the split is
    // the end of the message.
    std::size_t split = message.find("\nHelp: ");
    if (split == std::string::npos) split = message.size();
    // Finds the last line before the split, the only one compared. A query recursing through one
    // call site is folded into a count, whereas two queries calling each other alternate their
    // lines and are listed separately.
    const std::size_t last_nl = message.rfind('\n', split == 0 ? 0 : split - 1);
    const std::size_t last_start = last_nl == std::string::npos ? 0 : last_nl + 1;
    const std::string last = message.substr(last_start, split - last_start);
    // The position is part of the line, so the same query failing through two different places in
    // its body produces two lines. The first repeat rewrites the line with a count of 2, and the
    // next finds this prefix and makes it 3.
    const std::string counted_prefix = line + " (\u00d7";
    if (last == line) {
        message.replace(last_start, split - last_start, line + " (\u00d72)");
    } else if (last.starts_with(counted_prefix) && last.ends_with(")")) {
        const std::string digits = last.substr(counted_prefix.size(), last.size() - counted_prefix.size() - 1);
        uint64_t n = 0;
        for (char c : digits) n = n * 10 + static_cast<uint64_t>(c - '0');
        n = std::min<uint64_t>(n + 1, std::numeric_limits<uint32_t>::max());
        message.replace(last_start, split - last_start, fmt::format("{} (\u00d7{})", line, n));
    } else {
        message.insert(split, "\n" + line);
    }
    // The innermost position is carried over, so an enclosing query that wraps this error again
    // builds the same line and can recognise the repetition.
    return ScriptEvalError::runtime(std::move(message), pos);
}

// Whether a level, once run, would change the graph: a step of its own or of a child traversal
// at any depth that writes.
bool sq_level_writes(std::vector<traversal::GraphStep>& steps) {
    // A step's own effect is tested before its children, and the first write found ends the
    // search. Both tests are used: the step's mutates flag, and the accesses it would ask for.
    for (auto& step : steps) {
        if (step.mutates()) return true;
        const bool writes = step.for_each_access([](const traversal::StepAccess& a) {
            return a.action == ActionKind::Create || a.action == ActionKind::Update || a.action == ActionKind::Delete;
        });
        if (writes) return true;
        for (traversal::AnonymousTraversal* child : step.child_traversals_mut())
            if (child != nullptr && sq_level_writes(child->steps)) return true;
    }
    return false;
}

bool sq_traversal_writes(const ScriptGraphTraversalSource& t) {
    // The check runs on the lowered form, a local object, because the search needs mutable access
    // to child traversals while the returned traversal itself has to stay as it is.
    traversal::AnonymousTraversal lowered = t.lower(true);
    return sq_level_writes(lowered.steps);
}

// The path of a returned traversal that writes, looked for within the nesting budget.
std::optional<std::string> returned_write(const ScriptValue& v, std::string_view path, uint64_t budget) {
    // Read in place unless in a cell: most results are no traversal, and are passed over at a glance.
    ScriptValue content;
    // The flattened copy is assigned to content and the reference bound to that, which keeps it
    // alive for the rest of the function. An unshared value is referenced directly and not copied.
    const ScriptValue& flat = v.is_shared() ? (content = v.flatten()) : v;
    if (const ScriptGraphTraversalSource* t = source::traversal_of(flat))
        return sq_traversal_writes(*t) ? std::optional(std::string(path)) : std::nullopt;
    if (budget == 0 || !(flat.is_array() || flat.is_map())) return std::nullopt;
    // Turns the prose name of the root into one that can take an index. A write in the third item
    // of the list under key rows is reported as "result.rows[2]", while a traversal returned
    // directly is reported as "the result".
    const std::string base(path == "the result" ? "result" : path);
    if (flat.is_array()) {
        const auto& items = flat.as_array();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (auto p = returned_write(items[i], fmt::format("{}[{}]", base, i), budget - 1)) return p;
    } else if (flat.is_map()) {
        for (const auto& [k, item] : flat.to_map_handle())
            if (auto p = returned_write(item, base + "." + k, budget - 1)) return p;
    }
    return std::nullopt;
}

// The named arguments of one call, in the order of their names (a map's names are distinct),
// borrowed from the map the call was given.
using ArgList = absl::InlinedVector<std::pair<std::string_view, const ScriptValue*>, 4>;

// `name` is read where the call's argument holds it: a call made in a loop copies it only for a
// request or an error.
NativeResult call_query(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, std::string_view name,
                        const ArgList& args) {
    // A query supplies its own starting point, so it is accepted only on a plain source: neither
    // an anonymous traversal nor one that already has steps. Both are refused before any
    // authorization or catalog access.
    if (t.anonymous) return sq_fail(ScriptError(ScriptError::QueryNotAtStart{std::string(name), "__ (an anonymous traversal)"}));
    if (!t.steps.empty()) return sq_fail(ScriptError(ScriptError::QueryNotAtStart{std::string(name), "other steps"}));
    if (t.access->saved_query_nesting >= kSqMaxDepth)
        return sq_fail(ScriptError(ScriptError::QueryDepthExceeded{std::string(name), kSqMaxDepth}));
    // The cheap test comes first because building the request copies the name into a string, a
    // cost a loop would otherwise pay on each call even when nothing can be refused.
    if (!t.refuses_nothing())
        if (auto ok = t.require("query", sq_request(ActionKind::Execute, std::string(name))); !ok)
            return std::unexpected(ok.error());
    // Read in place: the receiver holds its graph for the whole call.
    if (!t.graph || t.anonymous) return std::unexpected(admin_graph(t, "query").error());
    const std::shared_ptr<graph::AnyGraph>& graph = t.graph;
    auto found = read_query(ctx.engine(), *graph, name);
    if (!found) return admin_graph_fail(std::move(found.error()));
    if (!*found) return sq_definition_fail(DefinitionError(DefinitionError::NotFound{"query", std::string(name)}));
    // This pointer has to live until the function returns. The body may call other queries, and
    // those can replace the recent slot or clear the thread's cache; def and c below are
    // references into this object.
    const std::shared_ptr<const ReadQuery> read = std::move(*found);
    const std::optional<QueryDefinition>& def = read->definition;
    if (!def) return std::unexpected(sq_body_error(std::string(name), "it is kept opaque (this version could not decode it)"));
    if (!*read->compiled) return std::unexpected(sq_body_error(std::string(name), read->compiled->error()));
    // The two dereferences are covered by the checks above: a definition that was decoded has a
    // compile result, and that result has just been found to hold a value.
    const Compiled& c = **read->compiled;

    // Names are short: compared in place rather than through the library's out-of-line compare.
    for (const auto& [arg, _] : args)
        if (std::none_of(c.params.begin(), c.params.end(), [&](const std::string& p) { return base::same_short_text(p, arg); }))
            return sq_fail(ScriptError(ScriptError::UnknownQueryArgument{std::string(name), std::string(arg), c.params}));

    // One depth limit, taken from the calling context, governs the arguments on the way in and the
    // search through the result on the way out.
    const uint64_t bound = access::value_depth_of(ctx);
    // Filled strictly in the order of the function's parameters, whatever order the definition or
    // the caller's map uses, because the call passes them by position.
    absl::InlinedVector<ScriptValue, 4> call_args;
    for (std::size_t i = 0; i < c.params.size(); ++i) {
        const std::string& pname = c.params[i];
        if (read->declared_at[i] < 0)
            return std::unexpected(sq_body_error(std::string(name), fmt::format("the parameter '{}' is not declared", pname)));
        const auto declared = def->params.begin() + read->declared_at[i];
        const QueryParam* param = &declared->second;
        ElementProperty bound_value;
        const auto it = std::find_if(args.begin(), args.end(), [&](const auto& a) { return base::same_short_text(a.first, pname); });
        if (it != args.end()) {
            const ScriptValue& arg = *it->second;
            // What the schema lets through as it is needs no round trip through a graph value.
            ScriptValue given = arg.flatten();
            // declared points into the definition's params, so its distance from the start is the
            // index plain expects. Using i here would pick another parameter's schema whenever the
            // two orders differ.
            if (read->plain[static_cast<std::size_t>(declared - def->params.begin())].admits(given, bound)) {
                call_args.push_back(std::move(given));
                continue;
            }
            // Runs before the depth check and the conversion so that a function or other non-data
            // value is named by its type in the error. It looks at arg, since given is moved into
            // the conversion below.
            if (auto bad = non_data(ctx, arg, bound))
                return sq_fail(ScriptError(ScriptError::InvalidQueryArgument{
                    std::string(name), pname, fmt::format("a {} is not a data value; arguments are values only", *bad)}));
            if (dynamic::dynamic_exceeds_depth(arg, bound))
                return std::unexpected(dynamic::value_too_deep_error(bound));
            auto converted = dynamic::convert_bounded(std::move(given), bound);
            if (!converted) return std::unexpected(dynamic::value_too_deep_error(bound));
            // The checked value, not the converted one, is what gets passed to the body, so
            // whatever check_value returns for the schema is what the function sees.
            auto checked = saved_query::check_value(name, pname, *param, std::move(*converted));
            if (!checked)
                return sq_fail(ScriptError(ScriptError::InvalidQueryArgument{std::string(name), pname, checked.error()}));
            bound_value = std::move(*checked);
        } else if (param->default_value) {
            // A default is copied, because the ReadQuery is shared by later calls and has to keep
            // its own. A parameter with neither argument nor default is an error, never a silent
            // ().
            bound_value = *param->default_value;
        } else {
            return sq_fail(ScriptError(ScriptError::MissingQueryArgument{std::string(name), pname, declared_type_name(*param)}));
        }
        call_args.push_back(dynamic::element_property_to_dynamic(std::move(bound_value)));
    }

    // The access for the body is a copy of the caller's with the changes made below, so the
    // caller's own rights stay as they are once the query returns.
    const std::shared_ptr<const ScriptAccess>& access = t.access->saved_query_access.get([&] {
        auto made = std::make_shared<ScriptAccess>(*t.access);
        // An access already marked saved_query got its read-only wrapper from the outer query and
        // inherits it through the copy. Wrapping again would add a layer of forwarding per nesting
        // level without refusing anything more.
        if (!t.access->saved_query) made->authorizer = std::make_shared<ReadOnly>(t.access->authorizer);
        // This is the counter tested against kSqMaxDepth on entry. It travels with the access, so
        // a call made in the body through this source sees one more than its caller did.
        made->saved_query_nesting = t.access->saved_query_nesting + 1;
        made->saved_query = true;
        return made;
    });
    eval::ScratchGraphs scratch;  // outlives the scope and its values
    eval::ScopeLease scope(eval::ScopeLease::BodySource{graph, t.options}, access, &scratch);
    auto result = ctx.engine().call_fn(ctx, *scope, c.script, name, c.fn, std::span<ScriptValue>(call_args));
    // The order from here matters: the scope is told the body has ended and the arguments are
    // released before the result is examined, so both happen on the failure path too.
    scope.finished();
    call_args.clear();  // the arguments go when the call ends, as when it took them
    if (!result) return std::unexpected(with_context(name, result.error()));
    // A shared cell is opened first, because the kind tested below has to be that of the content
    // and not of the cell.
    ScriptValue value = result->is_shared() ? result->flatten() : std::move(*result);
    // Only a traversal, or a list or map that may hold one, can hand a write back: a number or a
    // text (most results) is passed over without the walk.
    const bool may_hold = value.kind() == lang::ValueKind::Custom || value.is_array() || value.is_map();
    // The result needs its own check because returning a traversal does not run it. A body could
    // otherwise build a writing traversal without being refused and leave its caller to run it.
    if (may_hold)
        if (auto where = returned_write(value, "the result", bound))
            return sq_fail(ScriptError(ScriptError::QueryReturnedWrite{std::string(name), *where}));
    return value;
}

// ---- defining ----

std::optional<std::string> doc_text(const std::vector<std::string>& comments) {
    std::vector<std::string> lines;
    // Yields lines without their endings and no empty piece after a final newline: "a\r\nb\n"
    // gives "a" and "b". Blank lines in the middle are kept, as they separate paragraphs of the
    // description.
    auto split_lines = [](std::string_view text) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string_view::npos) {
                if (start < text.size()) out.emplace_back(text.substr(start));
                break;
            }
            std::string_view piece = text.substr(start, nl - start);
            if (piece.ends_with('\r')) piece.remove_suffix(1);
            out.emplace_back(piece);
            start = nl + 1;
        }
        return out;
    };
    auto trim = [](std::string_view s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
        return s;
    };
    for (std::string_view c : comments) {
        // A block comment loses its delimiters and then one leading star per line, so a first line
        // "A." followed by " * B." gives "A." and "B.". The blank left over in front of the
        // closing delimiter goes with the trailing blank lines below.
        if (c.size() >= 3 && c.starts_with("/**")) {
            std::string_view body = c.substr(3);
            if (body.size() >= 2 && body.ends_with("*/")) body.remove_suffix(2);
            for (auto& l : split_lines(body)) {
                std::string_view s = trim(l);
                if (s.starts_with('*')) {
                    s.remove_prefix(1);
                    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
                }
                lines.emplace_back(s);
            }
        } else {
            for (auto& l : split_lines(c)) {
                std::string_view s = l;
                while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
                // Removes the marker and at most one space after it, so deeper indentation
                // survives: "///   - item" becomes "  - item". Block comments, by contrast, are
                // trimmed on both sides.
                if (s.starts_with("///")) s.remove_prefix(3);
                if (s.starts_with(' ')) s.remove_prefix(1);
                while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
                lines.emplace_back(s);
            }
        }
    }
    while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return std::nullopt;
    std::string out;
    // An empty out serves as the test for the first line. That works because leading blank lines
    // were erased above: the first line is non-empty, and each later one, blank or not, gets its
    // newline.
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

std::expected<std::vector<std::pair<std::string, QueryParam>>, ScriptEvalError> params_of(
    ScriptCallContext& ctx, std::string_view query, const std::vector<std::string>& fn_params,
    const std::optional<lang::ScriptObjectMap>& map) {
    // No map and an empty map both leave this list empty, so check_signature accepts them for a
    // function without parameters and otherwise complains about the first undeclared one.
    std::vector<std::string> declared;
    if (map)
        for (const auto& [k, _] : *map) declared.push_back(k);
    if (auto bad = check_signature(fn_params, declared)) return std::unexpected(sq_body_error(std::string(query), *bad));
    const uint64_t bound = access::value_depth_of(ctx);
    std::vector<std::pair<std::string, QueryParam>> out;
    for (const auto& p : fn_params) {
        // Neither dereference needs a test. The signature check has established that each function
        // parameter is a key of the map, and with no map at all fn_params is empty and this loop
        // does not run.
        const ScriptValue* v = map->find(p);
        auto converted = dynamic::convert_bounded(v->flatten(), bound);
        if (!converted) return std::unexpected(dynamic::value_too_deep_error(bound));
        auto param = parse_param(p, *converted);
        if (!param) return sq_definition_fail(std::move(param.error()));
        // The result follows the function's order rather than the map's, whichever way the caller
        // wrote the declarations.
        out.emplace_back(p, std::move(*param));
    }
    return out;
}

std::expected<void, ScriptEvalError> store_queries(const ScriptGraphTraversalSource& t, std::string_view operation,
                                                   std::vector<std::pair<std::string, QueryDefinition>> queries) {
    auto graph = admin_graph(t, operation);
    if (!graph) return std::unexpected(graph.error());
    std::vector<graph::definition::Definition> defs;
    // Permission is settled for the whole batch before anything is stored. Whether a name already
    // exists decides if Create or Update is asked for, so a caller allowed only to create cannot
    // overwrite an existing query.
    for (auto& [name, def] : queries) {
        auto existing = (*graph)->definition(DefinitionKind::Query, name);
        if (!existing) return admin_graph_fail(std::move(existing.error()));
        const ActionKind action = *existing ? ActionKind::Update : ActionKind::Create;
        if (auto ok = t.require(operation, sq_request(action, name)); !ok) return std::unexpected(ok.error());
    }
    for (auto& [name, def] : queries) {
        if (auto bad = validate(name, def)) return sq_definition_fail(std::move(*bad));
        defs.push_back(graph::definition::Definition{DefinitionKind::Query, name, to_document(name, def)});
    }
    // All definitions go to the graph in a single call, after each has been authorized and
    // validated. A refusal in either loop therefore leaves the catalog untouched.
    if (auto done = (*graph)->set_definitions(std::move(defs), {}); !done) return admin_graph_fail(std::move(done.error()));
    return {};
}

NativeResult define_query(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, const ScriptValue& definition) {
    constexpr std::string_view op = "define_query";
    const ScriptValue flat = definition.flatten();
    if (!flat.is_map())
        return sq_fail(ScriptError(ScriptError::ArgumentMismatch{
            std::string(op), "a map #{name, body, folder?, description?, params?, meta?}", ctx.type_display_name(flat)}));
    lang::ScriptObjectMap fields = flat.to_map_handle();
    static constexpr std::string_view kKeys[] = {"name", "body", "folder", "description", "params", "meta"};
    // Unknown keys are refused rather than ignored, so a misspelt key such as "parms" is reported
    // by name instead of storing a query without its parameters.
    for (const auto& [k, _] : fields)
        if (std::find(std::begin(kKeys), std::end(kKeys), k) == std::end(kKeys))
            return sq_fail(ScriptError(ScriptError::ArgumentMismatch{
                std::string(op), "only the keys name, body, folder, description, params, meta",
                fmt::format("the key '{}'", k)}));
    // A missing key reads as (), and optional_text turns both () and an empty string into none.
    // Leaving out name, passing () and passing "" all end in the same "no name" error.
    auto field = [&](std::string_view key) { const ScriptValue* v = fields.find(key); return v ? *v : ScriptValue::unit(); };
    auto name = optional_text(ctx, op, "name", field("name"));
    if (!name) return std::unexpected(name.error());
    if (!*name)
        return sq_fail(ScriptError(ScriptError::ArgumentMismatch{std::string(op), "the key name (the query's name)", "no name"}));
    auto body = optional_text(ctx, op, "body", field("body"));
    if (!body) return std::unexpected(body.error());
    if (!*body)
        return sq_fail(ScriptError(ScriptError::ArgumentMismatch{
            std::string(op), "the key body (the text of one tendril function)", "no body"}));
    auto folder = optional_text(ctx, op, "folder", field("folder"));
    if (!folder) return std::unexpected(folder.error());
    auto description = optional_text(ctx, op, "description", field("description"));
    if (!description) return std::unexpected(description.error());
    auto meta = optional_text(ctx, op, "meta", field("meta"));
    if (!meta) return std::unexpected(meta.error());
    auto params = optional_map(ctx, op, "params as a map (parameter name -> type name or #{schema, default})",
                               field("params"));
    if (!params) return std::unexpected(params.error());

    // Checks the name before the body is compiled. The probe is the smallest definition handed to
    // validate, so a complaint at this point is about the name, and an unusable name is reported
    // ahead of any error in the body.
    QueryDefinition probe;
    probe.dialect = std::string(error::kSavedQueryDialect);
    probe.source = "fn";
    if (auto bad = validate(**name, probe)) return sq_definition_fail(std::move(*bad));

    lang::EngineScope empty;
    auto script = ctx.engine().compile(empty, **body);
    if (!script) return std::unexpected(sq_body_error(**name, "it does not compile: " + script.error().text()));
    auto fn_params = single_function(*script, **name);
    if (!fn_params) return std::unexpected(sq_body_error(**name, fn_params.error()));
    // Element 0 exists and is the query's function, because single_function has just accepted this
    // script.
    auto fns = script->functions();
    std::optional<std::string> doc = doc_text(fns[0].doc_comments);
    auto declared = params_of(ctx, **name, *fn_params, *params);
    if (!declared) return std::unexpected(declared.error());

    QueryDefinition def;
    def.dialect = std::string(error::kSavedQueryDialect);
    // The body text is moved only now, after compiling and after the documentation comment was
    // taken from the script. It is stored as the author wrote it, comments included.
    def.source = std::move(**body);
    def.folder = std::move(*folder);
    // An explicit description wins over the function's documentation comment. An empty string
    // counts as none here, so it selects the comment and does not blank the description.
    def.description = *description ? std::move(*description) : std::move(doc);
    def.meta = std::move(*meta);
    def.params = std::move(*declared);
    std::vector<std::pair<std::string, QueryDefinition>> one;
    one.emplace_back(std::move(**name), std::move(def));
    if (auto done = store_queries(t, op, std::move(one)); !done) return std::unexpected(done.error());
    return ScriptValue::unit();
}

// The byte offset of a line and column (both from 1) of a text, or none.
std::optional<std::size_t> offset_of(std::string_view text, uint32_t line, uint32_t column) {
    if (column == 0) return std::nullopt;
    std::size_t pos = 0;
    for (uint32_t l = 2; l <= line; ++l) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return std::nullopt;
        pos = nl + 1;
    }
    for (uint32_t c = 1; c < column; ++c) {
        if (pos >= text.size()) return std::nullopt;
        // Columns count characters while the result counts bytes, so the width of each character
        // is read from its UTF-8 lead byte. With "é{" and column 2, the lead byte 0xC3 is below
        // 0xE0, two bytes are skipped and the brace is found at offset 2.
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        pos += b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    }
    if (pos >= text.size()) return std::nullopt;
    return pos;
}

// Splits one source into a saved query per function, rendering and checking each separately, and
// returns their names in sorted order. Storing happens once, after the loop, so a problem with any
// function means that none of them is stored.
NativeResult define_queries(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, const ScriptValue& folder_value,
                            std::string source_text, const ScriptValue& params_value) {
    constexpr std::string_view op = "define_queries";
    auto folder = optional_text(ctx, op, "the folder", folder_value);
    if (!folder) return std::unexpected(folder.error());
    auto params = optional_map(ctx, op, "params as a map (function name -> its parameter map)", params_value);
    if (!params) return std::unexpected(params.error());
    lang::EngineScope empty;
    auto script = ctx.engine().compile(empty, source_text);
    // "*" takes the place of a query name in errors that concern the whole source, where no single
    // function can be blamed.
    if (!script) return std::unexpected(sq_body_error("*", "the source does not compile: " + script.error().text()));
    if (script->has_statements())
        return std::unexpected(sq_body_error("*", "the source has statements outside its functions; it holds functions only"));
    auto fns = script->functions();
    if (fns.empty()) return std::unexpected(sq_body_error("*", "the source defines no function"));
    // Sorting puts functions of the same name next to each other, which is what lets the loop
    // detect duplicates by comparing each with the one before. It also fixes the order of the
    // returned names.
    std::stable_sort(fns.begin(), fns.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // Holds the parameter maps not yet claimed by a function. Each function takes its own entry
    // out, so whatever is left after the loop names a function the source does not define.
    std::map<std::string, ScriptValue> remaining;
    if (*params)
        for (const auto& [k, v] : **params) remaining.emplace(k, v);
    std::vector<std::pair<std::string, QueryDefinition>> queries;
    std::vector<ScriptValue> names;
    for (std::size_t i = 0; i < fns.size(); ++i) {
        const auto& f = fns[i];
        if (i > 0 && fns[i - 1].name == f.name)
            return std::unexpected(sq_body_error(f.name, "the source defines two functions of this name; a saved query's name is unique"));
        if (f.is_method) return std::unexpected(sq_body_error(f.name, "a method function (fn Type.name()) cannot be a saved query"));
        auto open = offset_of(source_text, f.body_open.line, f.body_open.column);
        auto close = offset_of(source_text, f.body_close.line, f.body_close.column);
        // The reported positions are checked against the text before it is cut: both must exist,
        // be in order and fall on the braces. If not, the function is refused rather than stored
        // with a wrongly cut body.
        if (!open || !close || *open > *close || source_text[*open] != '{' || source_text[*close] != '}')
            return std::unexpected(sq_body_error(f.name, fmt::format("the body of the function '{}' could not be located", f.name)));
        // Rebuilds a standalone source from the name, the parameters and the original body text,
        // for example "fn add(a, b) { a + b }". Comments outside the braces are lost in this,
        // which is why the documentation is carried over separately as the description.
        std::string rendered = "fn " + f.name + "(";
        for (std::size_t p = 0; p < f.params.size(); ++p) rendered += (p ? ", " : "") + f.params[p];
        // The offsets include both braces, hence the added 1: an opening brace at 10 and a closing
        // one at 14 make five characters.
        rendered += ") " + source_text.substr(*open, *close - *open + 1);
        // Stays empty for a function with no entry in params, which is fine for one without
        // parameters; params_of refuses it for any other.
        std::optional<lang::ScriptObjectMap> fn_params;
        if (auto it = remaining.find(f.name); it != remaining.end()) {
            auto m = optional_map(ctx, op, "the parameter map of a function", it->second);
            if (!m) return std::unexpected(m.error());
            fn_params = std::move(*m);
            remaining.erase(it);
        }
        auto declared = params_of(ctx, f.name, f.params, fn_params);
        if (!declared) return std::unexpected(declared.error());
        QueryDefinition def;
        def.dialect = std::string(error::kSavedQueryDialect);
        def.source = std::move(rendered);
        def.folder = *folder;
        def.description = doc_text(f.doc_comments);
        def.params = std::move(*declared);
        // Compiles the rendered text by itself, the form a later call will compile, so a source
        // that works only as part of the larger file is caught now and not at its first use.
        if (auto c = compile_uncached(ctx.engine(), f.name, def); !c) return std::unexpected(sq_body_error(f.name, c.error()));
        names.push_back(ScriptValue::string(f.name));
        queries.emplace_back(f.name, std::move(def));
    }
    if (!remaining.empty())
        return std::unexpected(sq_body_error(remaining.begin()->first,
                                             "params declares parameters for this name, but the source defines no such function"));
    if (auto done = store_queries(t, op, std::move(queries)); !done) return std::unexpected(done.error());
    return ScriptValue::array(std::move(names));
}

// ---- reading and organising ----

lang::ScriptObjectMap new_map() { return ScriptValue::map(lang::ScriptObjectMap()).to_map_handle(); }

ScriptValue opt_text(const std::optional<std::string>& s) { return s ? ScriptValue::string(*s) : ScriptValue::unit(); }

// Builds the script map describing one query. Compilation problems become a status of "error" with
// its reason instead of a failure, so one broken query does not prevent the others from being
// listed. Going through the cached compile keeps repeated listings from compiling unchanged
// sources again.
ScriptValue query_entry(lang::ScriptEngine& engine, const std::string& name, const QueryDefinition& d, bool full) {
    lang::ScriptObjectMap m = new_map();
    m.insert_or_assign("name", ScriptValue::string(name));
    m.insert_or_assign("folder", opt_text(d.folder));
    m.insert_or_assign("description", opt_text(d.description));
    std::vector<ScriptValue> params;
    for (const auto& [pname, p] : d.params) {
        lang::ScriptObjectMap pm = new_map();
        pm.insert_or_assign("name", ScriptValue::string(pname));
        pm.insert_or_assign("schema", dynamic::element_property_to_dynamic(p.schema.to_value()));
        // The key is left out when there is no default, so a parameter whose default is () can be
        // told apart from one that must be given.
        if (p.default_value) pm.insert_or_assign("default", dynamic::element_property_to_dynamic(*p.default_value));
        pm.insert_or_assign("required", ScriptValue::boolean(!p.default_value));
        params.push_back(std::move(pm).into_value());
    }
    m.insert_or_assign("params", ScriptValue::array(std::move(params)));
    CompileResult c = compile(engine, name, d);
    m.insert_or_assign("status", ScriptValue::string(*c ? "ok" : "error"));
    if (!*c) m.insert_or_assign("error", ScriptValue::string(c->error()));
    if (full) {
        m.insert_or_assign("body", ScriptValue::string(d.source));
        m.insert_or_assign("dialect", ScriptValue::string(d.dialect));
        m.insert_or_assign("meta", opt_text(d.meta));
    }
    return std::move(m).into_value();
}

NativeResult get_query(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, std::string name) {
    if (auto ok = t.require("get_query", sq_request(ActionKind::Read, name)); !ok) return std::unexpected(ok.error());
    auto graph = admin_graph(t, "get_query");
    if (!graph) return std::unexpected(graph.error());
    auto stored = (*graph)->definition(DefinitionKind::Query, name);
    if (!stored) return admin_graph_fail(std::move(stored.error()));
    if (!*stored) return ScriptValue::unit();
    auto def = query_of(**stored);
    // A definition that does not decode is answered like a missing one, with (). Calling such a
    // query does tell them apart: call_query reports it as opaque.
    if (!def) return ScriptValue::unit();
    return query_entry(ctx.engine(), name, *def, true);
}

NativeResult queries_in(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, std::string_view folder) {
    // The request names no query because the listing spans the catalog. It is made once, and the
    // individual entries are not authorized one by one.
    if (auto ok = t.require("queries", sq_request(ActionKind::Read, std::nullopt)); !ok) return std::unexpected(ok.error());
    auto graph = admin_graph(t, "queries");
    if (!graph) return std::unexpected(graph.error());
    // Normalises the folder asked for: " reports/ " becomes "reports". An empty text, or one of
    // nothing but slashes, becomes empty and selects all folders.
    std::string wanted(folder);
    while (!wanted.empty() && std::isspace(static_cast<unsigned char>(wanted.back()))) wanted.pop_back();
    while (!wanted.empty() && std::isspace(static_cast<unsigned char>(wanted.front()))) wanted.erase(wanted.begin());
    while (!wanted.empty() && wanted.back() == '/') wanted.pop_back();
    auto all = (*graph)->definitions(DefinitionKind::Query);
    if (!all) return admin_graph_fail(std::move(all.error()));
    std::sort(all->begin(), all->end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::vector<ScriptValue> out;
    for (const auto& d : *all) {
        auto def = query_of(d);
        if (!def) continue;
        if (!wanted.empty()) {
            if (!def->folder) continue;
            const std::string& f = *def->folder;
            // The slash test keeps a match on whole folder names. Asking for "a/b" finds queries
            // in "a/b" and "a/b/c" but not in "a/bc", which shares only the leading characters.
            // Queries without a folder appear only in an unfiltered listing.
            if (f != wanted && !(f.starts_with(wanted) && f.size() > wanted.size() && f[wanted.size()] == '/')) continue;
        }
        out.push_back(query_entry(ctx.engine(), d.name, *def, false));
    }
    return ScriptValue::array(std::move(out));
}

// Sets the folder or the description of a stored query and stores it again through validation.
NativeResult change_query(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, std::string_view op,
                          std::string_view what, std::string name, const ScriptValue& text_value, bool folder) {
    auto text = optional_text(ctx, op, what, text_value);
    if (!text) return std::unexpected(text.error());
    if (auto ok = t.require(op, sq_request(ActionKind::Update, name)); !ok) return std::unexpected(ok.error());
    auto graph = admin_graph(t, op);
    if (!graph) return std::unexpected(graph.error());
    // A view into text, which therefore has to stay alive until the graph call below is done. No
    // value, from () or an empty string, is passed on as none.
    const std::optional<std::string_view> value =
        *text ? std::optional<std::string_view>(**text) : std::optional<std::string_view>();
    auto done = folder ? (*graph)->move_query(name, value) : (*graph)->describe_query(name, value);
    if (!done) return admin_graph_fail(std::move(done.error()));
    return ScriptValue::unit();
}

// Returns what the graph reports about the removal as a boolean, so naming a query that is not
// there need not be handled as an error by the script.
NativeResult drop_query(const ScriptGraphTraversalSource& t, std::string name) {
    if (auto ok = t.require("drop_query", sq_request(ActionKind::Delete, name)); !ok) return std::unexpected(ok.error());
    auto graph = admin_graph(t, "drop_query");
    if (!graph) return std::unexpected(graph.error());
    auto removed = (*graph)->remove_definition(DefinitionKind::Query, name);
    if (!removed) return admin_graph_fail(std::move(removed.error()));
    return ScriptValue::boolean(*removed);
}

// ---- statistics, memory usage and marks ----

ScriptValue count_map(const std::vector<std::pair<std::string, uint64_t>>& counts) {
    lang::ScriptObjectMap m = new_map();
    for (const auto& [label, n] : counts) m.insert_or_assign(label, saturated(n));
    return std::move(m).into_value();
}

std::vector<std::pair<std::string, uint64_t>> sorted_counts(const graph::CountMap& map) {
    // Copied into a vector and sorted by label, so that the result does not depend on the order in
    // which the count map is iterated.
    std::vector<std::pair<std::string, uint64_t>> out(map.begin(), map.end());
    std::sort(out.begin(), out.end());
    return out;
}

traversal::StepAccess data_request(ActionKind action) { return traversal::StepAccess{action, ResourceKind::Data, std::nullopt, std::nullopt}; }

NativeResult statistics(const ScriptGraphTraversalSource& t) {
    if (auto ok = t.require("statistics", data_request(ActionKind::Read)); !ok) return std::unexpected(ok.error());
    // Without a graph the answer is (), not an error, and the same goes for a graph that yields no
    // statistics. Authorization comes first, so a refused caller gets the refusal in either case.
    if (!t.graph || t.anonymous) return ScriptValue::unit();
    auto s = t.graph->statistics();
    if (!s) return ScriptValue::unit();
    lang::ScriptObjectMap m = new_map();
    m.insert_or_assign("vertex_count", saturated(s->vertex_count));
    m.insert_or_assign("edge_count", saturated(s->edge_count));
    m.insert_or_assign("vertex_labels", count_map(sorted_counts(s->vertex_labels)));
    m.insert_or_assign("primary_vertex_labels", count_map(sorted_counts(s->primary_vertex_labels)));
    m.insert_or_assign("edge_labels", count_map(sorted_counts(s->edge_labels)));
    return std::move(m).into_value();
}

NativeResult memory_usage(const ScriptGraphTraversalSource& t) {
    if (auto ok = t.require("memory_usage", data_request(ActionKind::Read)); !ok) return std::unexpected(ok.error());
    if (!t.graph || t.anonymous) return ScriptValue::unit();
    auto u = t.graph->memory_usage();
    // Two layers are tested: the call itself may fail, and it may succeed without having any
    // figures. The script sees () for both.
    if (!u || !*u) return ScriptValue::unit();
    const graph::memory::MemoryUsage& mu = **u;
    lang::ScriptObjectMap m = new_map();
    auto plain = [](uint64_t n) { return ScriptValue::integer(static_cast<int64_t>(n)); };
    m.insert_or_assign("structure_bytes", plain(mu.structure_bytes));
    m.insert_or_assign("index_bytes", plain(mu.index_bytes));
    m.insert_or_assign("property_bytes", plain(mu.property_bytes));
    m.insert_or_assign("compressed_values", saturated(mu.compressed.compressed_values));
    m.insert_or_assign("compressed_plain_bytes", saturated(mu.compressed.compressed_plain_bytes));
    m.insert_or_assign("compressed_stored_bytes", saturated(mu.compressed.compressed_stored_bytes));
    m.insert_or_assign("compression_dictionary_bytes", saturated(mu.compression_dictionary_bytes));
    m.insert_or_assign("total_bytes", plain(mu.total()));
    // The factor is 1 / 1048576, so the figure is in units of 2^20 bytes: a total of 3145728 bytes
    // gives 3.0.
    m.insert_or_assign("total_mb", ScriptValue::floating(static_cast<double>(mu.total()) * 9.5367431640625e-07));
    return std::move(m).into_value();
}

NativeResult mark(const ScriptGraphTraversalSource& t, std::string name) {
    // Asks for Update on data, which puts it among the actions ReadOnly refuses. Unlike
    // statistics, a source without a graph is an error here, since answering () would suggest that
    // a mark had been set.
    if (auto ok = t.require("mark", data_request(ActionKind::Update)); !ok) return std::unexpected(ok.error());
    if (!t.graph || t.anonymous) return std::unexpected(ScriptEvalError::runtime("No graph associated with traversal source to mark"));
    auto m = t.graph->mark(name);
    if (!m) return admin_graph_fail(std::move(m.error()));
    lang::ScriptObjectMap out = new_map();
    out.insert_or_assign("name", ScriptValue::string(m->name));
    out.insert_or_assign("commit_seq", saturated(m->commit_seq));
    out.insert_or_assign("time", ScriptValue::integer(m->time));
    return std::move(out).into_value();
}

// The packed snapshot goes to a sibling temporary renamed over the target, so a
// failed export leaves an existing file as it was and no partial file behind.
NativeResult export_snapshot(const ScriptGraphTraversalSource& t, const std::string& path) {
    if (auto ok = t.require("export_snapshot", data_request(ActionKind::Read)); !ok) return std::unexpected(ok.error());
    // Two permissions are needed: to read the data and to create the file. The resolved path is
    // the one opened, while messages keep the path as the script gave it.
    auto resolved = access::authorize_file(t.access->authorizer.get(), "export_snapshot", ActionKind::Create, path);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (!t.graph || t.anonymous)
        return std::unexpected(ScriptEvalError::runtime("No graph associated with traversal source to export"));
    auto raise = [](const error::IOError& e) {
        return std::unexpected(ScriptEvalError::runtime(ScriptValue::string(error::format_diagnostic(e))));
    };
    auto file = base::AtomicFileWriter::open(*resolved);
    if (!file) return raise(error::IOError(error::io_error::FileWrite{path, error::OsError::from_errno(file.error())}));
    // Hands each piece of the snapshot to the file as it is produced. A failed write is translated
    // into a persist error, the type write_snapshot can carry back, and surfaces through the inner
    // result below.
    persist::snapshot::ByteSink sink = [&](std::string_view b) -> std::expected<void, persist::PersistError> {
        if (auto w = file->write(b); !w) {
            return std::unexpected(persist::PersistError::io_while(
                "writing the snapshot", error::OsError::from_errno(w.error()).message()));
        }
        return {};
    };
    // The two nested results separate a graph that could not be read from a snapshot that could
    // not be written, since they are reported differently. The read is confined to this lambda, so
    // it has ended before the file is committed.
    auto info = [&]() -> std::expected<std::expected<persist::snapshot::SnapshotInfo, persist::PersistError>,
                                       error::GraphError> {
        auto read = t.graph->read();
        if (!read) return std::unexpected(std::move(read.error()));
        return persist::snapshot::write_snapshot(read->graph(), sink, persist::snapshot::WriteOptions{});
    }();
    if (!info) return admin_graph_fail(std::move(info.error()));
    if (!*info) {
        file->abandon();
        return raise(error::IOError(
            error::IOError::Snapshot{path, std::make_unique<persist::BoxedError>(std::move(info->error()))}));
    }
    if (auto c = file->commit(); !c)
        return raise(error::IOError(error::io_error::FileWrite{path, error::OsError::from_errno(c.error())}));
    return ScriptValue::string(fmt::format("Exported a snapshot to {} ({} vertices, {} edges, commit {})", path,
                                           (*info)->vertex_count, (*info)->edge_count, (*info)->commit_seq));
}

// The text of a string argument, read in place (the call's arguments outlive the call), or from
// `held`, made to hold a cell's content.
std::string_view text_arg(const ScriptValue& v, ScriptValue& held) {
    // The returned view points either into v or into held, so both must outlive its use. A caller
    // should pass a held declared outside the scope in which the view is read.
    if (!v.is_shared()) return v.as_string();
    held = v.flatten();
    return held.as_string();
}

std::string arg_string(const ScriptValue& v) {
    // Read in place unless in a cell: a call made in a loop copies no value to read its name.
    if (!v.is_shared()) return std::string(v.as_string());
    return std::string(v.flatten().as_string());
}

}  // namespace

// Tries a direct cast and then traversal_of before giving up. Methods are registered with a
// traversal as their receiver, so ending with neither is a fault in the program and not in the
// script, and is thrown instead of returned as a script error.
ScriptGraphTraversalSource& admin_receiver(ScriptValue& v, std::string_view what) {
    ScriptGraphTraversalSource* t = v.try_cast_mut<ScriptGraphTraversalSource>();
    if (!t) {
        const ScriptGraphTraversalSource* c = source::traversal_of(v);
        if (!c) throw InternalFault(fmt::format("a {} method was called without a traversal value", what));
        return const_cast<ScriptGraphTraversalSource&>(*c);
    }
    return *t;
}

std::expected<std::shared_ptr<graph::AnyGraph>, ScriptEvalError> admin_graph(const ScriptGraphTraversalSource& t,
                                                                            std::string_view operation) {
    // An anonymous traversal is treated as having no graph even when its pointer is set. The
    // operation's name opens the message so the script author can see which call was refused.
    if (!t.graph || t.anonymous) {
        return std::unexpected(
            ScriptEvalError::runtime(fmt::format("{}: no graph associated with this source", operation)));
    }
    return t.graph;
}

std::unexpected<ScriptEvalError> admin_graph_fail(error::GraphError e) {
    // Wrapped as a TraverserError first, so a graph failure from these methods goes through the
    // same conversion to a script error as one raised by a traversal.
    return std::unexpected(dynamic::script_error(error::TraverserError(std::move(e))));
}

// Separates an error for a value of another type from none, which () and the empty string both
// give. Callers rely on the second rule: moving a query to the folder "" is the same as giving it
// no folder.
std::expected<std::optional<std::string>, ScriptEvalError> optional_text(ScriptCallContext& ctx,
                                                                        std::string_view operation,
                                                                        std::string_view what, const ScriptValue& v) {
    const ScriptValue flat = v.flatten();
    if (flat.is_unit()) return std::optional<std::string>();
    if (flat.is_string()) {
        if (flat.as_string().empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::string(flat.as_string()));
    }
    return sq_fail(ScriptError(ScriptError::ArgumentMismatch{
        std::string(operation), fmt::format("{} as a string (or () for none)", what), ctx.type_display_name(flat)}));
}

// query(name) and query(name, args), with the nesting of a traversal result kept as nesting::keep keeps it.
template <bool Named>
NativeResult query_call(ScriptCallContext& ctx, std::span<ScriptValue> a) {
    // The direct cast is tried first as the short path for calls in a loop; admin_receiver,
    // through sq_receiver, deals with receivers it does not fit.
    ScriptGraphTraversalSource* direct = a[0].try_cast_mut<ScriptGraphTraversalSource>();
    ScriptGraphTraversalSource& t = direct ? *direct : sq_receiver(a[0]);
    // Declared outside the lambda because text_arg may return a view into it, which call_query
    // uses as the query's name for its whole run.
    ScriptValue held;
    NativeResult out = [&]() -> NativeResult {
        if constexpr (!Named) {
            return call_query(ctx, t, text_arg(a[1], held), {});
        } else {
            // Read in place unless in a cell: the argument holds the map for the whole call.
            ScriptValue content;
            const ScriptValue& given = a[2].is_shared() ? (content = a[2].flatten()) : a[2];
            // Neither () nor a map: the argument's error, as optional_map() words it.
            if (!given.is_unit() && !given.is_map())
                return std::unexpected(
                    optional_map(ctx, "query", "the named arguments as a map, for example #{limit: 5}", given).error());
            // Holds views of the keys and pointers to the values, so the map must stay in place
            // until call_query returns. The argument, or content when it came from a cell, keeps
            // it there.
            ArgList args;
            // The map keeps its entries in the order of their names.
            if (given.is_map())
                for (const auto& [k, v] : given.as_map()) args.emplace_back(k, &v);
            return call_query(ctx, t, text_arg(a[1], held), args);
        }
    }();
    // Only a traversal result carries a nesting. The call reads its arguments in place and changes
    // none of them (the body sees converted copies), so they are read for it after the call.
    if (out && out->kind() == lang::ValueKind::Custom && out->try_cast<ScriptGraphTraversalSource>()) {
        const nesting::Kept kept(a, readable_as<ScriptGraphTraversalSource>(a[0]));
        kept.finish(ctx, out);
    }
    return out;
}

void register_all(registry::Registry& reg) {
    const lang::ParamType self = registry::mut_param<ScriptGraphTraversalSource>();
    const lang::ParamType str = lang::t_string();
    const lang::ParamType any = lang::t_dynamic();
    auto both = [&](std::initializer_list<std::string> names, std::vector<lang::ParamType> params, std::string result,
                    lang::NativeCallable fn) {
        // One callable is registered under each spelling, so the snake case and camel case names
        // of a method cannot drift apart in behaviour.
        for (const auto& n : names) reg.register_fn(n, params, result, fn);
    };

    // query() keeps the nesting of what it returns itself, so the engine calls it with no
    // wrapper between: a call in a loop pays one callable hop, and the receiver is read once.
    reg.register_fn(registry::NativeFn{"query", {self, str}, "Dynamic", &query_call<false>, {}, true});
    reg.register_fn(registry::NativeFn{"query", {self, str, any}, "Dynamic", &query_call<true>, {}, true});
    both({"define_query", "defineQuery"}, {self, any}, "()",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return define_query(ctx, sq_receiver(a[0]), a[1]);
         });
    // The form without parameter maps passes () for them, which suits sources whose functions take
    // no parameters; a function with some is refused by params_of.
    both({"define_queries", "defineQueries"}, {self, any, str}, "array",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return define_queries(ctx, sq_receiver(a[0]), a[1], arg_string(a[2]), ScriptValue::unit());
         });
    both({"define_queries", "defineQueries"}, {self, any, str, any}, "array",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return define_queries(ctx, sq_receiver(a[0]), a[1], arg_string(a[2]), a[3]);
         });
    both({"get_query", "getQuery"}, {self, str}, "Dynamic",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return get_query(ctx, sq_receiver(a[0]), arg_string(a[1]));
         });
    // The empty folder means no filter, so this form lists the queries of all folders together
    // with those that have none.
    both({"queries"}, {self}, "array", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        return queries_in(ctx, sq_receiver(a[0]), "");
    });
    both({"queries"}, {self, str}, "array", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        return queries_in(ctx, sq_receiver(a[0]), arg_string(a[1]));
    });
    // move_query and describe_query share change_query; the final flag picks the folder when true
    // and the description when false, and has to agree with the operation name passed beside it.
    both({"move_query", "moveQuery"}, {self, str, any}, "()",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return change_query(ctx, sq_receiver(a[0]), "move_query", "the folder", arg_string(a[1]), a[2], true);
         });
    both({"describe_query", "describeQuery"}, {self, str, any}, "()",
         [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
             return change_query(ctx, sq_receiver(a[0]), "describe_query", "the description", arg_string(a[1]), a[2],
                                 false);
         });
    both({"drop_query", "dropQuery"}, {self, str}, "bool",
         [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return drop_query(sq_receiver(a[0]), arg_string(a[1])); });
    both({"statistics"}, {self}, "Dynamic",
         [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return statistics(sq_receiver(a[0])); });
    both({"memory_usage", "memoryUsage"}, {self}, "Dynamic",
         [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return memory_usage(sq_receiver(a[0])); });
    both({"export_snapshot", "exportSnapshot"}, {self, str}, "string",
         [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
             return export_snapshot(sq_receiver(a[0]), arg_string(a[1]));
         });
    both({"mark"}, {self, str}, "map",
         [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return mark(sq_receiver(a[0]), arg_string(a[1])); });
    register_compression(reg);
    register_file_methods(reg);
}

}  // namespace marrowvine::script::saved_query
