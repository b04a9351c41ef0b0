// PhysicalValue (the plain JSON value), PhysicalError, LiftError, lower / lift_untyped, the compact
// writer (write_json, write_float, write_json_string), to_json_text, to_display_text, the general
// JSON writer (compact and indented) and the tagged form of change sets.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/element_property.hpp"

namespace marrowvine::value {

// A text that is either borrowed from the value it was made from or owned.
class PhysText {
 public:
  PhysText() = default;
  static PhysText borrowed(std::string_view v) {
    PhysText t;
    t.view_ = v;
    return t;
  }
  static PhysText owned(std::string s) {
    PhysText t;
    t.owned_ = std::move(s);
    t.is_owned_ = true;
    return t;
  }
  std::string_view view() const noexcept { return is_owned_ ? std::string_view(owned_) : view_; }
  bool is_owned() const noexcept { return is_owned_; }

 private:
  std::string_view view_;
  std::string owned_;
  bool is_owned_ = false;
};

struct PhysicalValue;
struct PhysicalEntry;

struct PhysicalValue {
  enum class Kind : std::uint8_t { Null = 0, Bool = 1, Int = 2, Float = 3, Str = 4, Array = 5, Object = 6 };
  Kind kind = Kind::Null;
  // The scalar of Bool, Int or Float, as `kind` says.
  union {
    bool b;
    std::int64_t i = 0;
    double f;
  };
  PhysText str;
  std::vector<PhysicalValue> array;
  std::vector<PhysicalEntry> object;

  static PhysicalValue null() { return {}; }
  static PhysicalValue boolean(bool v) { PhysicalValue p; p.kind = Kind::Bool; p.b = v; return p; }
  static PhysicalValue integer(std::int64_t v) { PhysicalValue p; p.kind = Kind::Int; p.i = v; return p; }
  static PhysicalValue floating(double v) { PhysicalValue p; p.kind = Kind::Float; p.f = v; return p; }
  static PhysicalValue string(PhysText t) { PhysicalValue p; p.kind = Kind::Str; p.str = std::move(t); return p; }
  static PhysicalValue make_array(std::vector<PhysicalValue> items);
  static PhysicalValue make_object(std::vector<PhysicalEntry> entries);

  PhysicalValue clone() const { return *this; }
  friend bool operator==(const PhysicalValue& a, const PhysicalValue& b);
};

struct PhysicalEntry {
  PhysText key;
  PhysicalValue value;
};

struct PhysicalError {
  enum class Kind : std::uint8_t { NonFiniteFloat = 0, UnsignedTooLarge = 1, WriteFailed = 2 };
  Kind kind = Kind::WriteFailed;
  double value = 0.0;          // NonFiniteFloat
  std::uint64_t unsigned_value = 0;  // UnsignedTooLarge
  std::string to_string() const;
};

struct LiftError {
  enum class Kind : std::uint8_t { Refused, Mismatch };
  Kind kind = Kind::Refused;
  std::string declared;  // the declared type's name, null left out
  std::string detail;    // Refused: the coercion's reason; Mismatch: the produced value's type name
};

// The schema node a lifted value is adjusted to (implemented by the graph schema's
// property node: its declared type name, its coercion and its conformance check).
class DeclaredType {
 public:
  virtual ~DeclaredType() = default;
  virtual std::string non_null_type_name() const = 0;
  // The converted value, or the value unchanged with the coercion's reason.
  virtual std::expected<ElementProperty, std::pair<ElementProperty, std::string_view>> coerce(ElementProperty v) const = 0;
  virtual bool conforms_to(const ElementProperty& v) const = 0;
};

// A document of the general JSON reader. Numbers keep the form they were read in: a non-negative
// integer (`unsigned_value`), a negative integer (`signed_value`) or a float (`float_value`).
// An object's entries are ordered by the bytes of their keys, each key once.
struct ParsedJson {
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  enum class NumberForm : std::uint8_t { PosInt, NegInt, Float };
  Kind kind = Kind::Null;
  bool boolean = false;
  NumberForm number_form = NumberForm::PosInt;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
  std::string text;
  std::vector<ParsedJson> array;
  std::vector<std::pair<std::string, ParsedJson>> object;
};

namespace physical {

// Converts a general JSON document, borrowing its texts; a non-negative integer above the int64
// range is refused with UnsignedTooLarge.
std::expected<PhysicalValue, PhysicalError> from_parsed_json(const ParsedJson& document);

PhysicalValue lower(const ElementProperty& value);
// Null stays null; otherwise coerced towards the declared type and checked.
std::expected<ElementProperty, LiftError> lift_declared(ElementProperty value, const DeclaredType& node);
ElementProperty lift_untyped(PhysicalValue value);

std::expected<void, PhysicalError> write_json(const PhysicalValue& value, std::string& out);
std::expected<void, PhysicalError> write_float(std::string& out, double v);
std::expected<void, PhysicalError> write_json_string(std::string& out, std::string_view text);
std::expected<std::string, PhysicalError> to_json_text(const ElementProperty& value);
SmallString to_display_text(const ElementProperty& value);

// The general JSON writer's refusal of a non-finite float.
struct WriterError {
  std::string message = "non-finite float cannot be represented in JSON";
};

// The general JSON writer: compact, or indented by `indent` per level.
std::expected<void, WriterError> serialize(const PhysicalValue& value, std::string& out);
std::expected<void, WriterError> serialize_pretty(const PhysicalValue& value, std::string& out,
                                                  std::string_view indent = "  ");
// The tagged form of change sets (UUIDs, maps with an "@type" key and non-finite floats wrapped).
std::expected<void, WriterError> serialize_tagged(const ElementProperty& value, std::string& out);
std::expected<void, WriterError> serialize_tagged_entries(const PropertyMap& map, std::string& out);

}  // namespace physical
}  // namespace marrowvine::value
