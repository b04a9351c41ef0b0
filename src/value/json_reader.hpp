// JsonReader / read_json: strict RFC 8259 reader into PhysicalValue with a nesting limit and
// refusals reported as "{message} at byte {offset}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "value/physical.hpp"

namespace marrowvine::value {

struct JsonReadError {
  std::string_view message;
  std::size_t offset = 0;
  std::string to_string() const;
  friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

class JsonReader {
 public:
  JsonReader(std::string_view text, std::size_t nesting_limit) : text_(text), limit_(nesting_limit) {}

  void skip_ws() noexcept;
  std::expected<PhysicalValue, JsonReadError> value(std::size_t depth);
  std::expected<std::string, JsonReadError> string();
  std::expected<PhysicalValue, JsonReadError> literal(std::string_view word, PhysicalValue result);
  std::expected<std::uint16_t, JsonReadError> hex4();

  std::size_t position() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ >= text_.size(); }

 private:
  // The parsers fill `out` and return true, or record the refusal in error_ and return false.
  bool parse_value(std::size_t depth, PhysicalValue& out);
  bool parse_string(std::string& out);
  bool parse_number(PhysicalValue& out);
  bool parse_array(std::size_t depth, PhysicalValue& out);
  bool parse_object(std::size_t depth, PhysicalValue& out);
  bool parse_literal(std::string_view word);
  bool parse_hex4(std::uint16_t& out);
  bool parse_escape(std::string& out);
  bool fail(std::string_view message, std::size_t offset) {
    error_ = JsonReadError{message, offset};
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t limit_;
  JsonReadError error_;
  // Scratch lists of the elements and entries of the open arrays and objects, one per nesting
  // depth: values are parsed in place there, and a container closing at depth d moves its own out
  // into a vector allocated once at its final size. Only the container open at depth d adds to
  // level d, so a value being parsed never moves while deeper levels grow.
  std::vector<std::vector<PhysicalValue>> item_levels_;
  std::vector<std::vector<PhysicalEntry>> entry_levels_;
};

std::expected<PhysicalValue, JsonReadError> read_json(std::string_view text, std::size_t nesting_limit);

}  // namespace marrowvine::value
