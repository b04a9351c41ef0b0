// Label numbers of a short label list, found once by text and kept on a step, so that tests
// of many elements compare numbers and no text per element.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/label_table.hpp"

namespace marrowvine::traversal {
using LabelList = std::vector<std::string>;
}

namespace marrowvine::traversal::step::navigation {

// The numbers of a short label list's texts in one label table, found at one size of it:
// a number below that size is listed exactly when it is among them (a table only grows
// under one stamp); a number given since, to a label added later, is not decided here.
struct FoundLabels {
    static constexpr std::uint32_t kMost = 8;
    std::uint64_t stamp = 0;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::uint32_t numbers[kMost]{};

    bool decides(std::uint32_t number) const { return number < size; }
    bool listed(std::uint32_t number) const {
        bool in = false;
        for (std::uint32_t i = 0; i < count; ++i) in = in || numbers[i] == number;
        return in;
    }
};

// A step's FoundLabels (a walk's or a has_label's), kept across its traversers and runs and
// found again when the table has grown or is another one, so the step tests label numbers
// without looking a text up per traverser. Runs on several threads may share the step: the numbers sit under a
// sequence count, and a reader that meets a write finds them itself.
class KeptLabelNumbers {
 public:
    KeptLabelNumbers() = default;
    // A copy starts empty: it may get another list.
    KeptLabelNumbers(const KeptLabelNumbers&) {}
    KeptLabelNumbers& operator=(const KeptLabelNumbers&) {
        forget();
        return *this;
    }

    // The numbers of `labels` in `table` as it stands; false for a list too long to keep.
    // Asked once per traverser: the kept numbers are read here, finding them is out of line.
    bool get(const graph::LabelTable& table, const LabelList& labels, FoundLabels& out) const {
        const std::uint64_t stamp = table.stamp();
        const std::uint32_t size = table.size();
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        if ((before & 1) == 0 && stamp_.load(std::memory_order_relaxed) == stamp &&
            size_.load(std::memory_order_relaxed) == size) [[likely]] {
            const std::uint32_t count = count_.load(std::memory_order_relaxed);
            for (std::uint32_t i = 0; i < FoundLabels::kMost; ++i)
                out.numbers[i] = numbers_[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == before && count <= FoundLabels::kMost) [[likely]] {
                out.stamp = stamp;
                out.size = size;
                out.count = count;
                return true;
            }
        }
        return find(table, labels, out, before);
    }
    // For a step whose list has changed.
    void forget();

 private:
    // Finds the numbers by text and keeps them, unless another thread is writing.
    bool find(const graph::LabelTable& table, const LabelList& labels, FoundLabels& out, std::uint32_t before) const;

    mutable std::atomic<std::uint32_t> sequence_{0};
    mutable std::atomic<std::uint64_t> stamp_{0};  // 0: nothing kept
    mutable std::atomic<std::uint32_t> size_{0};
    mutable std::atomic<std::uint32_t> count_{0};
    mutable std::atomic<std::uint32_t> numbers_[FoundLabels::kMost]{};
};

}  // namespace marrowvine::traversal::step::navigation
