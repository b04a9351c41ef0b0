/*
 * Turns the kind held by a schema error or a definitions catalog error into the texts a user
 * reads. Both classes work alike: message() and help() visit kind_ with one lambda per
 * alternative, which fills the named placeholders of a template from the alternative's fields and
 * returns a new string. Longer schema help is put together by the helpers in the unnamed
 * namespace, which choose extra lines from type names, property keys and the violation report.
 * diagnostic_body() builds on message() alone. The special members stand at the end, behind checks
 * that moving a kind cannot throw.
 */
#include "error/schema_error.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "error/help_texts.hpp"
#include "error/overloaded.hpp"
#include "error/text_util.hpp"
#include "error/value_error.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::fill;

// Tells a path into a nested value from a plain property name: $.address.city and $[0] are nested,
// while $ alone and $name are plain. The size test has to come first, since name[1] is read after
// it.
bool is_nested_key(std::string_view name) { return name.size() >= 2 && name[0] == '$' && (name[1] == '.' || name[1] == '['); }

std::string unicode_lower(std::string_view text) {
  std::string out;
  // ICU takes lengths as int32_t, hence the cast; the inputs here are short type names.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Begins with one of two openings, depending on whether the actual value was null, then appends up
// to three further lines, each under its own condition. A null written to a uuid property gets the
// null opening and also the uuid line, since null is not a string.
std::string type_mismatch_help(const SchemaError::TypeMismatch& e) {
  std::string out = e.actual_type == "null"
                        ? fill(t::kSTypeNullHelp, {{"property_name", e.property_name}, {"expected_type", e.expected_type}})
                        : fill(t::kSTypeConvertHelp, {{"expected_type", e.expected_type}});
  // The key is written the way it would appear in a query: $.a becomes jpath("$.a"), and name
  // becomes "name" with its quotes.
  std::string key_expression =
      is_nested_key(e.property_name) ? fmt::format("jpath(\"{}\")", e.property_name) : fmt::format("\"{}\"", e.property_name);
  // The type is lowered for the lookup only. A type without a coercion step yields nothing, and
  // the line is left out rather than printed half filled.
  if (auto step = coercion_step(unicode_lower(e.expected_type))) {
    out += fill(t::kSTypeQueryLine, {{"key_expression", key_expression}, {"step_text", *step}});
  }
  if (e.expected_type == "uuid" && e.actual_type != "string") out += t::kSTypeUuidLine;
  // This lookup uses the type that was found, not the expected one, so the line helps to locate
  // the values already stored with it.
  if (auto token = gtype_token(unicode_lower(e.actual_type))) {
    out += fill(t::kSTypeFindLine, {{"key_expression", key_expression}, {"token", *token}});
  }
  return out;
}

// The violations themselves are printed by message(); the help adds one piece when the report has
// a group for unlabeled elements.
std::string existing_data_help(const SchemaError::ExistingDataViolatesSchema& e) {
  std::string out(t::kSExistingDataHelp);
  // A missing report is allowed here as in message(), and leaves just the fixed text.
  if (e.report) {
    for (const std::string& label : e.report->group_labels()) {
      if (label == t::kSUnlabeledGroupLabel) {
        out += t::kSUnlabeledPiece;
        // One such group is enough; stopping here keeps the piece from being added twice.
        break;
      }
    }
  }
  return out;
}

// Puts the script language name between two pieces of text. Neither piece is filled here, so a
// tail with placeholders must arrive already filled.
std::string with_language(std::string_view head, std::string_view tail) {
  std::string out(head);
  out += text::kScriptLanguage;
  out += tail;
  return out;
}
}  // namespace

// The visitor needs a lambda for each alternative, all returning std::string, so adding a kind
// without its message fails to compile. An error about existing data has no template: its message
// is the report's display text, or empty when there is no report.
std::string SchemaError::message() const {
  return std::visit(
      Overloaded{
          [](const UnknownVertexLabel& e) { return fill(t::kMsgSchemaUnknownVertexLabel, {{"label", e.label}}); },
          [](const UnknownEdgeLabel& e) { return fill(t::kMsgSchemaUnknownEdgeLabel, {{"label", e.label}}); },
          [](const InvalidEdgeTopology& e) {
            return fill(t::kMsgSchemaInvalidEdgeTopology, {{"source_label", e.source_label},
                                                           {"edge_label", e.edge_label},
                                                           {"target_label", e.target_label}});
          },
          [](const UndeclaredProperty& e) {
            return fill(t::kMsgSchemaUndeclaredProperty,
                        {{"property_name", e.property_name}, {"element_type", e.element_type}, {"label", e.label}});
          },
          [](const MissingRequiredProperty& e) {
            return fill(t::kMsgSchemaMissingRequiredProperty,
                        {{"property_name", e.property_name}, {"element_type", e.element_type}, {"label", e.label}});
          },
          [](const RequiredPropertyRemoval& e) {
            return fill(t::kMsgSchemaRequiredPropertyRemoval,
                        {{"property_name", e.property_name}, {"element_type", e.element_type}, {"label", e.label}});
          },
          [](const TypeMismatch& e) {
            return fill(t::kMsgSchemaTypeMismatch, {{"element_type", e.element_type},
                                                    {"label", e.label},
                                                    {"property_name", e.property_name},
                                                    {"expected_type", e.expected_type},
                                                    {"actual_type", e.actual_type}});
          },
          [](const CoercionFailed& e) {
            return fill(t::kMsgSchemaCoercionFailed, {{"actual_value", e.actual_value},
                                                      {"element_type", e.element_type},
                                                      {"label", e.label},
                                                      {"property_name", e.property_name},
                                                      {"declared_type", e.declared_type},
                                                      {"reason", e.reason}});
          },
          [](const ConstraintViolation& e) {
            return fill(t::kMsgSchemaConstraintViolation, {{"label", e.label},
                                                           {"property_name", e.property_name},
                                                           {"constraint_rule", e.constraint_rule},
                                                           {"actual_value", e.actual_value}});
          },
          [](const InvalidPattern& e) {
            return fill(t::kMsgSchemaInvalidPattern, {{"pattern", e.pattern}, {"reason", e.reason}});
          },
          [](const ExistingDataViolatesSchema& e) { return e.report ? e.report->display() : std::string(); },
          [](const InvalidSchema& e) { return fill(t::kMsgSchemaInvalidSchema, {{"path", e.path}, {"reason", e.reason}}); },
      },
      kind_);
}

// Each alternative returns a text, so the optional is always set for this class. The lambdas
// return plain strings, and the common result is wrapped on return.
std::optional<std::string> SchemaError::help() const {
  return std::visit(
      Overloaded{
          [](const UnknownVertexLabel& e) {
            std::string allowed = text::join(e.allowed, ", ");
            return fill(t::kSUnknownVertexLabelHelp, {{"allowed", allowed}});
          },
          [](const UnknownEdgeLabel& e) {
            std::string allowed = text::join(e.allowed, ", ");
            return fill(t::kSUnknownEdgeLabelHelp, {{"allowed", allowed}});
          },
          [](const InvalidEdgeTopology& e) {
            std::string connections = text::join(e.allowed, ", ");
            return fill(t::kSInvalidEdgeTopologyHelp, {{"connections", connections}});
          },
          [](const UndeclaredProperty& e) {
            // Nested keys have their own wording here and for missing properties; $.a takes the
            // nested template, a the plain one.
            return fill(is_nested_key(e.property_name) ? t::kSUndeclaredNestedHelp : t::kSUndeclaredHelp,
                        {{"property_name", e.property_name}});
          },
          [](const MissingRequiredProperty& e) {
            return fill(is_nested_key(e.property_name) ? t::kSMissingNestedHelp : t::kSMissingHelp,
                        {{"property_name", e.property_name}});
          },
          [](const RequiredPropertyRemoval& e) {
            return fill(t::kSRequiredRemovalHelp,
                        {{"property_name", e.property_name}, {"element_type", e.element_type}, {"label", e.label}});
          },
          [](const TypeMismatch& e) { return type_mismatch_help(e); },
          [](const CoercionFailed& e) {
            // These two types have complete texts with nothing to fill in; the rest share a
            // template that names the declared type and the property.
            if (e.declared_type == "uuid") return std::string(t::kSCoerceUuidHelp);
            if (e.declared_type == "float64") return std::string(t::kSCoerceFloatHelp);
            return fill(t::kSCoerceOtherHelp, {{"declared_type", e.declared_type}, {"property_name", e.property_name}});
          },
          [](const ConstraintViolation& e) { return fill(t::kSConstraintHelp, {{"constraint_rule", e.constraint_rule}}); },
          [](const InvalidPattern&) {
            // The name of the regex engine comes from a shared constant, so the template is split
            // around it.
            std::string out(t::kSInvalidPatternHead);
            out += text::kRegexEngine;
            out += t::kSInvalidPatternTail;
            return out;
          },
          [](const ExistingDataViolatesSchema& e) { return existing_data_help(e); },
          [](const InvalidSchema& e) {
            // A hint goes on its own line ahead of the format description; without one, returning
            // early avoids a blank first line.
            if (e.hint.empty()) return std::string(t::kSInvalidSchemaFormat);
            return e.hint + "\n" + std::string(t::kSInvalidSchemaFormat);
          },
      },
      kind_);
}

// Passes no details and no help, so a caller that wants the help text has to ask help() for it.
std::string SchemaError::diagnostic_body() const { return default_diagnostic_body(message(), {}, std::nullopt); }

std::string DefinitionError::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidName& e) {
            return fill(t::kMsgDefinitionInvalidName, {{"kind", e.kind}, {"name", e.name}, {"reason", e.reason}});
          },
          [](const InvalidFolder& e) {
            return fill(t::kMsgDefinitionInvalidFolder, {{"folder", e.folder}, {"name", e.name}, {"reason", e.reason}});
          },
          [](const InvalidField& e) {
            return fill(t::kMsgDefinitionInvalidField, {{"field", e.field}, {"name", e.name}, {"reason", e.reason}});
          },
          [](const InvalidParameter& e) {
            return fill(t::kMsgDefinitionInvalidParameter, {{"parameter", e.parameter}, {"reason", e.reason}});
          },
          [](const TooManyDefinitions& e) {
            // The number comes from the error itself, not from catalog_limits, so the message
            // reports the limit that the raising code supplied.
            std::string limit = std::to_string(e.limit);
            return fill(t::kMsgDefinitionTooManyDefinitions, {{"limit", limit}});
          },
          [](const NotFound& e) { return fill(t::kMsgDefinitionNotFound, {{"kind", e.kind}, {"name", e.name}}); },
          [](const Conflict& e) { return fill(t::kMsgDefinitionConflict, {{"name", e.name}, {"reason", e.reason}}); },
          [](const Malformed& e) { return fill(t::kMsgDefinitionMalformed, {{"reason", e.reason}}); },
      },
      kind_);
}

// Limits are printed from the catalog_limits constants, so changing one there changes the help
// with it. As in SchemaError, each alternative returns a text and the optional is always set.
std::optional<std::string> DefinitionError::help() const {
  using namespace catalog_limits;
  return std::visit(
      Overloaded{
          [](const InvalidName& e) {
            std::string max = std::to_string(kMaxNameBytes);
            // Compression names have a text of their own that needs only the length limit,
            // currently 128 bytes. Names of other kinds go on to the longer text about the script
            // language.
            if (e.kind == "compression") return fill(t::kDInvalidNameCompressionHelp, {{"max", max}});
            // The language name appears twice, so the template comes in three pieces; only the
            // middle one has a placeholder to fill.
            std::string out(t::kDInvalidNameHead);
            out += text::kScriptLanguage;
            out += fill(t::kDInvalidNameMid, {{"max", max}});
            out += text::kScriptLanguage;
            out += t::kDInvalidNameTail;
            return out;
          },
          [](const InvalidFolder&) {
            std::string segments = std::to_string(kMaxFolderSegments);
            std::string bytes = std::to_string(kMaxFolderBytes);
            return fill(t::kDInvalidFolderHelp, {{"max_segments", segments}, {"max_bytes", bytes}});
          },
          [](const InvalidField& e) {
            // Fields are told apart by name, and one without a branch here ends at the general
            // text below, so a new field should get its own branch when it has a limit worth
            // showing.
            if (e.field == "path") return std::string(t::kDFieldPathHelp);
            if (e.field == "label") return std::string(t::kDFieldLabelHelp);
            if (e.field == "source") {
              std::string max = std::to_string(kMaxSourceBytes);
              // with_language takes views; the temporary string from fill lives until the end of
              // this statement, by which time the tail has been copied.
              return with_language(t::kDFieldSourceHead, fill(t::kDFieldSourceTail, {{"max", max}}));
            }
            if (e.field == "dialect") return fill(t::kDFieldDialectHelp, {{"dialect", kSavedQueryDialect}});
            // Both the upper bound and the value used by default are shown, 16777216 and 256.
            if (e.field == "min_bytes") {
              std::string max = std::to_string(kMaxMinBytes);
              std::string def = std::to_string(kDefaultMinBytes);
              return fill(t::kDFieldMinBytesHelp, {{"max", max}, {"default", def}});
            }
            if (e.field == "description") {
              std::string max = std::to_string(kMaxDescriptionBytes);
              return fill(t::kDFieldDescriptionHelp, {{"max", max}});
            }
            return std::string(t::kDFieldOtherHelp);
          },
          [](const InvalidParameter&) {
            std::string max = std::to_string(kMaxParameters);
            return with_language(t::kDInvalidParameterHead, fill(t::kDInvalidParameterTail, {{"max", max}}));
          },
          [](const TooManyDefinitions&) { return std::string(t::kDTooManyHelp); },
          [](const NotFound&) {
            // This text names the host language, unlike the name, source and parameter help, which
            // name the script language.
            std::string out(t::kDNotFoundHead);
            out += text::kHostLanguage;
            out += t::kDNotFoundTail;
            return out;
          },
          [](const Conflict& e) { return fill(t::kDConflictHelp, {{"existing", e.existing}}); },
          [](const Malformed&) { return std::string(t::kDMalformedHelp); },
      },
      kind_);
}

std::string DefinitionError::diagnostic_body() const { return default_diagnostic_body(message(), {}, std::nullopt); }

bool DefinitionError::operator==(const DefinitionError&) const = default;

// The move members below are declared noexcept, so a move that threw would end the program through
// std::terminate. Checking the variant here turns an alternative with a throwing move into a
// compile error instead.
static_assert(std::is_nothrow_move_constructible_v<SchemaError::Kind> &&
              std::is_nothrow_move_assignable_v<SchemaError::Kind>);
SchemaError::SchemaError(SchemaError&&) noexcept = default;
SchemaError& SchemaError::operator=(SchemaError&&) noexcept = default;
SchemaError::~SchemaError() = default;

// The same check for the other error class; copying is not covered, since copying strings may
// allocate and throw.
static_assert(std::is_nothrow_move_constructible_v<DefinitionError::Kind> &&
              std::is_nothrow_move_assignable_v<DefinitionError::Kind>);
// The copy members have to be declared as well, because declaring the moves would otherwise delete
// the implicit copies.
DefinitionError::DefinitionError(const DefinitionError&) = default;
DefinitionError& DefinitionError::operator=(const DefinitionError&) = default;
DefinitionError::DefinitionError(DefinitionError&&) noexcept = default;
DefinitionError& DefinitionError::operator=(DefinitionError&&) noexcept = default;
DefinitionError::~DefinitionError() = default;

}  // namespace marrowvine::error
