/*
 * Turns change sets, marks and checkpoints into journal bytes and back. A journal starts with a
 * checksummed header; each record after it is a frame head followed by a payload, with one
 * checksum for the head and one for the payload. A commit payload holds fixed fields, a codec byte
 * and a body of mutations, stored or compressed. frame_commit writes a whole commit record
 * straight into the output, while encode_commit builds the payload alone, for frame_record to
 * frame. On the way back decode_commit expands the body and decode_body reads the mutations in the
 * order put_mutation wrote them.
 */
#include "persist/journal/wal.hpp"

#include <cstring>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "persist/definitions.hpp"
#include "persist/format.hpp"

namespace marrowvine::persist::wal {

namespace {

using codec::Decoded;
using codec::DecodeError;
using codec::Reader;

using base::le::load_u32;
using base::le::load_u64;

// Evaluates `expr` once, then either returns its error from the enclosing function or binds the
// value to `var`. It expands to several statements, so it needs braces around it under an `if` or
// a `case`, and it fits only functions that return an expected with a matching error type.
#define MV_TRY(var, expr)                                             \
    auto var##_r = (expr);                                            \
    if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
    auto var = std::move(*var##_r)

// ---- body writing ----

std::expected<void, std::string> put_map(codec::Buffer& out, const value::PropertyMap& map) {
    return codec::put_properties(out, &map);
}

// Any kind other than Vertex is written as an edge, so a new element kind would need its own byte
// here and in read_kind.
void put_kind(codec::Buffer& out, graph::ElementRefKind k) {
    codec::put_u8(out, k == graph::ElementRefKind::Vertex ? kElementVertex : kElementEdge);
}

// A presence byte comes first: 0 for no image, 1 for an image that follows. The definition is
// encoded before the 1 is written, so a definition that fails to encode adds nothing to `out`.
// read_definition_image is the counterpart.
std::expected<void, std::string> put_definition_image(codec::Buffer& out,
                                                      const std::optional<graph::definition::Definition>& d) {
    if (!d) {
        codec::put_u8(out, 0);
        return {};
    }
    auto record = definitions::encode(*d);
    if (!record) return std::unexpected(std::move(record.error()));
    codec::put_u8(out, 1);
    definitions::put(out, *record);
    return {};
}

// The schema travels as its JSON text, which read_schema parses again; a schema that has no JSON
// form fails before anything is written.
std::expected<void, std::string> put_schema(codec::Buffer& out, const graph::schema::GraphSchema& schema) {
    auto text = schema.to_json();
    if (!text) return std::unexpected(text.error().to_string());
    codec::put_str(out, *text);
    return {};
}

// Writes one op byte and then the fields in a fixed order, without names or a total length.
// read_tagged_mutation and read_mutation_into must read the same fields in the same order, so a
// change here needs the same change there. On failure part of the mutation may already be in
// `out`; frame_commit cuts it off again, and encode_body throws its buffer away.
std::expected<void, std::string> put_mutation(codec::Buffer& out, const graph::Mutation& m) {
    namespace mu = graph::mutation;
    return std::visit(
        [&](const auto& op) -> std::expected<void, std::string> {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, mu::AddVertex>) {
                codec::put_u8(out, kOpAddVertex);
                codec::put_str(out, op.id);
                put_labels(out, op.labels);
                return put_map(out, op.properties);
            } else if constexpr (std::is_same_v<T, mu::DropVertex>) {
                codec::put_u8(out, kOpDropVertex);
                codec::put_str(out, op.id);
                put_labels(out, op.labels);
                return put_map(out, op.properties);
            } else if constexpr (std::is_same_v<T, mu::AddEdge>) {
                codec::put_u8(out, kOpAddEdge);
                codec::put_str(out, op.id);
                codec::put_opt_str(out, op.label);
                codec::put_str(out, op.out_id);
                codec::put_str(out, op.in_id);
                return put_map(out, op.properties);
            } else if constexpr (std::is_same_v<T, mu::DropEdge>) {
                // A drop carries the full state of the edge, not just its id, so the record holds
                // what was there before the change.
                codec::put_u8(out, kOpDropEdge);
                codec::put_str(out, op.id);
                codec::put_opt_str(out, op.before.label);
                codec::put_str(out, op.before.out_id);
                codec::put_str(out, op.before.in_id);
                return put_map(out, op.before.properties);
            } else if constexpr (std::is_same_v<T, mu::SetProperty>) {
                codec::put_u8(out, kOpSetProperty);
                put_kind(out, op.element.kind);
                codec::put_str(out, op.element.id);
                codec::put_str(out, op.key);
                // The byte kNoValue stands where the value's tag would be when the property did
                // not exist before. It must differ from every value tag, since the reader tells
                // the two cases apart by this one byte.
                if (op.before) {
                    if (auto r = codec::put_value(out, *op.before); !r) return r;
                } else {
                    codec::put_u8(out, kNoValue);
                }
                return codec::put_value(out, op.after);
            } else if constexpr (std::is_same_v<T, mu::RemoveProperty>) {
                codec::put_u8(out, kOpRemoveProperty);
                put_kind(out, op.element.kind);
                codec::put_str(out, op.element.id);
                codec::put_str(out, op.key);
                return codec::put_value(out, op.before);
            } else if constexpr (std::is_same_v<T, mu::AddLabel>) {
                codec::put_u8(out, kOpAddLabel);
                codec::put_str(out, op.id);
                codec::put_str(out, op.label);
                return {};
            } else if constexpr (std::is_same_v<T, mu::RemoveLabel>) {
                codec::put_u8(out, kOpRemoveLabel);
                codec::put_str(out, op.id);
                codec::put_str(out, op.label);
                return {};
            } else if constexpr (std::is_same_v<T, mu::SetEdgeLabel>) {
                codec::put_u8(out, kOpSetEdgeLabel);
                codec::put_str(out, op.id);
                codec::put_opt_str(out, op.before);
                codec::put_str(out, op.after);
                return {};
            } else if constexpr (std::is_same_v<T, mu::SetSchema>) {
                codec::put_u8(out, kOpSetSchema);
                if (auto r = put_schema(out, op.before); !r) return r;
                return put_schema(out, op.after);
            } else {
                // Makes a new kind of mutation a compile error here instead of letting it be
                // written as a definition change.
                static_assert(std::is_same_v<T, mu::SetDefinition>);
                const std::string kind = graph::definition::display(op.kind);
                // The reader refuses such a change as well, so it is stopped before it reaches a
                // journal that could not be replayed.
                if (!op.before && !op.after)
                    return std::unexpected(fmt::format(
                        "the change of the {} '{}' has neither a before nor an after image", kind, op.name));
                // Only the after image is tested: dropping a critical definition of an unknown
                // form can still be journaled, storing one cannot.
                if (op.after && op.after->opaque && (op.after->flags & format::kDefinitionCritical) != 0)
                    return std::unexpected(
                        fmt::format("it stores the critical definition '{}' of {}, which this version does not know "
                                    "and so cannot keep "
                                    "consistent",
                                    op.name, kind));
                codec::put_u8(out, kOpSetDefinition);
                codec::put_u8(out, static_cast<std::uint8_t>(op.kind));
                codec::put_str(out, op.name);
                if (auto r = put_definition_image(out, op.before); !r) return r;
                return put_definition_image(out, op.after);
            }
        },
        m.kind());
}

// ---- the new-vertex fast path ----
//
// Most commits add vertices whose properties are scalars. Their bytes are written here with one
// capacity check for the whole mutation instead of one per field; they are exactly the bytes of
// put_mutation (the format test compares the two). A value of any other kind answers false
// before anything is written, and the caller takes the general path.

constexpr std::size_t kFastUvarMax = 10;

// Writes seven bits per byte, lowest first, with the top bit set on each byte but the last: 300
// becomes 0xAC 0x02. A 64-bit value takes at most ten bytes, which is where kFastUvarMax comes
// from. There is no bounds check, so the caller must have counted that room beforehand.
char* fast_uvar(char* p, std::uint64_t v) {
    while (v >= 0x80) {
        *p++ = static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    *p++ = static_cast<char>(v);
    return p;
}

char* fast_str(char* p, std::string_view s) {
    p = fast_uvar(p, s.size());
    // An empty view may have a null data pointer, which memcpy must not be given even for a length
    // of 0.
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// The most bytes a scalar value takes, or none for a value the fast path leaves alone.
std::optional<std::size_t> fast_value_bound(const value::ElementProperty& v) {
    // Must stay in step with fast_value, whose default branch writes a string: a kind let through
    // here without a branch of its own there would be written as one.
    switch (v.kind()) {
        case value::PropertyKind::Null:
        case value::PropertyKind::Boolean: return 1;
        // Covers both forms of a number: an integer takes the tag and up to ten bytes, a float the
        // tag and eight.
        case value::PropertyKind::Number: return 1 + kFastUvarMax;
        case value::PropertyKind::String: return 1 + kFastUvarMax + v.str().view().size();
        default: return std::nullopt;
    }
}

char* fast_value(char* p, const value::ElementProperty& v) {
    switch (v.kind()) {
        case value::PropertyKind::Null: *p++ = static_cast<char>(format::kTagNull); return p;
        case value::PropertyKind::Boolean:
            *p++ = static_cast<char>(v.boolean_value() ? format::kTagTrue : format::kTagFalse);
            return p;
        case value::PropertyKind::Number:
            if (v.number().is_int()) {
                *p++ = static_cast<char>(format::kTagInteger);
                const auto i = v.number().as_int();
                // Zigzag keeps small negative numbers short by putting the sign in the lowest bit:
                // 0, -1, 1, -2 become 0, 1, 2, 3. For -3 the shifted value is -6, and the
                // exclusive or with all ones makes it 5.
                return fast_uvar(p, (static_cast<std::uint64_t>(i) << 1) ^ static_cast<std::uint64_t>(i >> 63));
            } else {
                *p++ = static_cast<char>(format::kTagFloat);
                // Copies the bit pattern and does no conversion, so a negative zero or a NaN keeps
                // its bits.
                std::uint64_t bits;
                const double f = v.number().as_float();
                std::memcpy(&bits, &f, 8);
                base::le::store_u64(p, bits);
                return p + 8;
            }
        // Strings are what is left, because fast_value_bound has already turned the other kinds
        // away.
        default: *p++ = static_cast<char>(format::kTagString); return fast_str(p, v.str().view());
    }
}

// Goes over the vertex twice: first to add up the most bytes it can take, then to write without
// further checks. Each length or count is allowed ten bytes, so each field written in the second
// pass needs its share in the first, or the writing runs past the buffer.
bool put_new_vertex_fast(codec::Buffer& out, const graph::mutation::AddVertex& op) {
    std::size_t bound = 1 + kFastUvarMax + op.id.size() + kFastUvarMax;
    for (const auto& l : op.labels) bound += kFastUvarMax + l.size();
    bound += kFastUvarMax;
    for (const auto& e : op.properties) {
        const auto b = fast_value_bound(e.value);
        // Nothing has been written yet, so the caller can hand the same mutation to put_mutation.
        if (!b) return false;
        bound += kFastUvarMax + e.key.view().size() + *b;
    }
    const std::size_t at = out.size();
    // The string grows to the upper bound, and the bytes before `at` are kept. The lambda's result
    // becomes the final size, so unused room is dropped: a vertex with the id "v1" and no labels
    // or properties is allowed 33 bytes and takes 6.
    out.resize_and_overwrite(at + bound, [&](char* data, std::size_t) {
        char* p = data + at;
        *p++ = static_cast<char>(kOpAddVertex);
        p = fast_str(p, op.id);
        p = fast_uvar(p, op.labels.size());
        for (const auto& l : op.labels) p = fast_str(p, l);
        p = fast_uvar(p, op.properties.size());
        for (const auto& e : op.properties) {
            p = fast_str(p, e.key.view());
            p = fast_value(p, e.value);
        }
        // Counted from the start of the string, not from `at`; otherwise the earlier records would
        // be cut off.
        return static_cast<std::size_t>(p - data);
    });
    return true;
}

// ---- body reading ----

Decoded<std::string> read_string(Reader& r) {
    MV_TRY(s, r.str());
    return std::string(s);
}

// Keeps an absent string apart from an empty one, which matters for edge labels and the principal.
Decoded<std::optional<std::string>> read_opt_string(Reader& r) {
    MV_TRY(s, r.opt_str());
    if (!s) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*s));
}

Decoded<std::unique_ptr<graph::schema::GraphSchema>> read_schema(Reader& r) {
    // Taken before the text is read, so that an error points at where the schema begins and not
    // past it.
    const std::uint64_t at = r.position();
    MV_TRY(text, r.str());
    auto schema = graph::schema::GraphSchema::from_json(text);
    if (!schema)
        return std::unexpected(DecodeError::make(fmt::format("invalid schema: {}", schema.error().message()), at));
    return std::make_unique<graph::schema::GraphSchema>(std::move(*schema));
}

Decoded<std::optional<graph::definition::Definition>> read_definition_image(Reader& r, std::uint8_t kind,
                                                                            std::string_view name,
                                                                            std::uint64_t depth) {
    const std::uint64_t presence_at = r.position();
    MV_TRY(presence, r.u8());
    if (presence == 0) return std::optional<graph::definition::Definition>();
    // Any other byte is refused rather than read as "present", since the bytes after it could then
    // be anything.
    if (presence != 1)
        return std::unexpected(
            DecodeError::make(fmt::format("invalid presence byte {} of a definition image", presence), presence_at));
    const std::uint64_t record_at = r.position();
    MV_TRY(record, definitions::read(r));
    // Kind and name are stored in the change and again in each image. They must agree, or the
    // change would put one definition in place under the name of another.
    if (record.kind != kind || record.name != name)
        return std::unexpected(
            DecodeError::make("a definition image of another kind or name than its change", record_at));
    auto d = definitions::decode(record, static_cast<std::size_t>(depth));
    if (!d)
        return std::unexpected(DecodeError::make(
            fmt::format("definition '{}': {} (payload byte {})", name, d.error().message, d.error().position),
            record_at));
    return std::optional<graph::definition::Definition>(std::move(*d));
}

Decoded<graph::ElementRef> read_element(Reader& r) {
    MV_TRY(kind, read_kind(r));
    MV_TRY(id, read_string(r));
    return graph::ElementRef{kind, std::move(id)};
}

// The op byte has already been read; `tag_at` is its position, kept for the errors that concern
// the mutation as a whole. Where an add and a drop share a layout they share a case, and the tag
// picks the type at the end.
Decoded<graph::Mutation> read_tagged_mutation(Reader& r, std::uint8_t tag, std::uint64_t tag_at, std::uint64_t depth) {
    namespace mu = graph::mutation;
    const auto limit = static_cast<std::size_t>(depth);
    switch (tag) {
        case kOpAddVertex:
        case kOpDropVertex: {
            MV_TRY(id, read_string(r));
            MV_TRY(labels, read_labels(r));
            MV_TRY(props, codec::read_properties(r, limit));
            if (tag == kOpAddVertex)
                return graph::Mutation(mu::AddVertex{std::move(id), std::move(labels), std::move(props)});
            return graph::Mutation(mu::DropVertex{std::move(id), std::move(labels), std::move(props)});
        }
        case kOpAddEdge:
        case kOpDropEdge: {
            MV_TRY(id, read_string(r));
            MV_TRY(label, read_opt_string(r));
            MV_TRY(out_id, read_string(r));
            MV_TRY(in_id, read_string(r));
            MV_TRY(props, codec::read_properties(r, limit));
            if (tag == kOpAddEdge)
                return graph::Mutation(mu::AddEdge{std::move(id), std::move(label), std::move(out_id), std::move(in_id),
                                                   std::move(props)});
            return graph::Mutation(mu::DropEdge{std::move(id), graph::EdgeState{std::move(label), std::move(out_id),
                                                                                std::move(in_id), std::move(props)}});
        }
        case kOpSetProperty: {
            MV_TRY(element, read_element(r));
            MV_TRY(key, read_string(r));
            // This byte is either kNoValue or the tag of the old value. It is consumed by now, so
            // the value is read with read_tagged_value, which takes the tag as an argument; the
            // new value below still has its own tag in front.
            MV_TRY(first, r.u8());
            std::optional<value::ElementProperty> before;
            if (first != kNoValue) {
                MV_TRY(v, codec::read_tagged_value(r, first, limit, 0, codec::TableKeys{}));
                before = std::move(v);
            }
            MV_TRY(after, codec::read_value(r, limit));
            return graph::Mutation(
                mu::SetProperty{std::move(element), std::move(key), std::move(before), std::move(after)});
        }
        case kOpRemoveProperty: {
            MV_TRY(element, read_element(r));
            MV_TRY(key, read_string(r));
            MV_TRY(before, codec::read_value(r, limit));
            return graph::Mutation(mu::RemoveProperty{std::move(element), std::move(key), std::move(before)});
        }
        case kOpAddLabel:
        case kOpRemoveLabel: {
            MV_TRY(id, read_string(r));
            MV_TRY(label, read_string(r));
            if (tag == kOpAddLabel) return graph::Mutation(mu::AddLabel{std::move(id), std::move(label)});
            return graph::Mutation(mu::RemoveLabel{std::move(id), std::move(label)});
        }
        case kOpSetEdgeLabel: {
            MV_TRY(id, read_string(r));
            MV_TRY(before, read_opt_string(r));
            MV_TRY(after, read_string(r));
            return graph::Mutation(mu::SetEdgeLabel{std::move(id), std::move(before), std::move(after)});
        }
        case kOpSetSchema: {
            MV_TRY(before, read_schema(r));
            MV_TRY(after, read_schema(r));
            return graph::Mutation(mu::SetSchema{std::move(*before), std::move(*after)});
        }
        case kOpSetDefinition: {
            MV_TRY(kind, r.u8());
            MV_TRY(name, read_string(r));
            // The images are checked against `name`, so it can be moved into the mutation only
            // after both are read.
            MV_TRY(before, read_definition_image(r, kind, name, depth));
            MV_TRY(after, read_definition_image(r, kind, name, depth));
            if (!before && !after)
                return std::unexpected(
                    DecodeError::make("a definition change without a before and an after image", tag_at));
            return graph::Mutation(mu::SetDefinition{static_cast<graph::definition::DefinitionKind>(kind),
                                                     std::move(name), std::move(before), std::move(after)});
        }
        // A mutation has no length of its own, so an unknown one cannot be stepped over and the
        // whole record fails.
        default: return std::unexpected(DecodeError::make(fmt::format("unknown mutation op {}", tag), tag_at));
    }
}

// Reads one mutation onto the end of `out`. A new vertex, the bulk of most journals, is decoded
// straight into its place in the list; the other kinds are built and then moved there.
std::optional<DecodeError> read_mutation_into(Reader& r, std::uint64_t depth, std::vector<graph::Mutation>& out) {
    // An empty result means success here. A vertex that fails halfway stays in `out` incomplete,
    // so the caller must drop the list on an error, as decode_body does.
    const std::uint64_t tag_at = r.position();
    auto tag = r.u8();
    if (!tag) return std::move(tag.error());
    if (*tag != kOpAddVertex) {
        auto m = read_tagged_mutation(r, *tag, tag_at, depth);
        if (!m) return std::move(m.error());
        out.push_back(std::move(*m));
        return std::nullopt;
    }
    auto id = r.str();
    if (!id) return std::move(id.error());
    auto n = r.count(1);
    if (!n) return std::move(n.error());
    // The reference points into the list, so nothing may be added to `out` until this vertex is
    // filled in.
    auto& a = std::get<graph::mutation::AddVertex>(out.emplace_back(graph::mutation::AddVertex{}).kind_mut());
    a.id.assign(id->data(), id->size());
    a.labels.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto l = r.str();
        if (!l) return std::move(l.error());
        a.labels.emplace_back(*l);
    }
    return codec::read_properties_into(r, static_cast<std::size_t>(depth), codec::TableKeys{}, a.properties);
}

}  // namespace

// ---- header ----

std::string WalHeader::encode() const {
    // Lays out the magic (8 bytes), version (4), graph id (16), first commit (8), creation time
    // (8) and 16 zero bytes, 60 in all, followed by the checksum over those 60. decode reads the
    // fields at fixed offsets, so none of them can move or change size on its own.
    std::string out;
    out.reserve(kHeaderBytes);
    out.append(kMagic, 8);
    codec::put_u32(out, kVersion);
    // The graph id is written with its highest byte first, unlike the numbers around it, which are
    // little-endian; decode loads its two halves accordingly.
    codec::put_u128_be(out,
                       value::Uuid{static_cast<std::uint64_t>(graph_id >> 64), static_cast<std::uint64_t>(graph_id)});
    codec::put_u64(out, first_commit);
    codec::put_i64(out, created_at);
    // Room that decode does not look at, though the checksum covers it.
    out.append(16, '\0');
    codec::put_u32(out, codec::crc(std::string_view(out)));
    return out;
}

Decoded<WalHeader> WalHeader::decode(std::span<const std::uint8_t> b) {
    if (b.size() != kHeaderBytes) return std::unexpected(DecodeError::make("journal header truncated", 0));
    // Magic comes before the checksum, so a file of another kind is reported as such and not as a
    // damaged journal.
    if (std::memcmp(b.data(), kMagic, 8) != 0)
        return std::unexpected(DecodeError::make("not a journal (bad magic)", 0));
    if (codec::crc(b.subspan(0, kHeaderCrcAt)) != load_u32(b.data() + kHeaderCrcAt))
        return std::unexpected(DecodeError::make("journal header checksum mismatch", kHeaderCrcAt));
    // The version is judged once the checksum holds, so a flipped bit in it shows up as damage and
    // not as a newer format. For a later version to be recognised, its header has to keep this
    // size, magic and checksum place.
    const std::uint32_t version = load_u32(b.data() + 8);
    if (version > kVersion) return std::unexpected(DecodeError::newer_version("journal", version, kVersion));
    if (version == 0) return std::unexpected(DecodeError::make(fmt::format("journal format version {}", version), 8));
    WalHeader h;
    // The high half is widened before the shift; shifting a 64-bit value by 64 is undefined.
    h.graph_id = (Uint128{base::be::load_u64(b.data() + 12)} << 64) | base::be::load_u64(b.data() + 20);
    h.first_commit = load_u64(b.data() + 28);
    h.created_at = static_cast<std::int64_t>(load_u64(b.data() + 36));
    return h;
}

// ---- frame ----

std::expected<void, PersistError> frame_record(std::string& out, std::uint8_t record_type, std::uint64_t commit_seq,
                                               std::string_view payload) {
    // The frame stores the length in 32 bits. The test comes before `out` is touched, so a refused
    // record leaves it as it was.
    if (payload.size() > kMaxPayloadBytes)
        return std::unexpected(
            PersistError::encode(fmt::format("journal record of commit {}", commit_seq), "larger than 4 GiB"));
    const std::size_t start = out.size();
    // This may move the buffer, so `payload` must not be a view into `out`.
    out.reserve(start + kFrameHeadBytes + payload.size());
    // Holds the place of the head, which is filled in behind existing records at `start`; `out`
    // may already contain some.
    out.append(kFrameHeadBytes, '\0');
    const FrameHead frame{static_cast<std::uint32_t>(payload.size()), commit_seq, record_type, codec::crc(payload)};
    encode_frame_header(reinterpret_cast<std::uint8_t*>(out.data() + start), frame);
    out.append(payload);
    return {};
}

// Needs kFrameHeadBytes of writable room at `head`.
void encode_frame_header(std::uint8_t* head, const FrameHead& frame) {
    std::memcpy(head + kFrameSyncAt, kSyncWord, 4);
    base::le::store_u32(head + kFrameLengthAt, frame.length);
    base::le::store_u64(head + kFrameCommitAt, frame.commit_seq);
    head[kFrameTypeAt] = frame.record_type;
    // Covers the bytes before it, so the sync word, length, commit and type must be in place by
    // now. The payload checksum is written afterwards and is not covered: damage to it shows as a
    // payload that does not match.
    base::le::store_u32(head + kFrameHeadCrcAt, codec::crc(std::span<const std::uint8_t>(head, kFrameHeadCrcAt)));
    base::le::store_u32(head + kFramePayloadCrcAt, frame.payload_crc);
}

std::expected<FrameHead, FrameFailure> decode_frame_header(std::span<const std::uint8_t> head) {
    // A head that is too short is reported as a missing sync word too, so a caller that wants to
    // tell the two apart has to compare the size itself.
    if (head.size() < kFrameHeadBytes || std::memcmp(head.data() + kFrameSyncAt, kSyncWord, 4) != 0)
        return std::unexpected(FrameFailure::NoSyncWord);
    // The length is handed out only after this test; a damaged one would send a reader to the
    // wrong place for the next record. Whether the payload is there and matches `payload_crc` is
    // left to the caller.
    if (codec::crc(head.subspan(0, kFrameHeadCrcAt)) != load_u32(head.data() + kFrameHeadCrcAt))
        return std::unexpected(FrameFailure::HeadChecksum);
    FrameHead f;
    f.length = load_u32(head.data() + kFrameLengthAt);
    f.commit_seq = load_u64(head.data() + kFrameCommitAt);
    f.record_type = head[kFrameTypeAt];
    f.payload_crc = load_u32(head.data() + kFramePayloadCrcAt);
    return f;
}

// ---- labels, kinds ----

void put_labels(codec::Buffer& out, const std::vector<std::string>& labels) {
    // The count goes first and the labels keep their order, so encoding the same vertex twice
    // gives the same bytes.
    codec::put_uvar(out, labels.size());
    for (const auto& l : labels) codec::put_str(out, l);
}

Decoded<std::vector<std::string>> read_labels(Reader& r) {
    MV_TRY(n, r.count(1));
    std::vector<std::string> labels;
    labels.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        MV_TRY(l, read_string(r));
        labels.push_back(std::move(l));
    }
    return labels;
}

Decoded<graph::ElementRefKind> read_kind(Reader& r) {
    const std::uint64_t at = r.position();
    MV_TRY(k, r.u8());
    if (k == kElementVertex) return graph::ElementRefKind::Vertex;
    if (k == kElementEdge) return graph::ElementRefKind::Edge;
    return std::unexpected(DecodeError::make(fmt::format("unknown element kind {}", k), at));
}

// ---- commit ----

std::expected<std::string, std::string> encode_body(const graph::ChangeSet& cs) {
    // Produces the same body bytes as frame_commit, but through put_mutation alone and in a buffer
    // of its own. A change to the order of principal, attributes, count and mutations has to be
    // made in both places and in decode_body.
    codec::Buffer body;
    codec::put_opt_str(body, cs.metadata.principal);
    if (auto r = codec::put_properties(body, &cs.metadata.attributes); !r) return std::unexpected(std::move(r.error()));
    codec::put_uvar(body, cs.mutations.size());
    for (const auto& m : cs.mutations)
        if (auto r = put_mutation(body, m); !r) return std::unexpected(std::move(r.error()));
    return body;
}

std::expected<void, PersistError> frame_commit(std::string& out, const graph::ChangeSet& cs, bool compress) {
    // Offsets are kept instead of pointers, because each append below may move the buffer.
    const std::size_t start = out.size();
    out.append(kFrameHeadBytes, '\0');
    codec::put_u64(out, cs.commit_seq);
    codec::put_i64(out, cs.committed_at);
    codec::put_u64(out, cs.node_sequence);
    codec::put_u64(out, cs.edge_sequence);
    // Written as "stored" for now and patched below if the body compresses. With the four numbers
    // before it, the body starts 33 bytes into the payload.
    codec::put_u8(out, format::kCodecStored);
    const std::size_t body_at = out.size();
    // Cuts `out` back to where this record began, so a refused commit leaves no partial bytes
    // behind the records already there.
    auto refuse = [&](PersistError e) {
        out.resize(start);
        return std::unexpected(std::move(e));
    };
    // The body goes straight into the record; only a body that compresses moves.
    codec::put_opt_str(out, cs.metadata.principal);
    if (auto r = codec::put_properties(out, &cs.metadata.attributes); !r)
        return refuse(
            PersistError::encode(fmt::format("the change set of commit {}", cs.commit_seq), std::move(r.error())));
    codec::put_uvar(out, cs.mutations.size());
    for (const auto& m : cs.mutations) {
        // When the fast path declines, it has added nothing, and the same mutation falls through
        // to put_mutation.
        if (const auto* a = m.as<graph::mutation::AddVertex>(); a && put_new_vertex_fast(out, *a)) continue;
        if (auto r = put_mutation(out, m); !r)
            return refuse(
                PersistError::encode(fmt::format("the change set of commit {}", cs.commit_seq), std::move(r.error())));
    }
    const std::size_t body_size = out.size() - body_at;
    // The limit applies to the body before compression, so whether a commit is accepted does not
    // depend on how well it compresses.
    if (body_size > kMaxBodyBytes)
        return refuse(PersistError::commit_too_large(cs.commit_seq, body_size, kMaxBodyBytes));
    if (compress && body_size >= format::kCompressMinBlock) {
        codec::Compressed c = codec::compress(codec::as_bytes(std::string_view(out).substr(body_at)), true);
        // A body that stays stored is already in its place, and the record is left as it is.
        if (c.codec != format::kCodecStored) {
            out.resize(body_at);
            // The codec byte sits right before the body. Behind it now come the uncompressed size,
            // which decode_commit needs to expand the body, and the compressed bytes: a body of
            // 1000 bytes that shrinks to 400 gives a payload of 33 + 4 + 400 = 437.
            out[body_at - 1] = static_cast<char>(c.codec);
            codec::put_u32(out, static_cast<std::uint32_t>(body_size));
            out.append(c.bytes);
        }
    }
    const std::size_t length = out.size() - start - kFrameHeadBytes;
    if (length > kMaxPayloadBytes)
        return refuse(
            PersistError::encode(fmt::format("journal record of commit {}", cs.commit_seq), "larger than 4 GiB"));
    // The head comes last, because its length and payload checksum depend on the final bytes. The
    // pointer is taken now, after the last append.
    encode_frame_header(reinterpret_cast<std::uint8_t*>(out.data() + start),
                        FrameHead{static_cast<std::uint32_t>(length), cs.commit_seq, kRecordCommit,
                                  codec::crc(std::string_view(out).substr(start + kFrameHeadBytes))});
    return {};
}

std::expected<std::string, PersistError> encode_commit(const graph::ChangeSet& cs, bool compress) {
    auto body = encode_body(cs);
    if (!body)
        return std::unexpected(
            PersistError::encode(fmt::format("the change set of commit {}", cs.commit_seq), std::move(body.error())));
    if (body->size() > kMaxBodyBytes)
        return std::unexpected(PersistError::commit_too_large(cs.commit_seq, body->size(), kMaxBodyBytes));
    std::string payload;
    // An estimate that covers the 37 bytes of fixed fields and a body that halves; a larger one
    // makes the string grow.
    payload.reserve(body->size() / 2 + 40);
    codec::put_u64(payload, cs.commit_seq);
    codec::put_i64(payload, cs.committed_at);
    codec::put_u64(payload, cs.node_sequence);
    codec::put_u64(payload, cs.edge_sequence);
    codec::Compressed c = codec::compress(codec::as_bytes(*body), compress);
    codec::put_u8(payload, c.codec);
    // The codec that compress() returns decides the layout, not the `compress` flag: a stored body
    // has no size field in front.
    if (c.codec == format::kCodecStored) {
        payload.append(*body);
    } else {
        codec::put_u32(payload, static_cast<std::uint32_t>(body->size()));
        payload.append(c.bytes);
    }
    return payload;
}

Decoded<graph::ChangeSet> decode_commit(std::span<const std::uint8_t> payload, std::uint64_t depth) {
    return decode_commit(payload, depth, {});
}

// `list` lends its capacity only; decode_body clears what it holds.
Decoded<graph::ChangeSet> decode_commit(std::span<const std::uint8_t> payload, std::uint64_t depth,
                                        std::vector<graph::Mutation> list) {
    Reader r(payload);
    MV_TRY(seq, r.u64());
    MV_TRY(at, r.i64());
    MV_TRY(nodes, r.u64());
    MV_TRY(edges, r.u64());
    MV_TRY(codec_byte, r.u8());
    std::span<const std::uint8_t> body = payload.subspan(r.offset());
    // Declared outside the branch because `body` points into it until decode_body is done.
    codec::Expanded expanded;
    if (codec_byte != format::kCodecStored) {
        MV_TRY(declared, r.u32());
        auto e = codec::decompress(codec_byte, payload.subspan(r.offset()), declared);
        if (!e) return std::unexpected(DecodeError::make(std::move(e.error()), kCommitCodecAt));
        expanded = std::move(*e);
        body = expanded.data();
    }
    auto cs = decode_body(body, seq, at, nodes, edges, depth, std::move(list));
    // The inner position counts in the expanded body, which need not match any offset in the
    // payload. It therefore goes into the message, and the error itself points at the start of the
    // body.
    if (!cs)
        return std::unexpected(DecodeError::make(
            fmt::format("{} (body byte {})", cs.error().message, cs.error().position), kCommitBodyAt));
    return cs;
}

Decoded<graph::ChangeSet> decode_body(std::span<const std::uint8_t> body, std::uint64_t commit_seq,
                                      std::int64_t committed_at, std::uint64_t node_sequence,
                                      std::uint64_t edge_sequence, std::uint64_t depth,
                                      std::vector<graph::Mutation> list) {
    Reader r(body);
    graph::ChangeSet cs;
    // clear() keeps the allocation, so a recycled list can take the next commit without a new one.
    list.clear();
    cs.mutations = std::move(list);
    cs.commit_seq = commit_seq;
    cs.committed_at = committed_at;
    cs.node_sequence = node_sequence;
    cs.edge_sequence = edge_sequence;
    MV_TRY(principal, read_opt_string(r));
    cs.metadata.principal = std::move(principal);
    MV_TRY(attributes, codec::read_properties(r, static_cast<std::size_t>(depth)));
    cs.metadata.attributes = std::move(attributes);
    MV_TRY(n, r.count(2));
    cs.mutations.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i)
        if (auto e = read_mutation_into(r, depth, cs.mutations)) return std::unexpected(std::move(*e));
    // Bytes left over mean that the count and the mutations disagree, so the commit is refused
    // even though each mutation was read.
    if (!r.at_end()) return std::unexpected(r.error("trailing bytes after the last mutation"));
    return cs;
}

// ---- mark, checkpoint ----

std::string encode_mark(const graph::Mark& mark) {
    std::string out;
    // Two numbers of 8 bytes and 4 for the length of the name; a guess at the size, not a limit.
    out.reserve(mark.name.size() + 20);
    codec::put_u64(out, mark.commit_seq);
    codec::put_i64(out, mark.time);
    codec::put_str(out, mark.name);
    return out;
}

Decoded<graph::Mark> decode_mark(std::span<const std::uint8_t> payload) {
    Reader r(payload);
    MV_TRY(seq, r.u64());
    MV_TRY(time, r.i64());
    MV_TRY(name, read_string(r));
    if (!r.at_end()) return std::unexpected(r.error("trailing bytes after the mark"));
    // The payload has the name last, while the struct takes it first.
    return graph::Mark{std::move(name), seq, time};
}

// Two 8-byte numbers and nothing else, so the payload has the same size for every checkpoint.
std::string encode_checkpoint(std::uint64_t commit_seq, std::int64_t time) {
    std::string out;
    out.reserve(kCheckpointPayloadBytes);
    codec::put_u64(out, commit_seq);
    codec::put_i64(out, time);
    return out;
}

#undef MV_TRY

}  // namespace marrowvine::persist::wal
