#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/alloc_tracking.hpp"
#include "base/plain_list.hpp"

namespace {

using marrowvine::base::PlainList;
namespace tracking = marrowvine::base::alloc_tracking;

struct Item {
    std::uint64_t a = 7;  // a default other than zero: value-initialised items are told from left bytes
    std::uint32_t b = 0;
};

bool operator==(const Item& x, const Item& y) { return x.a == y.a && x.b == y.b; }

// The list against a vector doing the same, through growth past each room it makes: a lost
// item on a regrow, an added item not value-initialised (room reused after clear() holds old
// bytes), or add() handing out the wrong place shows as a difference.
TEST(PlainList, AppendsAgreeWithAVectorAcrossGrowth) {
    struct Case {
        std::string name;
        std::vector<int> steps;  // > 0: add(n); 0: emplace_back(); -1: push_back; -2: clear()
    };
    const Case cases[] = {
        {"pushes past the first rooms", std::vector<int>(40, -1)},
        {"emplaces past the first rooms", std::vector<int>(40, 0)},
        {"adds of one", std::vector<int>(20, 1)},
        {"adds larger than twice the room", {3, 50, 1, 200}},
        {"mixed", {-1, 0, 5, -1, 9, 0, 0, 17, -1, 33}},
        {"cleared and filled again over old bytes", {-1, -1, -1, 6, -2, 4, 0, -1, -2, 12}},
    };
    for (const Case& c : cases) {
        PlainList<Item> list;
        std::vector<Item> model;
        std::uint32_t next = 1;
        for (const int step : c.steps) {
            if (step == -2) {
                list.clear();
                model.clear();
            } else if (step == -1) {
                const Item item{next, next * 3};
                ++next;
                list.push_back(item);
                model.push_back(item);
            } else if (step == 0) {
                Item& made = list.emplace_back();
                EXPECT_EQ(made, Item{}) << c.name;
                made.b = next++;
                model.push_back(Item{});
                model.back().b = made.b;
            } else {
                Item* at = list.add(static_cast<std::size_t>(step));
                EXPECT_EQ(at, list.data() + (list.size() - static_cast<std::size_t>(step))) << c.name;
                for (int i = 0; i < step; ++i) {
                    EXPECT_EQ(at[i], Item{}) << c.name;
                    at[i].b = next++;
                }
                for (int i = 0; i < step; ++i) model.push_back(Item{7, at[i].b});
            }
            ASSERT_EQ(list.size(), model.size()) << c.name;
            ASSERT_LE(list.size(), list.capacity()) << c.name;
        }
        EXPECT_EQ(std::vector<Item>(list.begin(), list.end()), model) << c.name;
    }
}

// Moving hands the items over whole and leaves an empty list; the room is counted as the
// module's allocations are and given back when the list goes.
TEST(PlainList, MovesItsItemsAndGivesItsRoomBack) {
    const std::int64_t before = tracking::thread_live_bytes();
    {
        PlainList<Item> list;
        for (std::uint32_t i = 0; i < 100; ++i) list.push_back(Item{i, i});
        EXPECT_GE(tracking::thread_live_bytes() - before, static_cast<std::int64_t>(100 * sizeof(Item)));
        PlainList<Item> moved(std::move(list));
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(list.capacity(), 0u);
        ASSERT_EQ(moved.size(), 100u);
        EXPECT_EQ(moved[99], (Item{99, 99}));
        PlainList<Item> other;
        other.push_back(Item{1, 1});
        other = std::move(moved);
        ASSERT_EQ(other.size(), 100u);
        EXPECT_EQ(other[0], (Item{0, 0}));
        list.push_back(Item{5, 5});  // a moved-from list is usable
        EXPECT_EQ(list[0], (Item{5, 5}));
    }
    EXPECT_EQ(tracking::thread_live_bytes(), before);
}

}  // namespace
