// The reading primitives of schema documents: the JSON pointer that names the
// place of a problem, the one refusal, and typed readers that take a JSON value
// of the expected kind or refuse it with a message ending in what was found.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/schema_error.hpp"
#include "value/element_property.hpp"
#include "value/physical.hpp"

namespace marrowvine::graph::schema::parse {

// Where a value sits in the document; the root is the empty pointer.
class Pointer {
 public:
    Pointer() = default;
    Pointer child(std::string_view segment) const;
    // "/" for the root; otherwise each segment after "/", with "~" as "~0" and "/" as "~1".
    std::string render() const;
    const std::vector<std::string>& segments() const noexcept { return segments_; }

 private:
    std::vector<std::string> segments_;
};

using Refusal = error::SchemaError;

Refusal invalid(const Pointer& at, std::string reason, std::string hint = {});

// "null", "a boolean", "a number", "a string", "an array" or "an object".
std::string_view found(const value::PhysicalValue& v);

// The object's entries in document order; a key met twice is refused at the object's pointer.
std::expected<const std::vector<value::PhysicalEntry>*, Refusal> object(const value::PhysicalValue& v, const Pointer& at,
                                                                       std::string_view what);
std::expected<std::string, Refusal> string(const value::PhysicalValue& v, const Pointer& at, std::string_view what);
// An integer, or a finite float with negative zero made zero.
std::expected<value::Number, Refusal> number(const value::PhysicalValue& v, const Pointer& at, std::string_view what);
std::expected<std::uint64_t, Refusal> count(const value::PhysicalValue& v, const Pointer& at, std::string_view what);
std::expected<bool, Refusal> boolean(const value::PhysicalValue& v, const Pointer& at, std::string_view what);

// A copy of the value as a property value ("const", "default", "enum", "examples").
value::ElementProperty json_value(const value::PhysicalValue& v);

// The fixed name of a type-bound keyword; "maxItems" for any name not listed.
std::string_view key_static(std::string_view key);

}  // namespace marrowvine::graph::schema::parse
