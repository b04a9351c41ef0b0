/*
 * Turns a stored input or output failure into the text, cause and help shown for it. An IOError
 * holds one alternative in kind_, and message(), source() and help() each visit it and pick the
 * arm for its type. Texts come from shared templates whose named placeholders fill() replaces with
 * the alternative's fields. A wrapped GraphError answers all three questions itself, and a
 * Snapshot defers to its boxed cause when it has one. diagnostic_body() then combines message()
 * and source(), so a change to either also shows there.
 */
#include "error/io_error.hpp"

#include "error/help_texts.hpp"
#include "error/overloaded.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::fill;
}  // namespace

// The parameter is moved into the Graph alternative because GraphError cannot be copied. Storing
// it whole keeps its own kind reachable through the error field.
IOError::IOError(GraphError e) : KindHolder(Graph{std::move(e)}) {}

// There is no generic arm here, so adding a kind to the variant fails to compile until its message
// is written. The arms must all return the same type, std::string.
std::string IOError::message() const {
  return std::visit(
      Overloaded{
          [](const FileRead& e) {
            // The cause's text is rendered into the message itself, although source() also returns
            // the same OsError as a separate cause.
            std::string source = e.source.message();
            return fill(t::kMsgIoFileRead, {{"path", e.path}, {"source", source}});
          },
          [](const XmlParse& e) {
            std::string position = std::to_string(e.position);
            return fill(t::kMsgIoXmlParse, {{"position", position}, {"message", e.message}});
          },
          [](const FileWrite& e) {
            std::string source = e.source.message();
            return fill(t::kMsgIoFileWrite, {{"path", e.path}, {"source", source}});
          },
          [](const GraphSONParse& e) {
            std::string line = std::to_string(e.line);
            return fill(t::kMsgIoGraphSONParse, {{"line", line}, {"message", e.message}});
          },
          [](const UnsupportedGraphSON& e) {
            std::string line = std::to_string(e.line);
            return fill(t::kMsgIoUnsupportedGraphSON, {{"line", line}, {"reason", e.reason}});
          },
          [](const InputTooLarge& e) {
            std::string line = std::to_string(e.line);
            std::string limit = std::to_string(e.limit);
            return fill(t::kMsgIoInputTooLarge, {{"line", line}, {"limit", limit}});
          },
          [](const UnsupportedFormat& e) { return fill(t::kMsgIoUnsupportedFormat, {{"path", e.path}}); },
          [](const JsonParse& e) {
            std::string error = e.error.message();
            return fill(t::kMsgIoJsonParse, {{"error", error}});
          },
          [](const Snapshot& e) {
            // A snapshot error may come without a cause. The placeholder is then filled with an
            // empty string, and the null box is not dereferenced.
            std::string source = e.source ? e.source->message() : std::string();
            return fill(t::kMsgIoSnapshot, {{"path", e.path}, {"source", source}});
          },
          [](const MissingAttribute& e) {
            return fill(t::kMsgIoMissingAttribute, {{"attribute", e.attribute}, {"element", e.element}});
          },
          [](const InvalidAttributeValue& e) {
            // Placeholders are matched by name, so the order of these pairs need not follow the
            // order of the struct's fields.
            return fill(t::kMsgIoInvalidAttributeValue, {{"attribute", e.attribute},
                                                         {"value", e.value},
                                                         {"key", e.key},
                                                         {"expected_type", e.expected_type}});
          },
          [](const NonFiniteFloat& e) { return fill(t::kMsgIoNonFiniteFloat, {{"key", e.key}, {"value", e.value}}); },
          [](const AmbiguousContainerImport& e) {
            return fill(t::kMsgIoAmbiguousContainerImport, {{"key", e.key}, {"declared", e.declared}});
          },
          [](const InvalidJsonValue& e) {
            return fill(t::kMsgIoInvalidJsonValue, {{"key", e.key}, {"declared", e.declared}, {"reason", e.reason}});
          },
          [](const Graph& e) { return e.error.message(); },
      },
      kind_);
}

// Kinds that keep their cause as plain text or have none reach the generic arm and give nullopt. A
// new kind with a real cause therefore compiles without an arm of its own, but its cause stays
// hidden until one is added.
std::optional<ErrorRef> IOError::source() const {
  return std::visit(Overloaded{
                        [](const FileRead& e) -> std::optional<ErrorRef> { return ErrorRef(e.source); },
                        [](const FileWrite& e) -> std::optional<ErrorRef> { return ErrorRef(e.source); },
                        [](const JsonParse& e) -> std::optional<ErrorRef> { return ErrorRef(e.error); },
                        [](const Snapshot& e) -> std::optional<ErrorRef> {
                          if (!e.source) return std::nullopt;
                          // The boxed error is viewed as its DynError base, the general interface
                          // for errors of differing types. The null test above must come first,
                          // since the box is dereferenced here.
                          return ErrorRef(static_cast<const DynError&>(*e.source));
                        },
                        [](const Graph& e) { return e.error.source(); },
                        [](const auto&) -> std::optional<ErrorRef> { return std::nullopt; },
                    },
                    kind_);
}

// As in message(), every kind needs an arm. Most return a constant text, while three insert the
// property key so that the advice refers to the failing property.
std::optional<std::string> IOError::help() const {
  // Wraps a constant in the optional string that std::visit needs as the common return type of the
  // arms.
  auto fixed = [](std::string_view text) -> std::optional<std::string> { return std::string(text); };
  return std::visit(Overloaded{
                        [&](const FileRead&) { return fixed(t::kIoFileReadHelp); },
                        [&](const XmlParse&) { return fixed(t::kIoXmlParseHelp); },
                        [&](const FileWrite&) { return fixed(t::kIoFileWriteHelp); },
                        [&](const GraphSONParse&) { return fixed(t::kIoGraphSONParseHelp); },
                        [&](const UnsupportedGraphSON&) { return fixed(t::kIoUnsupportedGraphSONHelp); },
                        [&](const InputTooLarge&) { return fixed(t::kIoInputTooLargeHelp); },
                        [&](const UnsupportedFormat&) { return fixed(t::kIoUnsupportedFormatHelp); },
                        [&](const JsonParse&) { return fixed(t::kIoJsonParseHelp); },
                        [](const Snapshot& e) -> std::optional<std::string> {
                          if (!e.source) return std::nullopt;
                          // The advice depends on what went wrong inside the snapshot, so it is
                          // taken from the cause. Without a cause there is no help.
                          return e.source->help();
                        },
                        [&](const MissingAttribute&) { return fixed(t::kIoMissingAttributeHelp); },
                        [&](const InvalidAttributeValue&) { return fixed(t::kIoInvalidAttributeValueHelp); },
                        [](const NonFiniteFloat& e) -> std::optional<std::string> {
                          return fill(t::kIoNonFiniteFloatHelp, {{"key", e.key}});
                        },
                        [](const AmbiguousContainerImport& e) -> std::optional<std::string> {
                          return fill(t::kIoAmbiguousContainerImportHelp, {{"key", e.key}});
                        },
                        [](const InvalidJsonValue& e) -> std::optional<std::string> {
                          return fill(t::kIoInvalidJsonValueHelp, {{"key", e.key}});
                        },
                        [](const Graph& e) { return e.error.help(); },
                    },
                    kind_);
}

// The empty middle argument matches details(), which returns no entries for this class. The help
// text is not passed on, so a caller that wants it must ask help() separately.
std::string IOError::diagnostic_body() const { return default_diagnostic_body(message(), {}, source()); }

// The move operations below promise noexcept, and an exception leaving them would end the program
// through std::terminate. This check stops the build if a new alternative has a move that may
// throw. It also means that a move assignment between different kinds cannot leave the variant
// without a value.
static_assert(std::is_nothrow_move_constructible_v<IOError::Kind> &&
              std::is_nothrow_move_assignable_v<IOError::Kind>);
// Defaulted here, where the variant's move and destroy code is generated once for all users of the
// header.
IOError::IOError(IOError&&) noexcept = default;
IOError& IOError::operator=(IOError&&) noexcept = default;
IOError::~IOError() = default;

}  // namespace marrowvine::error
