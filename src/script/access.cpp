/*
 * Decides what a script may reach: which authorizer judges it, which options are preset, and how
 * deeply its values may nest. The settings travel in an evaluation's tag as an EngineAccess;
 * of_context and value_depth_of read them back from there, and restrictions() hands them on to a
 * traversal. File access goes through authorize_file, which either returns the path to open or a
 * script error holding the formatted refusal. FileImports is one such user: it fixes the file
 * name, has it approved, then loads the module from the approved path.
 */
#include "script/access.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "value/utf8_check.hpp"
#include "error/diagnostic.hpp"
#include "error/traverser_error.hpp"

namespace marrowvine::script {

// The function-local static is built once, even when several threads call first, and callers then
// share that one instance.
std::shared_ptr<const Authorizer> AllowAll::shared() {
    static const auto instance = std::make_shared<const AllowAll>();
    return instance;
}

// A null authorizer is replaced by AllowAll, so the field is set either way. Options go in by
// insert_or_assign, so a repeated name keeps its last value: a=1 followed by a=2 leaves a=2.
ScriptAccess ScriptAccess::new_(std::shared_ptr<const Authorizer> authorizer,
                                std::vector<std::pair<std::string, value::ElementProperty>> options) {
    auto map = std::make_shared<traversal::OptionMap>();
    for (auto& [name, v] : options) map->insert_or_assign(std::move(name), std::move(v));
    ScriptAccess a;
    a.authorizer = authorizer ? std::move(authorizer) : AllowAll::shared();
    a.preset_options = std::move(map);
    return a;
}

ScriptAccess ScriptAccess::default_() {
    ScriptAccess a;
    a.authorizer = AllowAll::shared();
    a.preset_options = std::make_shared<const traversal::OptionMap>();
    return a;
}

// Despite the name, a fresh ScriptAccess is allocated on each call; only the AllowAll instance
// inside is common. Pointer equality therefore does not show that two defaults are the same.
std::shared_ptr<const ScriptAccess> ScriptAccess::shared_default() {
    return std::make_shared<const ScriptAccess>(default_());
}

namespace {

// The EngineAccess of a tag: directly, or in a cell nobody is writing.
const EngineAccess* engine_access_of(const lang::ScriptValue& tag) {
    if (tag.is_shared()) {
        const lang::CellObj* c = tag.cell();
        if (c->borrow < 0) return nullptr;
        return c->value.try_cast<EngineAccess>();
    }
    return tag.try_cast<EngineAccess>();
}

}  // namespace

std::shared_ptr<const ScriptAccess> ScriptAccess::of_context(const lang::ScriptValue& tag) {
    if (const EngineAccess* e = engine_access_of(tag); e && e->access) return e->access;
    return shared_default();
}

traversal::Restrictions ScriptAccess::restrictions() const {
    traversal::Restrictions r;
    r.authorizer = authorizer;
    r.options_in_force = preset_options;
    r.waiver = false;
    return r;
}

namespace access {

// A stored depth of 0 means "not set" and yields kDefaultValueDepth, as does a tag without access
// settings; it does not mean that no nesting is allowed.
uint64_t value_depth_of(const lang::ScriptValue& tag) {
    const EngineAccess* e = engine_access_of(tag);
    if (!e || !e->access || e->access->max_value_depth == 0) return kDefaultValueDepth;
    return e->access->max_value_depth;
}

std::expected<std::string, lang::ScriptEvalError> authorize_file(const Authorizer* authorizer,
                                                                 std::string_view operation,
                                                                 error::ActionKind action, std::string_view path) {
    auto refuse = [&](std::string reason) {
        traversal::StepAccess request{action, error::ResourceKind::File, std::nullopt, std::string(path)};
        error::TraverserError e(error::TraverserError::PermissionDenied{
            std::string(operation), std::make_unique<error::AccessRequestBuf>(request.to_buf()), std::move(reason)});
        return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(e))));
    };
    // A path that is not text cannot be shown to the authorizer or opened faithfully.
    if (!value::is_valid_utf8(path))
        return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(fmt::format(
            "Error: {}: the file path is not valid UTF-8 text, so it is refused", operation))));
    if (authorizer) {
        traversal::StepAccess request{action, error::ResourceKind::File, std::nullopt, std::string(path)};
        // An engaged optional is the refusal and carries its reason; an empty one lets the path
        // through.
        if (auto reason = authorizer->authorize(request)) return refuse(std::move(*reason));
        // Resolving is an extra ability that an authorizer may have. When it does, its resolved
        // path replaces the requested one in the result, so callers must open what is returned and
        // not what they passed in. A refusal here still names the requested path.
        if (const auto* resolver = dynamic_cast<const FileResolver*>(authorizer)) {
            FileResolver::Mode mode = action == error::ActionKind::Execute ? FileResolver::Mode::Execute
                                      : action == error::ActionKind::Read  ? FileResolver::Mode::Read
                                                                           : FileResolver::Mode::Write;
            auto resolved = resolver->resolve_file(path, mode);
            if (!resolved) return refuse(std::move(resolved.error()));
            if (!value::is_valid_utf8(*resolved))
                return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(fmt::format(
                    "Error: {}: the resolved file path is not valid UTF-8 text, so it is refused", operation))));
            return std::move(*resolved);
        }
    }
    return std::string(path);
}

}  // namespace access

namespace {

// The import path with the script file extension in place of any it has.
std::string with_script_extension(std::string_view path) {
    std::string file(path);
    size_t slash = file.find_last_of('/');
    size_t dot = file.find_last_of('.');
    // Only a dot inside the last path component starts an extension, and not one that begins it.
    // "lib/a.txt" loses ".txt"; "v1.2/a" and "lib/.rc" lose nothing. Without a slash, npos + 1
    // wraps to 0, so the last test also spares the leading dot of ".rc".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot != slash + 1) file.erase(dot);
    file += kScriptExtension;
    return file;
}

}  // namespace

std::expected<std::shared_ptr<const lang::ScriptModule>, lang::ScriptEvalError> FileImports::resolve(
    lang::ScriptEngine& engine, std::optional<std::string_view>, std::string_view path, lang::ScriptPosition pos) {
    // The extension is settled before approval, so the authorizer judges the very file name that
    // would be loaded.
    std::string requested = with_script_extension(path);
    auto approved = access::authorize_file(authorizer_.get(), "import", error::ActionKind::Execute, requested);
    if (!approved) {
        lang::ScriptEvalError e = std::move(approved.error());
        // authorize_file knows no script position, so the import's own is added here.
        e.set_position(pos);
        return std::unexpected(std::move(e));
    }
    // Exactly the path the authorizer approved is opened, byte for byte.
    return engine.load_file_module(*approved, pos);
}

}  // namespace marrowvine::script
