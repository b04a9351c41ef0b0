// The access context of one evaluation (authorizer, preset options, value-depth
// bound), the custom type the engine carries it in as its default tag, and the
// module resolver that lets the same authorizer decide which files a script imports.
#pragma once

#include <atomic>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/access_request.hpp"
#include "graph/authorization/authorizer.hpp"
#include "lang/engine.hpp"
#include "lang/value.hpp"
#include "traversal/option_map.hpp"
#include "traversal/optimizer/restrictions.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script {

using Authorizer = graph::authorization::Authorizer;
using graph::authorization::AllowAll;

struct ScriptAccess;

// A context made from another once and kept with it; a copy of the other starts without one.
class DerivedAccess {
public:
    DerivedAccess() = default;
    DerivedAccess(const DerivedAccess&) noexcept {}
    DerivedAccess& operator=(const DerivedAccess&) noexcept { return *this; }
    // What `make` makes, on the first call only. Once made it never changes, so later calls
    // read it without the mutex (a loop of saved-query calls asks at every call); it lives as
    // long as this one.
    template <class Make>
    const std::shared_ptr<const ScriptAccess>& get(Make&& make) const {
        if (ready_.load(std::memory_order_acquire)) return made_;
        std::lock_guard lock(mutex_);
        if (!made_) {
            made_ = make();
            ready_.store(true, std::memory_order_release);
        }
        return made_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const ScriptAccess> made_;
    mutable std::atomic<bool> ready_ = false;
};

struct ScriptAccess {
    std::shared_ptr<const Authorizer> authorizer;
    std::shared_ptr<const traversal::OptionMap> preset_options;
    uint64_t max_value_depth = 0;  // 0 means 128
    uint64_t saved_query_nesting = 0;
    bool saved_query = false;
    // Whether the runs may take shortcut operators (the host's switch, for
    // tests and benchmarks; never a script option).
    bool shortcuts = true;
    // Where the run counts the rows the insert lane made, for tests; none: not counted.
    std::atomic<uint64_t>* lane_rows = nullptr;
    // The context of the saved queries a run in this one calls, made of this one alone: the
    // very same object at each call, so that a call site in a query's body run again finds
    // the same source.
    DerivedAccess saved_query_access;

    static ScriptAccess new_(std::shared_ptr<const Authorizer> authorizer,
                             std::vector<std::pair<std::string, value::ElementProperty>> options);
    static ScriptAccess default_();
    static std::shared_ptr<const ScriptAccess> shared_default();
    // The context carried by a native call's tag, else the default one.
    static std::shared_ptr<const ScriptAccess> of_context(const lang::ScriptValue& tag);
    static std::shared_ptr<const ScriptAccess> of_context(lang::ScriptCallContext& ctx) {
        return of_context(ctx.tag());
    }
    // Restrictions without requests to ask first and with the waiver off.
    traversal::Restrictions restrictions() const;
};

// The engine's default tag: one shared access context.
struct EngineAccess {
    std::shared_ptr<const ScriptAccess> access;
};

namespace access {

inline constexpr uint64_t kDefaultValueDepth = 128;

// The value-depth bound of the tag's context; 128 when it is 0 or there is none.
uint64_t value_depth_of(const lang::ScriptValue& tag);
inline uint64_t value_depth_of(lang::ScriptCallContext& ctx) { return value_depth_of(ctx.tag()); }

// Asks the authorizer about `action` on the file, then lets it resolve the path
// under its file root. A refusal is the permission-denied error naming `operation`,
// rendered and carried as a script runtime error. The answer is the exact path to open.
std::expected<std::string, lang::ScriptEvalError> authorize_file(const Authorizer* authorizer,
                                                                 std::string_view operation,
                                                                 error::ActionKind action, std::string_view path);

// A file opened for a script. `fd` is invalid when the operating system could
// not open it (`os_error`); `path` is the path as the script gave it, for messages.
struct OpenedFile {
    std::string path;
    graph::authorization::UniqueFd fd;
    int os_error = 0;
};

// Asks the authorizer about `action` on the file and opens it (open(2) flags) as
// the authorizer confines it, in one step: what is read is the file that was
// approved. A refusal is the permission-denied error naming `operation`.
std::expected<OpenedFile, lang::ScriptEvalError> open_file(const Authorizer* authorizer, std::string_view operation,
                                                           error::ActionKind action, std::string_view path, int flags);

}  // namespace access

// The engine's module resolver for `import`: the evaluation's authorizer decides
// which files a script may load.
class FileImports final : public lang::ScriptModuleResolver {
public:
    explicit FileImports(std::shared_ptr<const Authorizer> authorizer) : authorizer_(std::move(authorizer)) {}
    std::expected<std::shared_ptr<const lang::ScriptModule>, lang::ScriptEvalError> resolve(
        lang::ScriptEngine& engine, std::optional<std::string_view> source_path, std::string_view path,
        lang::ScriptPosition pos) override;

private:
    std::shared_ptr<const Authorizer> authorizer_;
};

// Script files carry this extension.
inline constexpr std::string_view kScriptExtension = ".tdl";

}  // namespace marrowvine::script
