#pragma once
// JSON paths that address exactly one nested value ($.address.lines[0], $['first name']):
// the segment list, its parser and its canonical text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/value_error.hpp"
#include "value/small_string.hpp"

namespace marrowvine::value::json_path {

inline constexpr std::size_t MAX_SEGMENTS = 256;
inline constexpr std::int64_t MAX_INDEX = 9007199254740991;  // 2^53 - 1

struct JsonPathSegment {
    enum class Kind : std::uint8_t { Name, Index };
    Kind kind = Kind::Name;
    SmallString name;
    std::int64_t index = 0;

    static JsonPathSegment make_name(std::string_view n) { return {Kind::Name, SmallString(n), 0}; }
    static JsonPathSegment make_index(std::int64_t i) { return {Kind::Index, SmallString(), i}; }
    bool is_name() const { return kind == Kind::Name; }
    bool is_index() const { return kind == Kind::Index; }

    friend bool operator==(const JsonPathSegment& a, const JsonPathSegment& b) {
        if (a.kind != b.kind) return false;
        return a.kind == Kind::Name ? a.name == b.name : a.index == b.index;
    }

    static std::vector<JsonPathSegment> to_vec(std::span<const JsonPathSegment> run) {
        return {run.begin(), run.end()};
    }
};

// Parses path text into segments, or returns the reason it is refused.
std::expected<std::vector<JsonPathSegment>, std::string> parse_json_path(std::string_view text);

// Appends the canonical text ("$.a['b c'][0]"); hide_indexes writes every index as "[*]".
void write_segments(std::string& out, std::span<const JsonPathSegment> segments, bool hide_indexes);

// The canonical text of the first n segments ("$" for none).
std::string prefix_text(std::span<const JsonPathSegment> segments, std::size_t n);

// An immutable, shared list of 1 to 256 segments; copies share the list.
class JsonPath {
public:
    static std::expected<JsonPath, error::ValueError> from_str(std::string_view text);
    // Wraps an already valid segment list.
    static JsonPath from_segments(std::vector<JsonPathSegment> segments);

    std::span<const JsonPathSegment> segments() const { return *segments_; }
    std::size_t size() const { return segments_->size(); }
    const JsonPathSegment& operator[](std::size_t i) const { return (*segments_)[i]; }
    std::string to_string() const;

    friend bool operator==(const JsonPath& a, const JsonPath& b) {
        return a.segments_ == b.segments_ || *a.segments_ == *b.segments_;
    }

private:
    explicit JsonPath(std::shared_ptr<const std::vector<JsonPathSegment>> s) : segments_(std::move(s)) {}
    std::shared_ptr<const std::vector<JsonPathSegment>> segments_;
};

}  // namespace marrowvine::value::json_path
