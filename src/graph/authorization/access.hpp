// The access-request vocabulary: an action on a resource, in a borrowed form
// that issuers build on the fly and an owned form that outlives a check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/access_request.hpp"
#include "graph/definition/catalog.hpp"
#include "graph/schema/schema.hpp"

namespace marrowvine::graph::authorization {

using error::ActionKind;
using error::ResourceKind;
using schema::ElementKind;
using definition::DefinitionKind;

// Read ... Execute, or a custom action named by its issuer.
class Action {
 public:
  static Action read() { return Action(ActionKind::Read); }
  static Action create() { return Action(ActionKind::Create); }
  static Action update() { return Action(ActionKind::Update); }
  static Action delete_() { return Action(ActionKind::Delete); }
  static Action execute() { return Action(ActionKind::Execute); }
  static Action custom(std::string_view name) { return Action(ActionKind::Custom, name); }

  ActionKind kind() const noexcept { return kind_; }
  // The custom name; empty for the other actions.
  std::string_view custom_name() const noexcept { return name_; }
  // The kind's word, or the custom name itself.
  std::string display() const;

 private:
  explicit Action(ActionKind kind, std::string_view name = {}) : kind_(kind), name_(name) {}
  ActionKind kind_;
  std::string_view name_;
};

// The parts of a resource, over the type of its texts: views in a request being checked
// (Resource), owned texts in one kept past the check (ResourceBuf). The two share the
// alternatives' order, which is the declaration order, not the ResourceKind order.
template <class Text>
struct ResourceParts {
  struct Data {
    std::optional<ElementKind> element;
    std::optional<Text> label;
  };
  struct Schema {};
  struct Definition {
    std::optional<DefinitionKind> kind;
    std::optional<Text> name;
  };
  struct File {
    Text path;
  };
  struct Option {
    Text name;
  };
  struct Custom {
    Text kind;
    std::optional<Text> name;
  };
  using Variant = std::variant<Data, Schema, Definition, File, Option, Custom>;
};

namespace resource {
using Parts = ResourceParts<std::string_view>;
using Data = Parts::Data;
using Schema = Parts::Schema;
using Definition = Parts::Definition;
using File = Parts::File;
using Option = Parts::Option;
using Custom = Parts::Custom;
}  // namespace resource

using Resource = resource::Parts::Variant;

ResourceKind kind_of(const Resource& r);
std::string display(const Resource& r);

struct AccessRequest {
  Action action;
  Resource resource;
  // The action's display, one blank, the resource's display.
  std::string display() const;
};

using OwnedParts = ResourceParts<std::string>;

struct ResourceBuf {
  OwnedParts::Variant value;
  Resource as_resource() const;
  // Variant name and fields, for diagnostic dumps.
  std::string debug() const;
};

struct AccessRequestBuf {
  ActionKind action_kind = ActionKind::Read;
  std::string custom_name;  // the custom action's name
  ResourceBuf resource;

  static AccessRequestBuf from(const AccessRequest& request);
  AccessRequest as_request() const;
  std::string display() const { return as_request().display(); }
  // The form the permission-denied error carries.
  error::AccessRequestBuf to_error() const;
};

}  // namespace marrowvine::graph::authorization
