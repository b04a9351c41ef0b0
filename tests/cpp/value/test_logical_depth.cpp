/*
 * Checks how property values behave when they hold compressed strings, nest very deeply or must
 * fit a declared type. The deep cases build their values in loops with moves, because a recursive
 * copy would itself hit the walk limit, and run on a thread with an enlarged stack. After the
 * refusals they read the walk guard's counter, which must be back at zero so that later walks
 * start with their full allowance. Other cases compare a value with its logical form, measure
 * depth and heap use, and lift strings through a small test type.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "base/internal_fault.hpp"
#include "value/compare.hpp"
#include "value/depth.hpp"
#include "value/hash.hpp"
#include "value/physical.hpp"
#include "value/traverser_value.hpp"
#include "value_fake_graph.hpp"
#include "value_test_values.hpp"

namespace mv = marrowvine::value;
using mv::ElementProperty;
using mv::PropertyMap;
using mv::ValueMap;

using value_test::compressed_of;

namespace {

const std::string kA(40, 'a');

// Wraps inner in the given number of one-element arrays and returns it unchanged for zero levels.
// Each round moves the value, so building takes no recursion and may go past the walk limit.
ElementProperty nest_arrays(ElementProperty inner, std::size_t levels) {
  for (std::size_t i = 0; i < levels; ++i) {
    mv::PropertyArray a;
    a.push_back(std::move(inner));
    inner = ElementProperty::array(std::move(a));
  }
  return inner;
}

}  // namespace

TEST(LogicalForm, ExpandsCompressedStringsEverywhere) {
  auto plain = ElementProperty::array({ElementProperty::integer(1), ElementProperty::string("x")});
  EXPECT_EQ(plain.to_logical(), plain);

  ValueMap strings;
  strings.insert(ElementProperty::string("a"), ElementProperty::integer(1));
  strings.insert(ElementProperty::string("b"), ElementProperty::integer(2));
  // Nothing here is compressed, so the kind stays ValueMap although both keys are strings. The
  // next map has one compressed key and comes out as a PropertyMap instead.
  EXPECT_EQ(ElementProperty::value_map(strings).to_logical().kind(), mv::PropertyKind::ValueMap);

  ValueMap ca;
  ca.insert(compressed_of(kA), ElementProperty::integer(1));
  ca.insert(ElementProperty::string("b"), ElementProperty::integer(2));
  auto l1 = ElementProperty::value_map(ca).to_logical();
  ASSERT_EQ(l1.kind(), mv::PropertyKind::PropertyMap);
  EXPECT_EQ(l1.map().at(0).key, kA);
  EXPECT_EQ(l1.map().at(1).key, "b");

  // The integer key keeps this one a ValueMap, while the compressed string is expanded both as a
  // key and as a value.
  ValueMap cn;
  cn.insert(compressed_of(kA), ElementProperty::integer(1));
  cn.insert(ElementProperty::integer(1), compressed_of(kA));
  auto l2 = ElementProperty::value_map(cn).to_logical();
  ASSERT_EQ(l2.kind(), mv::PropertyKind::ValueMap);
  EXPECT_TRUE(l2.vmap().at(0).key.is_string());
  EXPECT_TRUE(l2.vmap().at(1).value.is_string());

  auto bad = ElementProperty::compressed(mv::CompressedText::from_parts({0xF0}, nullptr, 3));
  EXPECT_EQ(bad.to_logical(), ElementProperty::string(""));

  auto deep = nest_arrays(compressed_of(kA), 40);
  // The answer is true with a bound of 0 although the compressed string lies 40 arrays down, so
  // true must not be read as proof that one lies at the top.
  EXPECT_TRUE(deep.holds_compressed_within(0));
  EXPECT_TRUE(deep.holds_compressed_deep());
  auto logical = deep.to_logical();
  EXPECT_FALSE(logical.holds_compressed_deep());
  // Equality looks through compression: the expanded value equals the one that still holds the
  // compressed string.
  EXPECT_EQ(logical, deep);

  PropertyMap props;
  props.insert("bio", compressed_of(kA));
  props.insert("n", ElementProperty::integer(1));
  PropertyMap le = mv::logical_element(props);
  EXPECT_TRUE(le.at(0).value.is_string());
  EXPECT_EQ(le.at(1).key, "n");
}

TEST(Measures, DepthHeapAndElementReferences) {
  using mv::depth::property_exceeds_depth;
  auto one = ElementProperty::array({ElementProperty::integer(1)});
  auto two = ElementProperty::array({one});
  // A scalar uses no level and an array uses one even when it is empty, so at bound 0 the first
  // fits and the second does not.
  EXPECT_FALSE(property_exceeds_depth(ElementProperty::string("x"), 0));
  EXPECT_TRUE(property_exceeds_depth(ElementProperty::array({}), 0));
  EXPECT_TRUE(property_exceeds_depth(two, 1));
  EXPECT_FALSE(property_exceeds_depth(two, 2));
  // Keys count towards depth too: the map is level one and its array key level two, which exceeds
  // a bound of 1 although the value is a plain integer.
  ValueMap vm;
  vm.insert(one, ElementProperty::integer(2));
  EXPECT_TRUE(property_exceeds_depth(ElementProperty::value_map(vm), 1));
  // The bound is inclusive: 100000 arrays fit 100000 and exceed 99999. This runs on the test's own
  // thread, without the enlarged stack.
  EXPECT_FALSE(property_exceeds_depth(nest_arrays(ElementProperty(), 100000), 100000));
  EXPECT_TRUE(property_exceeds_depth(nest_arrays(ElementProperty(), 100000), 99999));

  // Ten characters cost no heap, while thirty must be charged at least their own length.
  EXPECT_EQ(ElementProperty::string("0123456789").estimated_heap_bytes(), 0u);
  EXPECT_GE(ElementProperty::string(std::string(30, 'x')).estimated_heap_bytes(), 30u);
  // The array has four reserved slots and no elements, so the 128 bytes come from capacity, 32 per
  // slot, and not from size.
  mv::PropertyArray empty;
  empty.reserve(4);
  EXPECT_EQ(ElementProperty::array(std::move(empty)).estimated_heap_bytes(), 128u);

  PropertyMap with_vertex;
  with_vertex.insert("a", ElementProperty::vertex_ref(PropertyMap()));
  // The search goes through the array and the map inside it to find the vertex.
  EXPECT_EQ(ElementProperty::array({ElementProperty::integer(1), ElementProperty::property_map(with_vertex)}).element_ref_kind(),
            "vertex");
  ValueMap nums;
  nums.insert(ElementProperty::integer(1), ElementProperty::integer(2));
  // A non-string key is reported even though no element is present; the string-keyed map below
  // reports nothing.
  EXPECT_EQ(ElementProperty::value_map(nums).element_ref_kind(), "map with a non-string key");
  EXPECT_FALSE(ElementProperty::property_map(PropertyMap({{"a", ElementProperty::integer(1)}})).element_ref_kind());
}

namespace {
// Runs `body` on a thread with the 64 MiB stack that script work gets.
void on_script_sized_stack(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64u << 20);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create needs, so the
  // body travels through the void pointer.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  // A failed assertion returns from this helper, so the join is reached only when a thread was
  // started.
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &body), 0);
  // The thread uses body through its address in this frame, so the function must not return before
  // the thread ends.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}
}  // namespace

TEST(DeepValues, WalksStopAtTheBoundInsteadOfOverflowing) {
  on_script_sized_stack([] {
  // Far deeper than any admitted value: every recursive walk refuses instead of
  // exhausting the stack.
  auto deep = nest_arrays(ElementProperty::integer(1), mv::depth::kWalkLimit + 50);
  EXPECT_THROW((void)deep.hash_value(), marrowvine::InternalFault);
  // Comparing a value with itself still walks it, as no identity shortcut hides the depth.
  EXPECT_THROW((void)(deep == deep), marrowvine::InternalFault);
  EXPECT_THROW((void)mv::compare_element_property(deep, deep), marrowvine::InternalFault);
  EXPECT_THROW((void)deep.debug(), marrowvine::InternalFault);
  EXPECT_THROW((void)mv::physical::to_json_text(deep), marrowvine::InternalFault);
  // Copying is a bounded walk as well, which is why the builders above and below move their
  // values.
  EXPECT_THROW((void)ElementProperty(deep), marrowvine::InternalFault);
  EXPECT_EQ(mv::depth::WalkGuard::current(), 0u);

  // Materialising a deep traverser value fails with an error, not an exception.
  mv::TraverserValue tv = mv::TraverserValue::computed(ElementProperty::integer(1));
  // Built in the same way for traverser values: each round moves tv into a vector and takes the
  // wrapped result back.
  for (std::size_t i = 0; i < mv::depth::kWalkLimit + 10; ++i) {
    std::vector<mv::TraverserValue> items;
    items.push_back(std::move(tv));
    tv = mv::TraverserValue::array(std::move(items));
  }
  value_test::SlotGraph g;
  auto r = tv.into_node_property(g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error()->message(), "Resource limit 'traversal.max_value_depth' exceeded (limit 1024)");
  EXPECT_EQ(mv::depth::WalkGuard::current(), 0u);

  // Values within the bound work normally.
  auto fine = nest_arrays(ElementProperty::integer(1), 500);
  EXPECT_EQ(fine, ElementProperty(fine));
  EXPECT_TRUE(mv::physical::to_json_text(fine).has_value());
  });
}

TEST(DeepValues, TraverserValueWalksCountOnlyNestingLevels) {
  on_script_sized_stack([] {
  // Values that hold no other traverser value are copied, compared and hashed without
  // taking a level; every kind that holds others still counts one per level.
  const auto leaf = mv::TraverserValue::vertex(mv::VertexHandle{3, 1});
  // Each entry adds one nesting level by another route, an array item or a path step, so both
  // kinds go through the same checks.
  const std::vector<std::function<mv::TraverserValue(mv::TraverserValue)>> wraps = {
      [](mv::TraverserValue v) {
        std::vector<mv::TraverserValue> items;
        items.push_back(std::move(v));
        return mv::TraverserValue::array(std::move(items));
      },
      [](mv::TraverserValue v) {
        mv::TraverserPath path;
        path.steps.emplace_back(std::move(v), std::nullopt);
        return mv::TraverserValue::path(std::move(path));
      },
  };
  for (const auto& wrap : wraps) {
    mv::TraverserValue deep = leaf;
    // The value must be moved here: a copy past the limit would throw before the checks are
    // reached.
    for (std::size_t i = 0; i < mv::depth::kWalkLimit + 10; ++i) deep = wrap(std::move(deep));
    EXPECT_THROW((void)mv::TraverserValue(deep), marrowvine::InternalFault);
    EXPECT_THROW((void)deep.eq(deep), marrowvine::InternalFault);
    // This hasher may have taken in part of the value before the throw, so the comparison below
    // starts from fresh ones.
    mv::FnvHasher h;
    EXPECT_THROW(deep.hash(h), marrowvine::InternalFault);
    EXPECT_EQ(mv::depth::WalkGuard::current(), 0u);

    mv::TraverserValue fine = leaf;
    // Half the limit leaves room for every walk, and values that compare equal must leave both
    // hashers in the same state.
    for (std::size_t i = 0; i < mv::depth::kWalkLimit / 2; ++i) fine = wrap(std::move(fine));
    const mv::TraverserValue copy(fine);
    EXPECT_TRUE(copy.eq(fine));
    mv::FnvHasher a;
    mv::FnvHasher b;
    copy.hash(a);
    fine.hash(b);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(mv::depth::WalkGuard::current(), 0u);
  }
  });
}

namespace {
// A minimal declared type for the lift tests. It converts canonical UUID text, refuses other text
// with a reason, and hands back anything that is not a string untouched, leaving conforms_to() to
// reject it.
class UuidNode : public mv::DeclaredType {
 public:
  std::string non_null_type_name() const override { return "uuid"; }
  std::expected<ElementProperty, std::pair<ElementProperty, std::string_view>> coerce(ElementProperty v) const override {
    if (v.is_string()) {
      if (auto u = mv::uuid::parse_canonical(v.str().view())) return ElementProperty::uuid(*u);
      // The original value goes back with the reason, which views a string literal and so outlives
      // this call.
      return std::unexpected(std::make_pair(std::move(v), std::string_view("not a canonical UUID (8-4-4-4-12 lowercase hex)")));
    }
    return v;
  }
  bool conforms_to(const ElementProperty& v) const override { return v.is_uuid(); }
};
}  // namespace

TEST(JsonLift, DeclaredTypes) {
  UuidNode node;
  auto ok = mv::physical::lift_declared(ElementProperty::string("00000000-0000-0000-0000-00000000000a"), node);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_uuid());
  // Null passes the lift although conforms_to() is false for it, so null is accepted apart from
  // the declared type.
  EXPECT_TRUE(mv::physical::lift_declared(ElementProperty(), node)->is_null());
  auto refused = mv::physical::lift_declared(ElementProperty::string("nope"), node);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, mv::LiftError::Kind::Refused);
  EXPECT_EQ(refused.error().detail, "not a canonical UUID (8-4-4-4-12 lowercase hex)");
  // coerce() returns the integer 3 unchanged and conforms_to() rejects it. That is a Mismatch
  // naming the actual type, whereas Refused above carries the reason given by coerce().
  auto mismatch = mv::physical::lift_declared(ElementProperty::integer(3), node);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, mv::LiftError::Kind::Mismatch);
  EXPECT_EQ(mismatch.error().detail, "int64");
}
