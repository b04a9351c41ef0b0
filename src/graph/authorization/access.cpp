#include "graph/authorization/access.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "error/overloaded.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::graph::authorization {

namespace {

using value::literal::script_string;

std::string_view element_word(ElementKind k) { return k == ElementKind::Vertex ? "vertex" : "edge"; }

// A path's bytes as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string Action::display() const {
  if (kind_ == ActionKind::Custom) return std::string(name_);
  return std::string(error::display_name(kind_));
}

ResourceKind kind_of(const Resource& r) {
  static constexpr ResourceKind kKinds[] = {ResourceKind::Data,   ResourceKind::Schema, ResourceKind::Definition,
                                            ResourceKind::File,   ResourceKind::Option, ResourceKind::Custom};
  return kKinds[r.index()];
}

std::string display(const Resource& r) {
  return std::visit(
      error::Overloaded{
          [](const resource::Data& d) -> std::string {
            if (d.element && d.label) return fmt::format("Data({} {})", element_word(*d.element), script_string(*d.label));
            if (d.element) return fmt::format("Data({})", element_word(*d.element));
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
            return fmt::format("File({})", script_string(lossy_utf8(f.path)));
          },
          [](const resource::Option& o) -> std::string { return fmt::format("Option({})", script_string(o.name)); },
          [](const resource::Custom& c) -> std::string {
            if (c.name) return fmt::format("{}({})", c.kind, script_string(*c.name));
            return std::string(c.kind);
          },
      },
      r);
}

std::string AccessRequest::display() const {
  return fmt::format("{} {}", action.display(), authorization::display(resource));
}

Resource ResourceBuf::as_resource() const {
  return std::visit(error::Overloaded{
                        [](const owned::Data& d) -> Resource {
                          return resource::Data{d.element, d.label ? std::optional<std::string_view>(*d.label)
                                                                   : std::nullopt};
                        },
                        [](const owned::Schema&) -> Resource { return resource::Schema{}; },
                        [](const owned::Definition& d) -> Resource {
                          return resource::Definition{d.kind, d.name ? std::optional<std::string_view>(*d.name)
                                                                     : std::nullopt};
                        },
                        [](const owned::File& f) -> Resource { return resource::File{f.path}; },
                        [](const owned::Option& o) -> Resource { return resource::Option{o.name}; },
                        [](const owned::Custom& c) -> Resource {
                          return resource::Custom{c.kind, c.name ? std::optional<std::string_view>(*c.name)
                                                                 : std::nullopt};
                        },
                    },
                    value);
}

std::string ResourceBuf::debug() const {
  auto opt = [](const std::optional<std::string>& s) { return s ? fmt::format("Some(\"{}\")", *s) : "None"; };
  return std::visit(
      error::Overloaded{
          [&](const owned::Data& d) {
            return fmt::format("Data {{ element: {}, label: {} }}",
                               d.element ? (*d.element == ElementKind::Vertex ? "Some(Vertex)" : "Some(Edge)") : "None",
                               opt(d.label));
          },
          [](const owned::Schema&) { return std::string("Schema"); },
          [&](const owned::Definition& d) {
            return fmt::format("Definition {{ kind: {}, name: {} }}",
                               d.kind ? fmt::format("Some({})", definition::display(*d.kind)) : std::string("None"),
                               opt(d.name));
          },
          [](const owned::File& f) { return fmt::format("File(\"{}\")", lossy_utf8(f.path)); },
          [](const owned::Option& o) { return fmt::format("Option(\"{}\")", o.name); },
          [&](const owned::Custom& c) { return fmt::format("Custom {{ kind: \"{}\", name: {} }}", c.kind, opt(c.name)); },
      },
      value);
}

AccessRequestBuf AccessRequestBuf::from(const AccessRequest& request) {
  AccessRequestBuf out;
  out.action_kind = request.action.kind();
  out.custom_name = std::string(request.action.custom_name());
  auto own = [](const std::optional<std::string_view>& s) {
    return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
  };
  out.resource.value = std::visit(
      error::Overloaded{
          [&](const resource::Data& d) -> decltype(out.resource.value) { return owned::Data{d.element, own(d.label)}; },
          [](const resource::Schema&) -> decltype(out.resource.value) { return owned::Schema{}; },
          [&](const resource::Definition& d) -> decltype(out.resource.value) {
            return owned::Definition{d.kind, own(d.name)};
          },
          [](const resource::File& f) -> decltype(out.resource.value) { return owned::File{std::string(f.path)}; },
          [](const resource::Option& o) -> decltype(out.resource.value) { return owned::Option{std::string(o.name)}; },
          [&](const resource::Custom& c) -> decltype(out.resource.value) {
            return owned::Custom{std::string(c.kind), own(c.name)};
          },
      },
      request.resource);
  return out;
}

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
  const AccessRequest r = as_request();
  return error::AccessRequestBuf{action_kind, r.action.display(), kind_of(r.resource), authorization::display(r.resource)};
}

}  // namespace marrowvine::graph::authorization
