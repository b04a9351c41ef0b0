/*
 * Stores a module's functions, variables, type names and iterables and answers lookups by name or
 * type. Both kinds of registration build an FnEntry and pass it to add_entry, which replaces a
 * matching overload or appends a new one. Function entries stay in a vector in registration order,
 * and a hash table maps a name to positions in that vector, so the two must change together.
 * Merging goes through the same insertion paths, so its replacement rules are those of direct
 * registration.
 */
#include "lang/script_module.hpp"

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "lang/ast.hpp"

namespace marrowvine::lang {

struct ScriptModule::Tables {
    // Function name to positions in fns_, one per overload. Positions survive growth of the
    // vector, where pointers to entries would not.
    absl::flat_hash_map<std::string, std::vector<uint32_t>> index;
    absl::flat_hash_map<std::string, std::string> type_names;
    // Keyed by the descriptor's address, so a lookup needs the same CustomType object that was
    // registered.
    absl::flat_hash_map<const CustomType*, IterableFn> iterables;
};

// Script entries leave params empty, so their count has to come from the definition.
size_t FnEntry::arity() const { return def ? def->params.size() : params.size(); }

std::string ParamType::type_name() const {
    std::string base;
    switch (kind) {
        case Kind::Dynamic: base = "Dynamic"; break;
        case Kind::Builtin: {
            switch (builtin) {
                case ValueKind::Unit: base = "()"; break;
                case ValueKind::Bool: base = "bool"; break;
                case ValueKind::Int: base = "i64"; break;
                case ValueKind::Float: base = "f64"; break;
                case ValueKind::Char: base = "char"; break;
                case ValueKind::String: base = "string"; break;
                case ValueKind::Array: base = "array"; break;
                case ValueKind::Map: base = "map"; break;
                case ValueKind::Range: base = "range"; break;
                case ValueKind::FnPtr: base = "Fn"; break;
                case ValueKind::Cell: base = "shared"; break;
                case ValueKind::Custom: base = "?"; break;
            }
            break;
        }
        // Needs a non-null custom pointer, unlike the other kinds.
        case Kind::Custom: base = custom->impl_name; break;
    }
    return by_ref ? "&mut " + base : base;
}

// by_ref plays no part in the match. Custom types match by descriptor address, not by name.
bool ParamType::fits(const ScriptValue& arg0) const {
    if (kind == Kind::Dynamic) return true;
    const ScriptValue* arg = &arg0;
    // A shared value is judged by its content: a cell holding an integer fits an i64 parameter.
    if (arg->is_shared()) arg = &arg->cell()->value;
    if (kind == Kind::Builtin) return arg->kind() == builtin;
    return arg->custom_type() == custom;
}

std::string FnEntry::signature() const {
    std::vector<std::string> parts;
    if (def) {
        for (const auto& p : def->params) parts.push_back(p);
        return fmt::format("{}({}) -> Dynamic", name, fmt::join(parts, ", "));
    }
    // param_info may be shorter than params. For f with parameters i64 and &mut array and the
    // single text "x: i64", the result starts "f(x: i64, _: &mut array)".
    for (size_t i = 0; i < params.size(); ++i)
        parts.push_back(i < param_info.size() ? param_info[i] : "_: " + params[i].type_name());
    // One text beyond the parameters replaces result_type; with no parameters that is
    // param_info[0].
    std::string result = param_info.size() > params.size() ? param_info[params.size()] : result_type;
    return fmt::format("{}({}) -> {}", name, fmt::join(parts, ", "), result);
}

ScriptModule::ScriptModule() : tables_(std::make_unique<Tables>()) {}

// The tables are cloned, not shared, and their positions stay right because fns_ is copied in the
// same order. The copy starts unfrozen even when the source is frozen.
ScriptModule::ScriptModule(const ScriptModule& o)
    : fns_(o.fns_), vars_(o.vars_), tables_(std::make_unique<Tables>(*o.tables_)), doc_(o.doc_), id_(o.id_),
      frozen_(false) {}

// Defined here because unique_ptr needs the complete Tables type to delete it.
ScriptModule::~ScriptModule() = default;

ScriptModule& ScriptModule::operator=(const ScriptModule& o) {
    if (this != &o) {
        fns_ = o.fns_;
        vars_ = o.vars_;
        *tables_ = *o.tables_;
        doc_ = o.doc_;
        id_ = o.id_;
        frozen_ = false;
    }
    return *this;
}

namespace {
bool same_params(const std::vector<ParamType>& a, const std::vector<ParamType>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].builtin != b[i].builtin || a[i].custom != b[i].custom ||
            a[i].by_ref != b[i].by_ref)
            return false;
    return true;
}
}  // namespace

// Two natives match on equal parameter types, two script functions on equal arity, and a native
// never replaces a script function or the reverse. The result type is not compared, so a
// registration differing only there replaces the old one.
void ScriptModule::add_entry(FnEntry e) {
    auto& slots = tables_->index[e.name];
    for (uint32_t idx : slots) {
        FnEntry& old = fns_[idx];
        bool same = old.is_script() || e.is_script() ? (old.is_script() && e.is_script() && old.arity() == e.arity())
                                                     : same_params(old.params, e.params);
        if (same) {
            // The new entry takes over the old position, so the index needs no change. Its flags
            // come along too: marks set on the old entry do not carry over.
            old = std::move(e);
            return;
        }
    }
    // The position is taken before the push, when the size equals the index the new entry will
    // get.
    slots.push_back(static_cast<uint32_t>(fns_.size()));
    fns_.push_back(std::move(e));
}

// Refusals come before anything is stored, so a false return leaves the module as it was. Eleven
// parameters pass, twelve do not.
bool ScriptModule::set_native_fn(NativeFnSpec fn_def) {
    if (fn_def.params.size() > kMaxNativeParams || !fn_def.fn) return false;
    // The prefix also covers "index$set$", so reading and writing indexers are both checked by
    // their first parameter, by reference or not.
    bool indexer = fn_def.name.starts_with("index$");
    if (indexer && !fn_def.params.empty()) {
        const ParamType& p = fn_def.params[0];
        if (p.kind == ParamType::Kind::Builtin &&
            (p.builtin == ValueKind::String || p.builtin == ValueKind::Array || p.builtin == ValueKind::Map))
            return false;
    }
    FnEntry e;
    // Must run before name and params are moved out below. An explicit value wins; otherwise
    // "set$x" with two parameters is impure, but with one it counts as pure.
    e.pure = fn_def.pure.value_or(!((fn_def.params.size() == 2 && fn_def.name.starts_with("set$")) ||
                                  (fn_def.params.size() == 3 && fn_def.name == "index$set$")));
    e.name = std::move(fn_def.name);
    e.params = std::move(fn_def.params);
    e.result_type = std::move(fn_def.result_type);
    // Copies of the entry, as made by merge or a module copy, share this one callable.
    e.fn = std::make_shared<const NativeCallable>(std::move(fn_def.fn));
    e.param_info = std::move(fn_def.param_info);
    e.doc = std::move(fn_def.doc);
    e.global = fn_def.global;
    e.host_free = fn_def.host_free;
    add_entry(std::move(e));
    return true;
}

void ScriptModule::set_script_fn(std::shared_ptr<const ScriptUnit> unit, const FnDef* def,
                                 std::shared_ptr<ScriptInstance> inst) {
    FnEntry e;
    e.name = def->name;
    e.result_type = "Dynamic";
    e.unit = std::move(unit);
    // A raw pointer: the definition must outlive this entry and its copies.
    e.def = def;
    e.instance = std::move(inst);
    e.doc = def->docs;
    add_entry(std::move(e));
}

void ScriptModule::set_var(std::string name, ScriptValue value, bool is_const) {
    for (auto& [n, v] : vars_)
        if (n == name) {
            // Replaces the const flag along with the value, so a constant can become a variable;
            // the position in the list is kept.
            v = {is_const, std::move(value)};
            return;
        }
    vars_.emplace_back(std::move(name), std::make_pair(is_const, std::move(value)));
}

// The pointer goes into vars_, so adding another variable may invalidate it.
const ScriptValue* ScriptModule::find_variable(std::string_view name) const {
    for (const auto& [n, v] : vars_)
        if (n == name) return &v.second;
    return nullptr;
}

void ScriptModule::set_custom_type_name(std::string impl_name, std::string display_name) {
    tables_->type_names[std::move(impl_name)] = std::move(display_name);
}

const std::string* ScriptModule::custom_type_name(std::string_view impl_name) const {
    auto it = tables_->type_names.find(key_of(impl_name));
    return it == tables_->type_names.end() ? nullptr : &it->second;
}

const IterableFn* ScriptModule::find_iterable(const CustomType* t) const {
    auto it = tables_->iterables.find(t);
    return it == tables_->iterables.end() ? nullptr : &it->second;
}

void ScriptModule::add_iterable(const CustomType* type, IterableFn fn) { tables_->iterables[type] = std::move(fn); }

// Null means the name was never registered. Adding a new name may rehash the table and invalidate
// the returned pointer.
const std::vector<uint32_t>* ScriptModule::find(std::string_view name) const {
    auto it = tables_->index.find(key_of(name));
    return it == tables_->index.end() ? nullptr : &it->second;
}

// On a clash the other module's entry wins. The id and frozen state of this module stay unchanged.
void ScriptModule::merge(const ScriptModule& other) {
    for (const auto& f : other.fns_) add_entry(f);
    for (const auto& [n, v] : other.vars_) set_var(n, v.second, v.first);
    for (const auto& [k, v] : other.tables_->type_names) tables_->type_names[k] = v;
    for (const auto& [k, v] : other.tables_->iterables) tables_->iterables[k] = v;
    // Docs "a" and "b" become "a", a line feed, then "b"; no line feed is added when either is
    // empty.
    if (!other.doc_.empty()) doc_ = doc_.empty() ? other.doc_ : doc_ + "\n" + other.doc_;
}

}  // namespace marrowvine::lang
