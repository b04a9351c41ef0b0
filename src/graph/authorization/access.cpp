/*
 * Converts access requests between their borrowed and owned forms and renders them as text. Both
 * directions go through parts_as, which rebuilds the resource one alternative at a time.
 * AccessRequestBuf::from copies the texts of a request, while as_request and as_resource return
 * views into the buffer they are called on, so that buffer must stay alive and unchanged while the
 * result is in use. The display functions supply the wording that to_error passes on, and debug is
 * a separate rendering that also shows absent fields.
 */
#include "graph/authorization/access.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "error/overloaded.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::graph::authorization {

namespace {

using value::literal::script_string;

// A text of the other type: a view of an owned text, or an owned copy of a view.
template <class To, class From>
std::optional<To> text_as(const std::optional<From>& text) {
  // The explicit To(...) is needed because a view does not convert to a string implicitly. An
  // absent text stays absent and remains distinct from an empty one.
  return text ? std::optional<To>(To(*text)) : std::nullopt;
}

// The same resource over the other text type.
template <class To, class From>
typename ResourceParts<To>::Variant parts_as(const typename ResourceParts<From>::Variant& parts) {
  using T = ResourceParts<To>;
  using F = ResourceParts<From>;
  using Out = typename T::Variant;
  // With one lambda for each alternative and no catch-all, an alternative added to ResourceParts
  // fails to compile here until it is handled. The lambdas name Out because std::visit needs the
  // same return type from all of them.
  return std::visit(
      error::Overloaded{
          [](const typename F::Data& d) -> Out { return typename T::Data{d.element, text_as<To>(d.label)}; },
          [](const typename F::Schema&) -> Out { return typename T::Schema{}; },
          [](const typename F::Definition& d) -> Out { return typename T::Definition{d.kind, text_as<To>(d.name)}; },
          [](const typename F::File& f) -> Out { return typename T::File{To(f.path)}; },
          [](const typename F::Option& o) -> Out { return typename T::Option{To(o.name)}; },
          [](const typename F::Custom& c) -> Out { return typename T::Custom{To(c.kind), text_as<To>(c.name)}; },
      },
      parts);
}

}  // namespace

std::string Action::display() const {
  if (kind_ == ActionKind::Custom) return std::string(name_);
  return std::string(error::display_name(kind_));
}

ResourceKind kind_of(const Resource& r) {
  // Indexed by the variant's declaration order, so this table has to change together with
  // ResourceParts::Variant. A File resource, for instance, has index 3 and gives
  // ResourceKind::File; casting the index instead would depend on the enum having the same order.
  static constexpr ResourceKind kKinds[] = {ResourceKind::Data,   ResourceKind::Schema, ResourceKind::Definition,
                                            ResourceKind::File,   ResourceKind::Option, ResourceKind::Custom};
  return kKinds[r.index()];
}

std::string display(const Resource& r) {
  return std::visit(
      error::Overloaded{
          [](const resource::Data& d) -> std::string {
            // The case with both fields has to come first: either single-field test below would
            // also match it and lose the other field.
            if (d.element && d.label)
              return fmt::format("Data({} {})", schema::display(*d.element), script_string(*d.label));
            if (d.element) return fmt::format("Data({})", schema::display(*d.element));
            if (d.label) return fmt::format("Data({})", script_string(*d.label));
            return "Data";
          },
          [](const resource::Schema&) -> std::string { return "Schema"; },
          [](const resource::Definition& d) -> std::string {
            if (d.kind && d.name) return fmt::format("Definition({} {})", definition::display(*d.kind), script_string(*d.name));
            if (d.kind) return fmt::format("Definition({})", definition::display(*d.kind));
            if (d.name) return fmt::format("Definition({})", script_string(*d.name));
            return "Definition";
          },
          [](const resource::File& f) -> std::string {
            // A file path can hold bytes that are not valid UTF-8, so it goes through lossy before
            // it enters a message.
            return fmt::format("File({})", script_string(base::utf8::lossy(f.path)));
          },
          [](const resource::Option& o) -> std::string { return fmt::format("Option({})", script_string(o.name)); },
          [](const resource::Custom& c) -> std::string {
            // The custom kind takes the place of the fixed word: kind "index" without a name
            // displays as just index.
            if (c.name) return fmt::format("{}({})", c.kind, script_string(*c.name));
            return std::string(c.kind);
          },
      },
      r);
}

std::string AccessRequest::display() const {
  return fmt::format("{} {}", action.display(), authorization::display(resource));
}

Resource ResourceBuf::as_resource() const { return parts_as<std::string_view, std::string>(value); }

std::string ResourceBuf::debug() const {
  // Keeps absent and empty apart: no text prints None, an empty text prints Some("").
  auto opt = [](const std::optional<std::string>& s) { return s ? fmt::format("Some(\"{}\")", *s) : "None"; };
  return std::visit(
      error::Overloaded{
          [&](const OwnedParts::Data& d) {
            return fmt::format("Data {{ element: {}, label: {} }}",
                               d.element ? (*d.element == ElementKind::Vertex ? "Some(Vertex)" : "Some(Edge)") : "None",
                               opt(d.label));
          },
          [](const OwnedParts::Schema&) { return std::string("Schema"); },
          [&](const OwnedParts::Definition& d) {
            return fmt::format("Definition {{ kind: {}, name: {} }}",
                               d.kind ? fmt::format("Some({})", definition::display(*d.kind)) : std::string("None"),
                               opt(d.name));
          },
          [](const OwnedParts::File& f) { return fmt::format("File(\"{}\")", base::utf8::lossy(f.path)); },
          [](const OwnedParts::Option& o) { return fmt::format("Option(\"{}\")", o.name); },
          [&](const OwnedParts::Custom& c) { return fmt::format("Custom {{ kind: \"{}\", name: {} }}", c.kind, opt(c.name)); },
      },
      value);
}

AccessRequestBuf AccessRequestBuf::from(const AccessRequest& request) {
  AccessRequestBuf out;
  out.action_kind = request.action.kind();
  out.custom_name = std::string(request.action.custom_name());
  out.resource.value = parts_as<std::string, std::string_view>(request.resource);
  return out;
}

// The last branch takes the Custom kind, the only one for which custom_name is read; the action
// then holds a view of that member.
AccessRequest AccessRequestBuf::as_request() const {
  Action action = action_kind == ActionKind::Read      ? Action::read()
                  : action_kind == ActionKind::Create  ? Action::create()
                  : action_kind == ActionKind::Update  ? Action::update()
                  : action_kind == ActionKind::Delete  ? Action::delete_()
                  : action_kind == ActionKind::Execute ? Action::execute()
                                                       : Action::custom(custom_name);
  return AccessRequest{action, resource.as_resource()};
}

error::AccessRequestBuf AccessRequestBuf::to_error() const {
  // The request borrows from this object, but what goes into the error is two kinds and two newly
  // built strings, so the error text does not depend on this buffer's lifetime.
  const AccessRequest r = as_request();
  return error::AccessRequestBuf{action_kind, r.action.display(), kind_of(r.resource), authorization::display(r.resource)};
}

}  // namespace marrowvine::graph::authorization
