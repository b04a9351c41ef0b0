// What a step needs kept of a traverser's path: nothing, the labelled
// positions of a label set, or the whole path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marrowvine::traversal {

// Sorted, deduplicated label set, shared between the requirements that use it.
class SmallLabelSet {
 public:
    static std::shared_ptr<const SmallLabelSet> make(std::vector<std::string> labels) {
        std::sort(labels.begin(), labels.end());
        labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
        auto set = std::make_shared<SmallLabelSet>();
        set->labels_ = std::move(labels);
        return set;
    }
    bool contains(std::string_view label) const {
        return std::binary_search(labels_.begin(), labels_.end(), label,
                                  [](std::string_view a, std::string_view b) { return a < b; });
    }
    template <class Range>
    bool intersects(const Range& labels) const {
        for (const auto& l : labels) {
            if (contains(std::string_view(l))) return true;
        }
        return false;
    }
    const std::vector<std::string>& labels() const { return labels_; }

 private:
    std::vector<std::string> labels_;
};

struct PathRequirement {
    enum class Kind : std::uint8_t { None = 0, Labels = 1, Full = 2 };
    Kind kind = Kind::None;
    std::shared_ptr<const SmallLabelSet> labels;

    static PathRequirement none() { return {}; }
    static PathRequirement full() { return {Kind::Full, nullptr}; }
    static PathRequirement with_labels(std::shared_ptr<const SmallLabelSet> set) {
        return {Kind::Labels, std::move(set)};
    }
    bool is_none() const { return kind == Kind::None; }
    bool is_full() const { return kind == Kind::Full; }

    // "none", "full" or "labels(a,b)".
    std::string display() const {
        switch (kind) {
            case Kind::None: return "none";
            case Kind::Full: return "full";
            case Kind::Labels: {
                std::string out = "labels(";
                for (size_t i = 0; i < labels->labels().size(); ++i) {
                    if (i > 0) out += ',';
                    out += labels->labels()[i];
                }
                return out + ")";
            }
        }
        return "none";
    }

    static PathRequirement union_(const PathRequirement& a, const PathRequirement& b) {
        if (a.is_full() || b.is_full()) return full();
        if (a.is_none()) return b;
        if (b.is_none()) return a;
        std::vector<std::string> all = a.labels->labels();
        all.insert(all.end(), b.labels->labels().begin(), b.labels->labels().end());
        return with_labels(SmallLabelSet::make(std::move(all)));
    }
};

}  // namespace marrowvine::traversal
