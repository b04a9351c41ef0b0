/*
 * Wraps the value factories in one-line helpers so that test tables stay readable. Stored values,
 * predicate operands and computed traverser values each have their own set, since they are
 * different types. The functions are inline because several test sources may include the header,
 * and plain definitions would then clash at link time.
 */
#pragma once
// Short constructors of values for the value tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/element_property.hpp"
#include "value/literal/literal.hpp"
#include "value/predicate/predicate.hpp"
#include "value/traverser_value.hpp"

namespace value_test {

using marrowvine::value::ElementProperty;
using marrowvine::value::TraverserValue;

inline ElementProperty S(std::string_view s) { return ElementProperty::string(s); }
inline ElementProperty I(std::int64_t i) { return ElementProperty::integer(i); }
inline ElementProperty F(double d) { return ElementProperty::floating(d); }

// The keys are string views, so their text must live at least until the call returns; string
// literals do.
inline ElementProperty pm(std::initializer_list<std::pair<std::string_view, ElementProperty>> init) {
  return ElementProperty::property_map(marrowvine::value::PropertyMap(init));
}

// The text compressed; a text that does not compress fails the test and is
// returned plain.
inline ElementProperty compressed_of(std::string_view text) {
  auto c = marrowvine::value::CompressedText::compress(text);
  if (!c) {
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned. The fatal FAIL() would not compile here, as it needs a void function.
    ADD_FAILURE() << "text did not compress: " << text;
    return ElementProperty::string(text);
  }
  return ElementProperty::compressed(std::move(*c));
}

// Predicate operands.
inline marrowvine::value::predicate::PValue PS(std::string_view s) {
  return marrowvine::value::predicate::PValue::string(s);
}
inline marrowvine::value::predicate::PValue PI(std::int64_t i) {
  return marrowvine::value::predicate::PValue::integer(i);
}
inline marrowvine::value::predicate::PValue PF(double d) {
  return marrowvine::value::predicate::PValue::floating(d);
}

// Wraps the integer as a computed value, not one read from a stored element.
inline TraverserValue cint(std::int64_t i) { return TraverserValue::computed(ElementProperty::integer(i)); }
inline TraverserValue cstr(std::string_view s) { return TraverserValue::computed_string(s); }

// The list is moved into a shared const vector, so values holding the same pointer share one key
// list that none can change through it.
inline marrowvine::value::SharedLabels keys(std::vector<marrowvine::value::SmallString> k) {
  return std::make_shared<const std::vector<marrowvine::value::SmallString>>(std::move(k));
}

inline std::string lit(const ElementProperty& v) { return marrowvine::value::literal::script_literal(v); }

}  // namespace value_test
