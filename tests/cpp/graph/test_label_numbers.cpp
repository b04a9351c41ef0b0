// LabelNumbers: a vertex's label numbers, one in place and more in a heap block. Each case
// runs a list of edits on the list and on a std::vector and expects the same numbers in the
// same order, and the list back in place whenever it holds at most one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graph/label_numbers.hpp"

namespace mg = marrowvine::graph;
using mg::LabelNumbers;

namespace {

// CopyIn, MoveIn and SelfMove must leave the numbers as they were, and Reserve too, so apply makes
// no change to the vector for these four.
enum class Op { PushBack, InsertAt, EraseAt, PopBack, Clear, Reserve, CopyIn, MoveIn, SelfMove };
struct Edit {
  Op op;
  std::size_t at = 0;        // position for InsertAt / EraseAt, room for Reserve
  std::uint32_t value = 0;   // label for PushBack / InsertAt
};
struct Case {
  std::string name;
  std::vector<std::uint32_t> start;
  std::vector<Edit> edits;
};

std::vector<std::uint32_t> numbers(const LabelNumbers& l) { return {l.begin(), l.end()}; }

// Grows from the empty list by push_back alone, so the block of a list made here has whatever size
// that growth gives it.
LabelNumbers make(const std::vector<std::uint32_t>& v) {
  LabelNumbers l;
  for (std::uint32_t x : v) l.push_back(x);
  return l;
}

// Positions are not checked here. A case must keep InsertAt within the size, EraseAt below it and
// PopBack off an empty list, since the vector's own calls are undefined otherwise.
void apply(const Edit& e, LabelNumbers& l, std::vector<std::uint32_t>& ref) {
  switch (e.op) {
    case Op::PushBack:
      l.push_back(e.value);
      ref.push_back(e.value);
      break;
    case Op::InsertAt: {
      // An insert may move the numbers to another place, so the returned iterator is measured
      // against a begin() taken after the call, not the one passed in.
      auto it = l.insert(l.begin() + e.at, e.value);
      EXPECT_EQ(*it, e.value);
      EXPECT_EQ(static_cast<std::size_t>(it - l.begin()), e.at);
      ref.insert(ref.begin() + static_cast<std::ptrdiff_t>(e.at), e.value);
      break;
    }
    case Op::EraseAt: {
      // The iterator is not read, only measured: erasing position 2 of {1, 2, 3} returns position
      // 2, which is now the end.
      auto it = l.erase(l.begin() + e.at);
      EXPECT_EQ(static_cast<std::size_t>(it - l.begin()), e.at);
      ref.erase(ref.begin() + static_cast<std::ptrdiff_t>(e.at));
      break;
    }
    case Op::PopBack:
      l.pop_back();
      ref.pop_back();
      break;
    case Op::Clear:
      l.clear();
      ref.clear();
      break;
    case Op::Reserve:
      l.reserve(e.at);
      EXPECT_GE(l.capacity(), e.at);
      break;
    case Op::CopyIn: {
      const LabelNumbers copy(l);
      EXPECT_EQ(numbers(copy), ref);
      // Two or more numbers sit in a block, and the copy needs one of its own. For none or one the
      // size test settles it.
      EXPECT_TRUE(copy.size() < 2 || copy.data() != l.data());
      // The target starts with three numbers in a block, so the assignment has to replace what is
      // held and not just fill an empty list.
      LabelNumbers assigned = make({90, 91, 92});
      assigned = copy;
      EXPECT_EQ(numbers(assigned), ref);
      l = assigned;
      break;
    }
    case Op::MoveIn: {
      // The numbers make a full round: into a new list, over one that already holds a block, then
      // back into the emptied l, which must still accept an assignment.
      LabelNumbers moved(std::move(l));
      EXPECT_TRUE(l.empty());  // NOLINT: a moved-from list is empty
      LabelNumbers target = make({80, 81});
      target = std::move(moved);
      l = std::move(target);
      break;
    }
    case Op::SelfMove: {
      // The reference makes source and target the same list without the plain self-move that
      // compilers can warn about. The unchanged vector then shows whether the numbers survived.
      LabelNumbers& self = l;
      l = std::move(self);
      break;
    }
  }
}

class LabelNumbersEdits : public ::testing::TestWithParam<Case> {};

TEST_P(LabelNumbersEdits, MatchVector) {
  const Case& c = GetParam();
  LabelNumbers l = make(c.start);
  std::vector<std::uint32_t> ref = c.start;
  ASSERT_EQ(numbers(l), ref);
  bool reserved = false;  // a reserved block may hold one number or none
  for (std::size_t i = 0; i < c.edits.size(); ++i) {
    apply(c.edits[i], l, ref);
    reserved = reserved || c.edits[i].op == Op::Reserve;
    SCOPED_TRACE("after edit " + std::to_string(i));
    // A mismatch ends the case, because later edits would use positions chosen for the vector on a
    // list that no longer agrees with it.
    ASSERT_EQ(numbers(l), ref);
    EXPECT_EQ(l.size(), ref.size());
    EXPECT_EQ(l.empty(), ref.empty());
    if (!ref.empty()) {
      EXPECT_EQ(l[0], ref.front());
      EXPECT_EQ(l.front(), ref.front());
      EXPECT_EQ(l.back(), ref.back());
    }
    EXPECT_GE(l.capacity(), l.size());
    if (ref.size() >= 2) {
      EXPECT_GT(l.heap_bytes(), 0u);
    }
    // Erasing position 0 of {1, 2} leaves one number, which must move back in place and give up
    // the block. Once any Reserve has run, this check stays off for the rest of the case.
    if (!reserved && ref.size() <= 1) {
      EXPECT_EQ(l.heap_bytes(), 0u);
    }
    // The fresh list may have another capacity, so equality has to depend on the numbers alone.
    EXPECT_TRUE(l == make(ref));
  }
}

const std::uint32_t kBig = 0xFFFFFFFFu;  // the largest number still reads back

// The names become test names, so they must be unique and keep to letters, digits and underscores.
// In a PushBack the middle 0 only fills the unused position. The last case grows to 1..9, erases
// 5, 1 and 9, pops five to leave {2}, and ends as {10, 2}.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelNumbersEdits,
    ::testing::Values(
        Case{"empty", {}, {{Op::CopyIn}, {Op::MoveIn}, {Op::SelfMove}, {Op::Clear}}},
        Case{"one_label", {7}, {{Op::CopyIn}, {Op::MoveIn}, {Op::SelfMove}}},
        Case{"zero_and_largest", {0}, {{Op::PushBack, 0, kBig}, {Op::EraseAt, 0}, {Op::CopyIn}}},
        Case{"two_labels", {1, 2}, {{Op::CopyIn}, {Op::MoveIn}, {Op::SelfMove}}},
        Case{"many_labels", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {{Op::CopyIn}, {Op::MoveIn}, {Op::SelfMove}}},
        Case{"insert_front",
             {5},
             {{Op::InsertAt, 0, 4}, {Op::InsertAt, 0, 3}, {Op::InsertAt, 0, 2}, {Op::InsertAt, 0, 1},
              {Op::InsertAt, 0, 0}}},
        Case{"insert_middle", {1, 9}, {{Op::InsertAt, 1, 5}, {Op::InsertAt, 2, 6}, {Op::InsertAt, 1, 2}}},
        Case{"insert_end", {}, {{Op::InsertAt, 0, 1}, {Op::InsertAt, 1, 2}, {Op::InsertAt, 2, 3},
                                {Op::InsertAt, 3, 4}, {Op::InsertAt, 4, 5}}},
        Case{"erase_front", {1, 2, 3, 4, 5}, {{Op::EraseAt, 0}, {Op::EraseAt, 0}, {Op::EraseAt, 0},
                                              {Op::EraseAt, 0}, {Op::EraseAt, 0}}},
        Case{"erase_middle", {1, 2, 3, 4, 5}, {{Op::EraseAt, 2}, {Op::EraseAt, 1}, {Op::EraseAt, 1}}},
        Case{"erase_end", {1, 2, 3}, {{Op::EraseAt, 2}, {Op::EraseAt, 1}, {Op::EraseAt, 0}}},
        Case{"erase_first_of_two", {1, 2}, {{Op::EraseAt, 0}, {Op::PushBack, 0, 3}}},
        Case{"pop_back_down", {1, 2, 3}, {{Op::PopBack}, {Op::PopBack}, {Op::PopBack}, {Op::PushBack, 0, 4}}},
        Case{"clear_heap_then_refill", {1, 2, 3}, {{Op::Clear}, {Op::PushBack, 0, 8}, {Op::PushBack, 0, 9}}},
        Case{"reserve_empty", {}, {{Op::Reserve, 3}, {Op::PushBack, 0, 1}, {Op::PushBack, 0, 2},
                                   {Op::PushBack, 0, 3}, {Op::EraseAt, 0}}},
        Case{"reserve_one_then_erase", {4}, {{Op::Reserve, 2}, {Op::CopyIn}, {Op::EraseAt, 0}}},
        Case{"reserve_no_more_than_held", {1, 2, 3}, {{Op::Reserve, 1}, {Op::Reserve, 0}}},
        Case{"grow_past_block_and_back",
             {1},
             {{Op::PushBack, 0, 2}, {Op::PushBack, 0, 3}, {Op::PushBack, 0, 4}, {Op::PushBack, 0, 5},
              {Op::PushBack, 0, 6}, {Op::PushBack, 0, 7}, {Op::PushBack, 0, 8}, {Op::PushBack, 0, 9},
              {Op::EraseAt, 4}, {Op::EraseAt, 0}, {Op::EraseAt, 6}, {Op::PopBack}, {Op::PopBack},
              {Op::PopBack}, {Op::PopBack}, {Op::PopBack}, {Op::InsertAt, 0, 10}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(LabelNumbers, AssignReplacesAndSizesTheBlock) {
  LabelNumbers l = make({1, 2, 3, 4, 5});
  const std::vector<std::uint32_t> three{7, 8, 9};
  l.assign(three.begin(), three.end());
  EXPECT_EQ(numbers(l), three);
  // Going from five numbers to three must leave a block of exactly three, not the larger one held
  // before.
  EXPECT_EQ(l.capacity(), 3u);
  const std::vector<std::uint32_t> one{6};
  l.assign(one.begin(), one.end());
  EXPECT_EQ(numbers(l), one);
  EXPECT_EQ(l.heap_bytes(), 0u);
}

TEST(LabelNumbers, WritesThroughIndexInPlaceAndInBlock) {
  LabelNumbers l = make({1});
  l[0] = 5;
  EXPECT_EQ(numbers(l), std::vector<std::uint32_t>{5});
  // The second number forces the first into a block, so the final {5, 7} also shows that the 5
  // written in place was carried over.
  l.push_back(6);
  l[1] = 7;
  EXPECT_EQ(numbers(l), (std::vector<std::uint32_t>{5, 7}));
}

TEST(LabelNumbers, EqualityComparesNumbersInOrder) {
  EXPECT_TRUE(make({}) == make({}));
  EXPECT_TRUE(make({1, 2}) == make({1, 2}));
  EXPECT_FALSE(make({1, 2}) == make({2, 1}));
  EXPECT_FALSE(make({1}) == make({1, 2}));
  // A block with nothing in it must not make a list differ from one that never had a block.
  LabelNumbers reserved;
  reserved.reserve(4);
  EXPECT_TRUE(reserved == make({}));
  EXPECT_TRUE(reserved.empty());
}

}  // namespace
