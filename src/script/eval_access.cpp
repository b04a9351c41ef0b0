#include "script/eval_access.hpp"

#include "script/limits.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/thread_owned.hpp"
#include "value/utf8_check.hpp"
#include "error/diagnostic.hpp"
#include "error/traverser_error.hpp"

namespace marrowvine::script {

namespace {

// The contexts are immutable once shared, so the empty option map and the default context are
// made once per thread (a thread's own, so that the counts of their shares stay in its cache).
const std::shared_ptr<const traversal::OptionMap>& no_options() {
    thread_local const auto empty = std::make_shared<const traversal::OptionMap>();
    return empty;
}

}  // namespace

ScriptAccess ScriptAccess::new_(std::shared_ptr<const Authorizer> authorizer,
                                std::vector<std::pair<std::string, value::ElementProperty>> options) {
    ScriptAccess a;
    a.authorizer = authorizer ? std::move(authorizer) : AllowAll::shared();
    if (options.empty()) {
        a.preset_options = no_options();
    } else {
        auto map = std::make_shared<traversal::OptionMap>();
        for (auto& [name, v] : options) map->insert_or_assign(std::move(name), std::move(v));
        a.preset_options = std::move(map);
    }
    return a;
}

ScriptAccess ScriptAccess::default_() {
    ScriptAccess a;
    a.authorizer = AllowAll::shared();
    a.preset_options = no_options();
    return a;
}

std::shared_ptr<const ScriptAccess> ScriptAccess::shared_default() {
    // Every source made starts with it: reached through one look-up, not two.
    constinit thread_local std::shared_ptr<const ScriptAccess>* kept = nullptr;
    std::shared_ptr<const ScriptAccess>& shared = base::thread_owned(kept);
    if (!shared) shared = std::make_shared<const ScriptAccess>(default_());
    return shared;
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

namespace {

lang::ScriptEvalError permission_denied(std::string_view operation, error::ActionKind action, std::string_view path,
                                        std::string reason) {
    traversal::StepAccess request{action, error::ResourceKind::File, std::nullopt, std::string(path)};
    error::TraverserError e(error::TraverserError::PermissionDenied{
        std::string(operation), std::make_unique<error::AccessRequestBuf>(request.to_buf()), std::move(reason)});
    return lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(e)));
}

}  // namespace

uint64_t value_depth_of(const lang::ScriptValue& tag) {
    const EngineAccess* e = engine_access_of(tag);
    if (!e || !e->access || e->access->max_value_depth == 0) return kDefaultValueDepth;
    return effective_value_depth(e->access->max_value_depth);
}

std::expected<std::string, lang::ScriptEvalError> authorize_file(const Authorizer* authorizer,
                                                                 std::string_view operation,
                                                                 error::ActionKind action, std::string_view path) {
    auto refuse = [&](std::string reason) {
        return std::unexpected(permission_denied(operation, action, path, std::move(reason)));
    };
    // A path that is not text cannot be shown to the authorizer or opened faithfully.
    if (!value::is_valid_utf8(path))
        return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(fmt::format(
            "Error: {}: the file path is not valid UTF-8 text, so it is refused", operation))));
    if (authorizer) {
        traversal::StepAccess request{action, error::ResourceKind::File, std::nullopt, std::string(path)};
        if (auto reason = traversal::refusal(*authorizer, request)) return refuse(std::move(*reason));
        if (!authorizer->allows_everything()) {
            auto resolved = authorizer->resolve_file(path);
            if (!resolved) return refuse(std::move(resolved.error()));
            if (!value::is_valid_utf8(*resolved))
                return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(fmt::format(
                    "Error: {}: the resolved file path is not valid UTF-8 text, so it is refused", operation))));
            return std::move(*resolved);
        }
    }
    return std::string(path);
}

std::expected<OpenedFile, lang::ScriptEvalError> open_file(const Authorizer* authorizer, std::string_view operation,
                                                           error::ActionKind action, std::string_view path, int flags) {
    if (!authorizer || authorizer->allows_everything()) {
        auto approved = authorize_file(authorizer, operation, action, path);
        if (!approved) return std::unexpected(std::move(approved.error()));
        OpenedFile out{std::move(*approved), {}, 0};
        if (out.path.find('\0') != std::string::npos) {
            out.os_error = EINVAL;
            return out;
        }
        const int fd = ::open(out.path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0) out.os_error = errno;
        out.fd = graph::authorization::UniqueFd(fd);
        return out;
    }
    // A confining authorizer judges the bytes as given (its refusals show them
    // lossily) and opens in the same step as it confines.
    traversal::StepAccess request{action, error::ResourceKind::File, std::nullopt, std::string(path)};
    if (auto reason = traversal::refusal(*authorizer, request)) {
        return std::unexpected(permission_denied(operation, action, path, std::move(*reason)));
    }
    auto opened = authorizer->open_file(path, flags, 0666);
    if (!opened) {
        if (opened.error().refusal) {
            return std::unexpected(permission_denied(operation, action, path, std::move(*opened.error().refusal)));
        }
        return OpenedFile{std::string(path), {}, opened.error().os_error};
    }
    return OpenedFile{std::string(path), std::move(*opened), 0};
}

}  // namespace access

namespace {

// The whole content of an open file; none when reading fails.
std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// The import path with the script file extension in place of any it has.
std::string with_script_extension(std::string_view path) {
    std::string file(path);
    size_t slash = file.find_last_of('/');
    size_t dot = file.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot != slash + 1) file.erase(dot);
    file += kScriptExtension;
    return file;
}

}  // namespace

std::expected<std::shared_ptr<const lang::ScriptModule>, lang::ScriptEvalError> FileImports::resolve(
    lang::ScriptEngine& engine, std::optional<std::string_view>, std::string_view path, lang::ScriptPosition pos) {
    std::string requested = with_script_extension(path);
    // Opened without waiting (a FIFO would block the open until a writer came),
    // then refused unless it is a regular file: a FIFO or a device could hold
    // the import forever.
    auto opened =
        access::open_file(authorizer_.get(), "import", error::ActionKind::Execute, requested, O_RDONLY | O_NONBLOCK);
    if (!opened) {
        lang::ScriptEvalError e = std::move(opened.error());
        e.set_position(pos);
        return std::unexpected(std::move(e));
    }
    if (opened->fd) {
        struct stat info;
        if (::fstat(opened->fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::unexpected(lang::ScriptEvalError::in_module(
                opened->path,
                lang::ScriptEvalError::runtime(
                    fmt::format("Cannot open script file: {}: not a regular file", opened->path)),
                pos));
        }
    }
    // The source is read from the descriptor the authorizer opened, never by name again.
    std::optional<std::string> source;
    if (opened->fd) source = read_all(opened->fd.get());
    if (!source) {
        return std::unexpected(lang::ScriptEvalError::in_module(
            opened->path,
            lang::ScriptEvalError::runtime(fmt::format("Cannot open script file: {}", opened->path)), pos));
    }
    auto m = engine.load_module_source(engine.active_evaluator, opened->path, *source);
    if (!m && m.error().position().is_none() && m.error().kind() != lang::ErrorKind::Termination) {
        m.error().set_position(pos);
    }
    return m;
}

}  // namespace marrowvine::script
