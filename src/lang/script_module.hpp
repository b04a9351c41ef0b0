// ScriptModule: native functions, getters, setters, indexers, constants,
// custom-type display names and iterables, registered by the host. A frozen
// module is shared by reference count between engines and never copied.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/error.hpp"
#include "lang/value.hpp"

namespace marrowvine::lang {

class ScriptCallContext;
struct FnDef;
struct ScriptUnit;
struct ScriptInstance;

// One parameter type of a native: a concrete type, `Dynamic`, or `&mut T`.
struct ParamType {
    enum class Kind : uint8_t { Dynamic, Builtin, Custom };
    Kind kind = Kind::Dynamic;
    ValueKind builtin = ValueKind::Unit;
    const CustomType* custom = nullptr;
    bool by_ref = false;

    static ParamType dynamic() { return {}; }
    static ParamType of(ValueKind k) { return {Kind::Builtin, k, nullptr, false}; }
    static ParamType of_custom(const CustomType* t) { return {Kind::Custom, ValueKind::Custom, t, false}; }
    template <class T> static ParamType of_type() { return of_custom(custom_type_of<T>()); }
    ParamType by_reference() const { ParamType p = *this; p.by_ref = true; return p; }

    // The registration type string: "i64", "Dynamic", "&mut array", the custom
    // type's implementation name, ...
    std::string type_name() const;
    bool fits(const ScriptValue& arg) const;
};

inline ParamType t_dynamic() { return ParamType::dynamic(); }
inline ParamType t_unit() { return ParamType::of(ValueKind::Unit); }
inline ParamType t_bool() { return ParamType::of(ValueKind::Bool); }
inline ParamType t_int() { return ParamType::of(ValueKind::Int); }
inline ParamType t_float() { return ParamType::of(ValueKind::Float); }
inline ParamType t_char() { return ParamType::of(ValueKind::Char); }
inline ParamType t_string() { return ParamType::of(ValueKind::String); }
inline ParamType t_array() { return ParamType::of(ValueKind::Array); }
inline ParamType t_map() { return ParamType::of(ValueKind::Map); }
inline ParamType t_range() { return ParamType::of(ValueKind::Range); }
inline ParamType t_fn_ptr() { return ParamType::of(ValueKind::FnPtr); }

using NativeResult = std::expected<ScriptValue, ScriptEvalError>;
using NativeCallable = std::function<NativeResult(ScriptCallContext&, std::span<ScriptValue>)>;

inline constexpr size_t kMaxNativeParams = 11;

struct NativeFnSpec {
    std::string name;
    std::vector<ParamType> params;
    std::string result_type = "Dynamic";
    NativeCallable fn;
    std::vector<std::string> param_info;  // optional; one extra text names the result
    std::vector<std::string> doc;         // doc comment lines
    std::optional<bool> pure;             // default: pure, except setters and index setters
    bool global = true;                   // false: reachable only as NS::f
    bool host_free = false;               // see FnEntry::host_free
};

struct FnEntry {
    std::string name;
    std::vector<ParamType> params;
    std::string result_type;
    std::shared_ptr<const NativeCallable> fn;
    std::vector<std::string> param_info;
    std::vector<std::string> doc;
    bool pure = true;
    bool global = true;
    // Reads and changes nothing but its arguments and calls no host code: work a
    // ChainRunner left pending need not be done before it (see mark_host_free).
    bool host_free = false;
    // Reads its arguments where they lie: never moves from an argument's slot nor writes
    // it, so a caller may lend the values there without counting them (mark_reads_arguments).
    bool reads_arguments = false;
    // The standard library's split of a text at a separator: a caller may make the pieces of a
    // short text at one byte itself, as ScriptValue::split_pieces (mark_splits_text).
    bool splits_text = false;
    // A script-defined function of a loaded module.
    std::shared_ptr<const ScriptUnit> unit;
    const FnDef* def = nullptr;
    std::shared_ptr<ScriptInstance> instance;

    bool is_script() const { return def != nullptr; }
    size_t arity() const;
    // "name(_: T1, _: T2) -> R"
    std::string signature() const;
};

using IterableFn = std::function<std::vector<ScriptValue>(ScriptValue)>;

class ScriptModule {
public:
    ScriptModule();
    ScriptModule(const ScriptModule& o);
    ScriptModule& operator=(const ScriptModule& o);
    ~ScriptModule();

    // Registers or replaces (same name and parameter types) a native; refuses
    // more than 11 parameters and indexers of strings, arrays and maps.
    bool set_native_fn(NativeFnSpec fn_def);
    void set_script_fn(std::shared_ptr<const ScriptUnit> unit, const FnDef* def, std::shared_ptr<ScriptInstance> inst);

    void set_constant(std::string name, ScriptValue value) { set_var(std::move(name), std::move(value), true); }
    void set_variable(std::string name, ScriptValue value) { set_var(std::move(name), std::move(value), false); }
    const ScriptValue* find_variable(std::string_view name) const;

    // Display names of custom types, by implementation name.
    void set_custom_type_name(std::string impl_name, std::string display_name);
    template <class T> void set_custom_type_name(std::string display_name) {
        set_custom_type_name(custom_type_of<T>()->impl_name, std::move(display_name));
    }
    const std::string* custom_type_name(std::string_view impl_name) const;

    template <class T> void register_iterable(std::function<std::vector<ScriptValue>(T)> fn) {
        add_iterable(custom_type_of<T>(), [fn = std::move(fn)](ScriptValue v) {
            const T* obj = v.try_cast<T>();
            return obj ? fn(*obj) : std::vector<ScriptValue>{};
        });
    }
    const IterableFn* find_iterable(const CustomType* t) const;

    void set_doc(std::string doc) { doc_ = std::move(doc); }
    const std::string& doc() const { return doc_; }
    void set_id(std::string id) { id_ = std::move(id); }
    const std::string& id() const { return id_; }

    // Functions, constants and custom-type names of `other` join this module;
    // its doc comment is appended after a line feed.
    void merge(const ScriptModule& other);
    void freeze() { frozen_ = true; }
    // Marks the natives from index `from` of functions() on as host-free (FnEntry::host_free).
    void mark_host_free(size_t from) {
        for (size_t i = from; i < fns_.size(); ++i) fns_[i].host_free = !fns_[i].is_script();
    }
    // The same for every native of this name.
    void mark_host_free(std::string_view name) {
        for (FnEntry& f : fns_)
            if (f.name == name) f.host_free = !f.is_script();
    }
    // Marks every native of this name as reading its arguments in place (FnEntry::reads_arguments).
    void mark_reads_arguments(std::string_view name) {
        for (FnEntry& f : fns_)
            if (f.name == name) f.reads_arguments = !f.is_script();
    }
    // Marks every native of this name as the standard library's split (FnEntry::splits_text).
    void mark_splits_text(std::string_view name) {
        for (FnEntry& f : fns_)
            if (f.name == name) f.splits_text = !f.is_script();
    }
    bool is_frozen() const { return frozen_; }

    const std::vector<FnEntry>& functions() const { return fns_; }
    // Indices into functions() of the entries with this name, in registration order.
    const std::vector<uint32_t>* find(std::string_view name) const;
    const std::vector<std::pair<std::string, std::pair<bool, ScriptValue>>>& variables() const { return vars_; }

private:
    void add_entry(FnEntry e);
    void set_var(std::string name, ScriptValue value, bool is_const);
    void add_iterable(const CustomType* type, IterableFn fn);

    // The hash tables live in module.cpp, so that every file registering natives does not
    // compile them.
    struct Tables;

    std::vector<FnEntry> fns_;
    std::vector<std::pair<std::string, std::pair<bool, ScriptValue>>> vars_;
    std::unique_ptr<Tables> tables_;
    std::string doc_, id_;
    bool frozen_ = false;
};

}  // namespace marrowvine::lang
