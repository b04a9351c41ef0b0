/*
 * Converts catalog definitions to and from their stored records, and writes and reads the table of
 * those records. Going out, records_of runs encode over the definitions and gives records that
 * put_table can write. Coming in, read_table rebuilds and order-checks the records, and decode
 * turns one record into a definition. Kinds 1 and 3 have their payload parsed as a property map,
 * while other kinds keep it as raw bytes that encode hands back unchanged. The functions share no
 * state, and the first failure ends a call.
 */
#include "persist/definitions.hpp"

#include <fmt/format.h>

#include "graph/definition/payload.hpp"

namespace marrowvine::persist::definitions {

namespace {
// These are fields of the record itself, so a payload key of the same name would store one fact in
// two places that could disagree. encode filters them out of a document, and encode_payload and
// decode_payload refuse them.
bool reserved_key(std::string_view k) { return k == "kind" || k == "name" || k == "flags"; }
}  // namespace

// read takes the fields in this same order, so the two must change together. With a two-byte name
// and a three-byte payload a record takes 9 bytes: 1 for the kind, 1 for the flags, 1 + 2 for the
// name and 1 + 3 for the payload.
void put(codec::Buffer& out, const DefinitionRecord& record) {
    codec::put_u8(out, record.kind);
    codec::put_u8(out, record.flags);
    codec::put_str(out, record.name);
    codec::put_bytes(out, codec::as_bytes(record.payload));
}

codec::Decoded<DefinitionRecord> read(codec::Reader& r) {
    DefinitionRecord rec;
    auto kind = r.u8();
    if (!kind) return std::unexpected(kind.error());
    auto flags = r.u8();
    if (!flags) return std::unexpected(flags.error());
    auto name = r.str();
    if (!name) return std::unexpected(name.error());
    // Taken before the length is read, so that the error below points at the length field and not
    // at the byte after it.
    std::size_t at = r.offset();
    auto n = r.uvar();
    if (!n) return std::unexpected(n.error());
    // Compared as 64 bits before the cast to size_t, so a huge length is refused and not narrowed.
    // With 10 bytes left, a length of 10 passes and 11 fails.
    if (*n > r.remaining())
        return std::unexpected(r.error_at(fmt::format("a definition payload of {} bytes runs past the end", *n), at));
    auto body = r.array(static_cast<std::size_t>(*n));
    if (!body) return std::unexpected(body.error());
    rec.kind = *kind;
    rec.flags = *flags;
    rec.name = std::string(*name);
    rec.payload.assign(reinterpret_cast<const char*>(body->data()), body->size());
    return rec;
}

// Writes the records as given, without checking their order. They must already be sorted by kind
// then name with no repeats, or read_table refuses the table.
void put_table(codec::Buffer& out, const std::vector<DefinitionRecord>& records) {
    codec::put_uvar(out, records.size());
    for (const auto& r : records) put(out, r);
}

codec::Decoded<std::vector<DefinitionRecord>> read_table(codec::Reader& r) {
    // count refuses a number of records that the bytes left could not hold at the minimum record
    // size, which keeps the reserve below in proportion to the input.
    auto n = r.count(format::kDefinitionMinBytes);
    if (!n) return std::unexpected(n.error());
    std::vector<DefinitionRecord> out;
    out.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        std::size_t at = r.offset();
        auto rec = read(r);
        if (!rec) return std::unexpected(rec.error());
        if (!out.empty()) {
            const auto& prev = out.back();
            // After (1, "b"), the record (2, "a") is accepted because its kind is higher, while
            // (1, "a") and a second (1, "b") are both refused.
            if (rec->kind < prev.kind || (rec->kind == prev.kind && !(prev.name < rec->name)))
                return std::unexpected(r.error_at("definitions out of order or repeated (kind, then name)", at));
        }
        out.push_back(std::move(*rec));
    }
    return out;
}

std::expected<std::string, std::string> encode_payload(const value::PropertyMap& map) {
    for (const auto& e : map)
        if (reserved_key(e.key.view()))
            return std::unexpected(fmt::format("the payload key '{}' is reserved", e.key.view()));
    codec::Buffer out;
    auto r = codec::put_properties(out, &map);
    if (!r) return std::unexpected(r.error());
    return out;
}

codec::Decoded<value::PropertyMap> decode_payload(std::string_view payload, std::size_t limit) {
    // The reader starts at base 0, so error positions count from the start of the payload and not
    // from the start of the data around it.
    codec::Reader r(payload);
    auto map = codec::read_properties(r, limit);
    if (!map) return std::unexpected(map.error());
    if (!r.at_end()) return std::unexpected(r.error("trailing bytes after the payload map"));
    for (const auto& e : *map)
        if (reserved_key(e.key.view()))
            return std::unexpected(
                codec::DecodeError::make(fmt::format("the payload key '{}' is reserved", e.key.view()), 0));
    return map;
}

namespace {
// A kind added here also needs its own branch in decode, which treats an interpreted kind other
// than 1 as a compression definition.
bool interpreted(std::uint8_t kind) { return kind == 1 || kind == 3; }
}  // namespace

std::expected<DefinitionRecord, std::string> encode(const graph::definition::Definition& d) {
    DefinitionRecord rec;
    rec.kind = static_cast<std::uint8_t>(d.kind);
    rec.flags = d.flags;
    rec.name = d.name;
    if (d.opaque) {
        rec.payload = *d.opaque;
        return rec;
    }
    // The record carries kind, name and flags itself; a payload that repeats them (the document
    // form of a saved query does) is written without them.
    value::PropertyMap fields;
    if (const value::PropertyMap* map = d.document.map_if())
        for (const auto& e : *map) {
            const std::string_view k = e.key.view();
            if (k != "kind" && k != "name" && k != "flags") fields.insert(e.key, e.value);
        }
    // A saved query's parameters are stored as the JSON text of their object.
    if (rec.kind == 1) fields = graph::definition::query_record_fields(fields);
    auto payload = encode_payload(fields);
    if (!payload)
        return std::unexpected(fmt::format("the {} '{}': {}", kind_display(rec.kind), d.name, payload.error()));
    rec.payload = std::move(*payload);
    return rec;
}

codec::Decoded<graph::definition::Definition> decode(const DefinitionRecord& record, std::size_t limit) {
    graph::definition::Definition d;
    d.kind = static_cast<graph::definition::DefinitionKind>(record.kind);
    d.name = record.name;
    d.flags = record.flags;
    // opaque is set here even when the payload is empty; critical_unknown relies on it to
    // recognise a definition that was not interpreted.
    if (!interpreted(record.kind)) {
        d.document = value::ElementProperty::property_map(value::PropertyMap());
        d.opaque = record.payload;
        return d;
    }
    auto map = decode_payload(record.payload, limit);
    if (!map) return std::unexpected(std::move(map.error()));
    // The payload must read as its kind's body; a saved query's parameters come back as their object
    // (records written before they were stored as JSON text hold the object itself).
    if (record.kind == 1) {
        auto fields = graph::definition::query_fields(*map);
        if (!fields)
            return std::unexpected(
                codec::DecodeError::make(fmt::format("invalid query payload: {}", fields.error().message()), 0));
        *map = std::move(*fields);
    } else if (auto body = graph::compression::CompressionDefinition::read_fields(*map); !body) {
        return std::unexpected(
            codec::DecodeError::make(fmt::format("invalid compression payload: {}", body.error().message()), 0));
    }
    // The map becomes the document, not the body parsed from it: for kind 3, read_fields serves
    // purely as a check.
    d.document = value::ElementProperty::property_map(std::move(*map));
    return d;
}

std::expected<std::vector<DefinitionRecord>, std::string> records_of(
    const std::vector<graph::definition::Definition>& definitions) {
    std::vector<DefinitionRecord> out;
    out.reserve(definitions.size());
    for (const auto& d : definitions) {
        auto rec = encode(d);
        if (!rec) return std::unexpected(std::move(rec.error()));
        out.push_back(std::move(*rec));
    }
    return out;
}

// Both conditions must hold. An uninterpreted definition without the critical flag is no obstacle,
// and neither is a critical one that decode parsed, since its opaque stays unset.
std::optional<std::string> critical_unknown(const std::vector<graph::definition::Definition>& definitions) {
    for (const auto& d : definitions)
        if ((d.flags & format::kDefinitionCritical) != 0 && d.opaque)
            return fmt::format(
                "it holds the critical definition '{}' of {}, which this version does not know (a writer that does not "
                "maintain it would corrupt it)",
                d.name, kind_display(static_cast<std::uint8_t>(d.kind)));
    return std::nullopt;
}

std::string kind_display(std::uint8_t kind) {
    switch (kind) {
        case 1: return "query";
        case 2: return "property_index";
        case 3: return "compression";
        default: return fmt::format("kind {}", kind);
    }
}

}  // namespace marrowvine::persist::definitions
