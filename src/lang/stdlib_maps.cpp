// Object-map functions.
#include "lang/map.hpp"
#include "lang/stdlib.hpp"

namespace marrowvine::lang::stdlib {

namespace {
// Registers the object-map functions for scripts. Reading functions go through as_map, while those
// that change the map take it by reference through mut_map, are registered with false as the last
// argument and, except for clear, write through as_map_mut. A missing key gives ScriptValue()
// rather than an error. Functions that can add entries compare the resulting size with the map
// limit.
ParamType mut_map() { return t_map().by_reference(); }
}  // namespace

void register_maps(ScriptModule& m) {
    add(m, "len", {t_map()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::integer(static_cast<int64_t>(a[0].as_map().size()));
    });
    add(m, "is_empty", {t_map()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(a[0].as_map().empty());
    });
    add(m, "keys", {t_map()}, "array", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        std::vector<ScriptValue> out;
        // keys and values walk the map the same way, so on an unchanged map the entries at equal
        // positions belong together.
        for (const auto& [k, v] : a[0].as_map()) out.push_back(ScriptValue::string(k));
        return ScriptValue::array(std::move(out));
    });
    add(m, "values", {t_map()}, "array", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        std::vector<ScriptValue> out;
        for (const auto& [k, v] : a[0].as_map()) out.push_back(v);
        return ScriptValue::array(std::move(out));
    });
    add(m, "contains", {t_map(), t_string()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(a[0].as_map().contains(key_of(a[1].as_string())));
    });
    add(m, "get", {t_map(), t_string()}, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        const auto& e = a[0].as_map();
        auto it = e.find(key_of(a[1].as_string()));
        // A missing key and a key that holds ScriptValue() look the same here; contains tells them
        // apart.
        return it == e.end() ? ScriptValue() : it->second;
    });
    add(m, "remove", {mut_map(), t_string()}, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // Looking first through the read-only view means as_map_mut is called only when there is
        // an entry to remove, and that the find below succeeds.
        if (!a[0].as_map().contains(key_of(a[1].as_string()))) return ScriptValue();
        auto& e = a[0].as_map_mut();
        auto it = e.find(key_of(a[1].as_string()));
        // The value is moved out before erase, which ends the life of the entry.
        ScriptValue out = std::move(it->second);
        e.erase(it);
        return out;
    }, false);
    add(m, "set", {mut_map(), t_string(), t_dynamic()}, "()",
        [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
            auto& e = a[0].as_map_mut();
            e.insert_or_assign(std::string(a[1].as_string()), content(a[2]));
            // The size is taken after the insert because only then is it known whether the key was
            // new; replacing a value does not grow the map.
            if (auto err = too_big_map(ctx, e.size())) return std::unexpected(std::move(*err));
            return ScriptValue();
        }, false);
    add(m, "clear", {mut_map()}, "()", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        a[0] = ScriptValue::map(ScriptObjectMap());
        return ScriptValue();
    }, false);
    for (bool overwrite : {true, false}) {
        add(m, overwrite ? "mixin" : "fill_with", {mut_map(), t_map()}, "()",
            [overwrite](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
                // Holds the source in its own ScriptValue while the receiver is opened for
                // writing.
                ScriptValue other = a[1];
                auto& e = a[0].as_map_mut();
                for (const auto& [k, v] : other.as_map()) {
                    // The two names differ only for keys present on both sides. With {a: 1} as
                    // receiver and {a: 2, b: 3} as source, mixin gives {a: 2, b: 3} and fill_with
                    // gives {a: 1, b: 3}.
                    if (overwrite) e.insert_or_assign(k, v);
                    else e.try_emplace(k, v);
                }
                if (auto err = too_big_map(ctx, e.size())) return std::unexpected(std::move(*err));
                return ScriptValue();
            }, false);
    }
}

}  // namespace marrowvine::lang::stdlib
