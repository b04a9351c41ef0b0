// AccessRequestBuf: the owned copy of a refused access request that the permission error carries, with the
// action and resource kinds its help reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marrowvine::error {

enum class ActionKind : std::uint8_t { Read, Create, Update, Delete, Execute, Custom };
enum class ResourceKind : std::uint8_t { Data, Schema, File, Option, Definition, Custom };

std::string_view display_name(ActionKind kind);
std::string_view display_name(ResourceKind kind);

// A borrowed view of a refused request.
struct AccessRequest {
  ActionKind action_kind;
  std::string_view action;    // the action's display form
  ResourceKind resource_kind;
  std::string_view resource;  // the resource's display form
  // The action's display form, one blank, the resource's display form.
  std::string display() const;
};

// The refused request as the permission check saw it: each part's kind and display form.
struct AccessRequestBuf {
  ActionKind action_kind = ActionKind::Read;
  std::string action;
  ResourceKind resource_kind = ResourceKind::Data;
  std::string resource;

  AccessRequest as_request() const { return AccessRequest{action_kind, action, resource_kind, resource}; }
  std::string display() const { return as_request().display(); }
  bool operator==(const AccessRequestBuf&) const = default;
};

}  // namespace marrowvine::error
