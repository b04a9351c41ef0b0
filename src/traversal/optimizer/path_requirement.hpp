// What a step needs kept of a traverser's path: nothing, the labelled
// positions of a label set, or the whole path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace marrowvine::traversal {

// Sorted, deduplicated label set, shared between the requirements that use it.
// Labels compare as byte strings; a set never changes once built.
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
    // The labels of the set that are not among the given ones, in set order.
    template <class Range>
    std::vector<std::string> without(const Range& removed) const {
        std::vector<std::string> out;
        for (const auto& l : labels_) {
            bool gone = false;
            for (const auto& r : removed) gone |= std::string_view(r) == std::string_view(l);
            if (!gone) out.push_back(l);
        }
        return out;
    }
    const std::vector<std::string>& labels() const { return labels_; }
    bool empty() const { return labels_.empty(); }

 private:
    std::vector<std::string> labels_;
};

struct PathRequirement {
    enum class Kind : std::uint8_t { None = 0, Labels = 1, Full = 2 };
    Kind kind = Kind::None;
    // Set only for Labels, and never empty there.
    std::shared_ptr<const SmallLabelSet> set;

    static PathRequirement none() { return {}; }
    static PathRequirement full() { return {Kind::Full, nullptr}; }
    static PathRequirement with_labels(std::shared_ptr<const SmallLabelSet> s) {
        if (!s || s->empty()) return none();
        return {Kind::Labels, std::move(s)};
    }
    // The requirement for these labels: none for no label.
    template <class Range>
        requires(!std::is_convertible_v<const Range&, std::string_view>)
    static PathRequirement labels(const Range& items) {
        std::vector<std::string> list;
        for (const auto& l : items) list.emplace_back(std::string_view(l));
        return with_labels(SmallLabelSet::make(std::move(list)));
    }
    static PathRequirement labels(std::string_view one) {
        return with_labels(SmallLabelSet::make({std::string(one)}));
    }
    bool is_none() const { return kind == Kind::None; }
    bool is_full() const { return kind == Kind::Full; }
    bool is_labels() const { return kind == Kind::Labels; }

    // "none", "full" or "labels(a,b)".
    std::string display() const {
        switch (kind) {
            case Kind::None: return "none";
            case Kind::Full: return "full";
            case Kind::Labels: {
                std::string out = "labels(";
                for (size_t i = 0; i < set->labels().size(); ++i) {
                    if (i > 0) out += ',';
                    out += set->labels()[i];
                }
                return out + ")";
            }
        }
        return "none";
    }

    // What satisfies both; shares a's set when b adds nothing to it.
    static PathRequirement union_(PathRequirement a, PathRequirement b) {
        if (a.is_full() || b.is_full()) return full();
        if (a.is_none()) return b;
        if (b.is_none()) return a;
        for (const auto& l : b.set->labels()) {
            if (a.set->contains(l)) continue;
            std::vector<std::string> all;
            all.reserve(a.set->labels().size() + b.set->labels().size());
            all = a.set->labels();
            all.insert(all.end(), b.set->labels().begin(), b.set->labels().end());
            return with_labels(SmallLabelSet::make(std::move(all)));
        }
        return a;
    }

    // The requirement before a step that declares `declared`, given the one
    // after it: declaring labels never narrows a whole-path requirement.
    template <class Range>
    static PathRequirement retract(PathRequirement r, const Range& declared) {
        if (!r.is_labels()) return r;
        bool hit = false;
        for (const auto& l : declared) {
            if (r.set->contains(std::string_view(l))) {
                hit = true;
                break;
            }
        }
        if (!hit) return r;
        return with_labels(SmallLabelSet::make(r.set->without(declared)));
    }
};

}  // namespace marrowvine::traversal
