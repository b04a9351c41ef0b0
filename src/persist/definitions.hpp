// The stored form of one catalog definition and the sorted definition table.
// Records of kinds this build does not interpret travel as opaque bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graph/definition/catalog.hpp"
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

// A catalog definition and its record. Saved queries and compression
// definitions travel as payload maps; every other kind as its opaque bytes.
std::expected<DefinitionRecord, std::string> encode(const graph::definition::Definition& definition);
codec::Decoded<graph::definition::Definition> decode(const DefinitionRecord& record, std::size_t limit);
// The records of the catalog's definitions in the order given, or the first refusal.
std::expected<std::vector<DefinitionRecord>, std::string> records_of(
    const std::vector<graph::definition::Definition>& definitions);
// The refusal text for the first critical definition this build does not interpret.
std::optional<std::string> critical_unknown(const std::vector<graph::definition::Definition>& definitions);

// "query", "property_index", "compression" or "kind {n}".
std::string kind_display(std::uint8_t kind);

}  // namespace marrowvine::persist::definitions
