// JsonReader / read_json: strict RFC 8259 reader into PhysicalValue with a nesting limit and
// refusals reported as "{message} at byte {offset}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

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
  std::expected<PhysicalValue, JsonReadError> number();
  std::expected<PhysicalValue, JsonReadError> array(std::size_t depth);
  std::expected<PhysicalValue, JsonReadError> object(std::size_t depth);
  JsonReadError fail(std::string_view message, std::size_t offset) const { return JsonReadError{message, offset}; }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t limit_;
};

std::expected<PhysicalValue, JsonReadError> read_json(std::string_view text, std::size_t nesting_limit);

}  // namespace marrowvine::value
