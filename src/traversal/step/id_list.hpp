// The id list of a start step: views of the texts, read where they lie. A list of thousands of
// ids (a split parameter) is looked up in place, with no text copied into a string of its own.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowvine::traversal {

class IdList {
 public:
    IdList() = default;
    // A list that holds its own texts.
    explicit IdList(std::vector<std::string> texts) : made_(std::move(texts)) {
        views_.assign(made_.begin(), made_.end());
    }
    // Views of texts `owner` keeps alive, or of texts in `made` (each view of one of those is
    // set once `made` is in place: `made_at` pairs the view's position with the text's).
    IdList(std::vector<std::string_view> views, std::vector<std::string> made,
           std::span<const std::pair<std::size_t, std::size_t>> made_at, std::shared_ptr<const void> owner)
        : views_(std::move(views)), made_(std::move(made)), owner_(std::move(owner)) {
        for (const auto& [view, text] : made_at) views_[view] = made_[text];
    }
    // Moving keeps the views good: the texts made stay where they are in the moved buffer.
    IdList(IdList&&) noexcept = default;
    IdList& operator=(IdList&&) noexcept = default;
    // A copy holds its own texts.
    IdList(const IdList& other) : IdList(other.texts()) {}
    IdList& operator=(const IdList& other) {
        if (this != &other) *this = IdList(other.texts());
        return *this;
    }

    std::size_t size() const noexcept { return views_.size(); }
    bool empty() const noexcept { return views_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept { return views_[i]; }
    auto begin() const noexcept { return views_.begin(); }
    auto end() const noexcept { return views_.end(); }
    std::span<const std::string_view> views() const noexcept { return views_; }
    std::vector<std::string> texts() const { return {views_.begin(), views_.end()}; }
    // Makes this the list of `id` alone, in the room the list has: a list set again for each
    // run of a loop allocates nothing once it has held an id as long.
    void assign_one(std::string_view id) {
        if (made_.size() == 1 && views_.size() == 1 && !owner_) {
            // The text it held last has room for most ids of a loop: copied in, no growth to check.
            std::string& text = made_[0];
            if (id.size() <= text.capacity()) {
                text.resize_and_overwrite(id.size(), [id](char* at, std::size_t n) {
                    std::memmove(at, id.data(), n);
                    return n;
                });
            } else {
                text.assign(id);
            }
            views_[0] = text;
            return;
        }
        owner_.reset();
        made_.resize(1);
        made_[0].assign(id);
        views_.assign(1, std::string_view(made_[0]));
    }

 private:
    std::vector<std::string_view> views_;
    std::vector<std::string> made_;
    std::shared_ptr<const void> owner_;
};

}  // namespace marrowvine::traversal
