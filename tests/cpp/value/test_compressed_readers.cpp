// Readers that can report a failure refuse a compressed string whose bytes do not decode, where the
// infallible readers fall back to the empty text.
#include <gtest/gtest.h>

#include "expr_fake_graph.hpp"
#include "value/cast.hpp"
#include "value/element_property.hpp"
#include "value/physical.hpp"
#include "value/predicate/predicate.hpp"
#include "value/sack.hpp"
#include "value/value_type.hpp"

namespace mv = marrowvine::value;
using mv::ElementProperty;

namespace {

// The single byte does not decode to the five characters it claims, so each reader below meets a
// value that exists but has no readable text.
ElementProperty damaged() { return ElementProperty::compressed(mv::CompressedText::from_parts({0xF0}, nullptr, 5)); }

// Needs a text repetitive enough to shrink, since compress() returns nothing otherwise.
ElementProperty readable(std::string_view text) {
  auto c = mv::CompressedText::compress(text);
  EXPECT_TRUE(c.has_value());
  return ElementProperty::compressed(std::move(*c));
}

const std::string kRepeatedText = "a text repeated, a text repeated, a text repeated, a text repeated";

}  // namespace

TEST(CompressedReaders, InfallibleReadersFallBackToEmptyText) {
  EXPECT_EQ(damaged().text().value().view(), "");
  EXPECT_EQ(mv::physical::to_display_text(damaged()).view(), "");
  EXPECT_EQ(mv::physical::lower(damaged()), mv::PhysicalValue::string(mv::PhysText::owned("")));
}

TEST(CompressedReaders, JsonTextRefusesUnreadableText) {
  EXPECT_EQ(*mv::physical::to_json_text(readable(kRepeatedText)), "\"" + kRepeatedText + "\"");
  // The damaged string sits inside an array after a good element, so the failure has to travel out
  // of the nested write and no partial text may be returned.
  auto r = mv::physical::to_json_text(ElementProperty::array({ElementProperty::integer(1), damaged()}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, mv::PhysicalError::Kind::WriteFailed);
}

TEST(CompressedReaders, CastRefusesUnreadableText) {
  auto ok = mv::cast_property(readable(kRepeatedText), mv::ValueType::of(mv::ValueType::Kind::String));
  ASSERT_TRUE(ok);
  // A compressed string equals a plain one with the same text, so this checks the content of the
  // cast result and not how it is stored.
  EXPECT_EQ(*ok, ElementProperty::string(kRepeatedText));
  auto r = mv::cast_property(damaged(), mv::ValueType::of(mv::ValueType::Kind::String));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error()->message().find("could not be read"), std::string::npos) << r.error()->message();
}

TEST(CompressedReaders, SackRefusesUnreadableTextInsteadOfSharingTheEmptySlot) {
  mv::SackArena arena;
  // The empty string is interned first, so that a damaged value misread as empty would find a slot
  // to share. The arena must refuse it instead.
  auto empty = arena.intern(ElementProperty::string(""));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(arena.intern(damaged()));
  auto a = arena.intern(readable(kRepeatedText));
  auto b = arena.intern(ElementProperty::string(kRepeatedText));
  ASSERT_TRUE(a && b);
  // Compressed and plain forms of one text must land on the same index, otherwise equal sacks
  // would look different.
  EXPECT_EQ(a->index, b->index);
}

TEST(CompressedReaders, PredicatesRefuseUnreadableText) {
  expr_test::FakeGraph graph;
  mv::predicate::EvalContext ctx{graph, nullptr};
  const auto value = mv::TraverserValue::computed(damaged());
  // An empty text would satisfy eq, lt, within and containing here, so a fallback to empty would
  // show up as a match and not as a refusal.
  const std::vector<mv::P> predicates = {
      mv::P::eq(mv::PValue::string("")), mv::P::lt(mv::PValue::string("b")),
      mv::P::within({mv::PValue::string("")}), mv::P::between(mv::PValue::string(""), mv::PValue::string("z")),
      mv::P::compare(mv::P::Kind::containing, mv::PValue::string(""))};
  for (const auto& p : predicates) EXPECT_FALSE(p.test_resolving(ctx, value, mv::PathRef::none(), false)) << mv::predicate::render_predicate(p);
  const auto good = mv::TraverserValue::computed(readable(kRepeatedText));
  // The result converts to true when the predicate could be evaluated, not when it holds: eq with
  // the empty string does not hold for this text, yet it must pass here.
  for (const auto& p : predicates) EXPECT_TRUE(p.test_resolving(ctx, good, mv::PathRef::none(), false)) << mv::predicate::render_predicate(p);
}
