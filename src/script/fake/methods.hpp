// The registration steps of the generator's methods, by group, in table order.
#pragma once

#include "lang/engine.hpp"
#include "script/fake/fake.hpp"

namespace marrowvine::script::fake {

// The generator a method was called on (the receiver may sit in a shared cell).
ScriptFake receiver_of(const lang::ScriptValue& v);

// int, float, chance, pick, shuffle, sample, uuid.
void register_numbers(registry::Registry& reg);
// Names, places, companies, words and Lorem ipsum text.
void register_texts(registry::Registry& reg);

}  // namespace marrowvine::script::fake
