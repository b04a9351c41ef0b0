// Looking through shared cells: a value captured by a closure sits in a cell,
// and every converter treats a cell that can be read as the value it holds.
#pragma once

#include "lang/value.hpp"

namespace marrowvine::script {

// The value itself, the content of a readable cell, or null for a cell being written.
inline const lang::ScriptValue* readable(const lang::ScriptValue& v) {
    if (!v.is_shared()) return &v;
    const lang::CellObj* c = v.cell();
    return c->borrow < 0 ? nullptr : &c->value;
}

// A custom value of type T, directly or in a readable cell.
template <class T>
[[gnu::always_inline]] inline const T* readable_as(const lang::ScriptValue& v) {
    const lang::ScriptValue* r = readable(v);
    return r ? r->try_cast<T>() : nullptr;
}

// The kind of the value, a readable cell counting as its content; a cell being
// written keeps the cell kind.
inline lang::ValueKind readable_kind(const lang::ScriptValue& v) {
    const lang::ScriptValue* r = readable(v);
    return r ? r->kind() : v.kind();
}

}  // namespace marrowvine::script
