/*
 * Checks when after_answer destroys the objects given to it: at once by default, or at
 * release_held on a thread that called keep_on_this_thread. Markers write their names to a shared
 * log as they die, which makes the order of destruction visible.
 */
#include "base/after_answer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace marrowvine::base;

namespace {

// Notes its own end in a shared log.
struct Marker {
    std::shared_ptr<std::vector<std::string>> log;
    std::string name;
    bool then_release_more = false;
    Marker(std::shared_ptr<std::vector<std::string>> l, std::string n, bool more = false)
        : log(std::move(l)), name(std::move(n)), then_release_more(more) {}
    Marker(Marker&& other) noexcept = default;
    ~Marker() {
        // Moving a marker empties its log pointer, so moved-from shells stay silent and each name
        // is logged once.
        if (!log) return;
        log->push_back(name);
        // Hands over a new object from inside a destructor, while release_held may be in progress.
        if (then_release_more) after_answer::release(Marker(log, name + "-then"));
    }
};

}  // namespace

TEST(AfterAnswer, FreesAtOnceOnAThreadThatKeepsNothing) {
    auto log = std::make_shared<std::vector<std::string>>();
    // A fresh thread keeps the setting of one test from reaching another.
    std::thread([&] {
        after_answer::release(Marker(log, "a"));
        EXPECT_EQ(*log, std::vector<std::string>{"a"});
        after_answer::release_held();
        EXPECT_EQ(*log, std::vector<std::string>{"a"});
    }).join();
}

TEST(AfterAnswer, KeepsUntilReleasedInOrderAndServesWhatDestructorsHandOver) {
    auto log = std::make_shared<std::vector<std::string>>();
    std::thread([&] {
        after_answer::keep_on_this_thread();
        after_answer::release(Marker(log, "a", true));
        after_answer::release(std::vector<Marker>{});
        after_answer::release(Marker(log, "b"));
        EXPECT_TRUE(log->empty());
        after_answer::release_held();
        // "a-then" is handed over only when "a" dies, so it queues behind "b", yet the same call
        // still frees it. The empty vector leaves no entry.
        EXPECT_EQ(*log, (std::vector<std::string>{"a", "b", "a-then"}));
        after_answer::release_held();
        EXPECT_EQ(log->size(), 3u);
    }).join();
    // Kept on that thread only.
    after_answer::release(Marker(log, "here"));
    EXPECT_EQ(log->back(), "here");
}
