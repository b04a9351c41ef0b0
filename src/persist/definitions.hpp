// The stored form of one catalog definition and the sorted definition table.
// Records of kinds this build does not interpret travel as opaque bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "persist/codec.hpp"

namespace marrowvine::persist::definitions {

struct DefinitionRecord {
  std::string name;
  std::string payload;
  std::uint8_t kind = 0;
  std::uint8_t flags = 0;
  friend bool operator==(const DefinitionRecord&, const DefinitionRecord&) = default;
};

void put(codec::Buffer& out, const DefinitionRecord& record);
codec::Decoded<DefinitionRecord> read(codec::Reader& r);
// Count then records, strictly ordered by kind then name.
void put_table(codec::Buffer& out, const std::vector<DefinitionRecord>& records);
codec::Decoded<std::vector<DefinitionRecord>> read_table(codec::Reader& r);

// A property map as payload bytes (inline keys); the record's own fields may not
// appear as keys.
std::expected<std::string, std::string> encode_payload(const value::PropertyMap& map);
codec::Decoded<value::PropertyMap> decode_payload(std::string_view payload, std::size_t limit);

// "query", "property_index", "compression" or "kind {n}".
std::string kind_display(std::uint8_t kind);

}  // namespace marrowvine::persist::definitions
