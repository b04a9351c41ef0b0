#include "persist/store/core/intent.hpp"

#include <fmt/format.h>

#include "base/crc32c.hpp"
#include "persist/store/core/layout_names.hpp"
#include "persist/store/core/store_error.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::store {

namespace {

constexpr std::size_t kIntentNesting = 64;

PersistError intent_corrupt(std::string reason) { return PersistError::corrupt(kIntentFile, 0, std::move(reason)); }

// The last line of INTENT: the CRC-32C of every byte before it, so that a
// damaged file is refused rather than carried out as another operation.
// Files without it (older writers) are read as before.
constexpr std::string_view kChecksumTag = "crc32c ";
constexpr std::size_t kChecksumLine = kChecksumTag.size() + 8 + 1;

std::string checksum_line(std::string_view body) {
    return fmt::format("{}{:08x}\n", kChecksumTag, base::crc32c::value(body));
}

// The text without its checksum line; the Corrupt error when the line is there and does not match.
Result<std::string_view> checked_body(std::string_view text) {
    if (text.size() < kChecksumLine + 1) return text;
    const std::string_view line = text.substr(text.size() - kChecksumLine);
    if (!line.starts_with(kChecksumTag) || text[text.size() - kChecksumLine - 1] != '\n') return text;
    const std::string_view body = text.substr(0, text.size() - kChecksumLine);
    if (checksum_line(body) != line) return std::unexpected(intent_corrupt("the INTENT file fails its checksum"));
    return body;
}

void put_string(std::string& out, std::string_view text) { (void)value::physical::write_json_string(out, text); }

}  // namespace

std::string Intent::to_json() const {
    std::string out = "{\"op\":";
    put_string(out, op);
    out += ",\"files\":[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) out += ',';
        put_string(out, files[i]);
    }
    out += fmt::format("],\"started_at\":{}", started_at);
    for (const auto& [key, val] : params) {
        out += ',';
        put_string(out, key);
        out += ':';
        put_string(out, val);
    }
    out += '}';
    return out;
}

std::expected<void, Intent::WriteFailure> Intent::write_or_withdraw(const Intent& intent, const DirPath& store) {
    std::string text = intent.to_json() + "\n";
    text += checksum_line(text);
    auto w = write_atomic(store, kIntentFile, text);
    if (w) return {};
    // The atomic write may have failed after its rename (syncing the directory):
    // the new INTENT is then in place although the write reports failure.
    auto removed = store.dir().remove_file(store.join(kIntentFile).rel());
    bool withdrawn = false;
    if (!removed)
        withdrawn = removed.error().kind == dir::IoKind::NotFound;
    else
        withdrawn = sync_dir(store).has_value();
    return std::unexpected(WriteFailure{std::move(w.error()), withdrawn});
}

Result<void> Intent::write(const Intent& intent, const DirPath& store) {
    auto w = write_or_withdraw(intent, store);
    if (!w) return std::unexpected(std::move(w.error().error));
    return {};
}

Result<Intent> Intent::parse(std::string_view file_text) {
    if (!value::is_valid_utf8(file_text)) return std::unexpected(intent_corrupt("the INTENT file is not UTF-8"));
    auto body = checked_body(file_text);
    if (!body) return std::unexpected(std::move(body.error()));
    const std::string_view text = *body;
    value::JsonReader reader(text, kIntentNesting);
    reader.skip_ws();
    auto v = reader.value(0);
    if (!v) return std::unexpected(intent_corrupt(fmt::format("{} at byte {}", v.error().message, v.error().offset)));
    reader.skip_ws();
    if (!reader.at_end())
        return std::unexpected(
            intent_corrupt(fmt::format("unexpected text after the JSON value at byte {}", reader.position())));
    if (v->kind != value::PhysicalValue::Kind::Object) return std::unexpected(intent_corrupt("not a JSON object"));
    Intent intent;
    bool have_op = false;
    for (const auto& entry : v->object) {
        const std::string_view key = entry.key.view();
        const auto& val = entry.value;
        if (key == "op") {
            if (!have_op && val.kind == value::PhysicalValue::Kind::Str) {
                intent.op = std::string(val.str.view());
                have_op = true;
            }
            continue;
        }
        if (key == "files" && val.kind == value::PhysicalValue::Kind::Array) {
            for (const auto& item : val.array) {
                if (item.kind != value::PhysicalValue::Kind::Str)
                    return std::unexpected(intent_corrupt("a file that is not a string"));
                intent.files.emplace_back(item.str.view());
            }
        }
        if (key == "started_at" && val.kind == value::PhysicalValue::Kind::Int) intent.started_at = val.i;
        if (val.kind == value::PhysicalValue::Kind::Str) intent.params.emplace_back(std::string(key), val.str.view());
    }
    if (!have_op) return std::unexpected(intent_corrupt("no \"op\""));
    return intent;
}

Result<std::optional<Intent>> Intent::read(const DirPath& store) {
    const DirPath path = store.join(kIntentFile);
    // Not knowing whether an operation is pending is not knowing that none is:
    // a failed look is returned, so the store is never opened over a half-done change.
    auto kind = store.dir().entry_kind(path.rel());
    if (!kind) return std::unexpected(io_error("reading the INTENT file", kind.error()));
    if (!kind->has_value()) return std::optional<Intent>();
    auto bytes = store.dir().read(path.rel(), kIntentReadLimit);
    if (!bytes) {
        // Gone between the look and the read: no intent.
        if (bytes.error().kind == dir::IoKind::NotFound) return std::optional<Intent>();
        return std::unexpected(io_error("reading the INTENT file", bytes.error()));
    }
    auto intent = parse(*bytes);
    if (!intent) return std::unexpected(intent.error());
    return std::optional<Intent>(std::move(*intent));
}

Result<void> Intent::clear(const DirPath& store) {
    auto r = store.dir().remove_file(store.join(kIntentFile).rel());
    if (!r) {
        if (r.error().kind == dir::IoKind::NotFound) return {};
        return std::unexpected(io_error("removing the INTENT file", r.error()));
    }
    return sync_dir(store);
}

std::optional<std::string> Intent::param(const Intent& intent, std::string_view name) {
    for (const auto& [key, val] : intent.params)
        if (key == name) return val;
    return std::nullopt;
}

}  // namespace marrowvine::persist::store
