// IOError: failures of reading and writing graph files (GraphML, GraphSON, JSON, snapshots), with their
// messages, help texts and causes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "error/diagnostic.hpp"
#include "error/kind_holder.hpp"
#include "error/graph_error.hpp"
#include "error/persist_error_base.hpp"

namespace marrowvine::error {

namespace io_error {
// The path is kept beside the system error because the message prints both. The OsError is stored
// as an object, not as text, so source() can return it.
struct FileRead {
  std::string path{};
  OsError source{};
};
// The parser's complaint is kept as text only, so this kind reports no cause.
struct XmlParse {
  std::uint64_t position = 0;
  std::string message{};
};
struct FileWrite {
  std::string path{};
  OsError source{};
};
struct GraphSONParse {
  std::size_t line = 0;
  std::string message{};
};
struct UnsupportedGraphSON {
  std::size_t line = 0;
  std::string reason{};
};
// Both fields are numbers that go into the message; the oversized input itself is not kept.
struct InputTooLarge {
  std::size_t line = 0;
  std::size_t limit = 0;
};
struct UnsupportedFormat {
  std::string path{};
};
struct JsonParse {
  JsonParseError error{};
};
struct Snapshot {
  std::string path{};
  // May be null. The message then shows an empty cause, and source() and help() return nothing.
  BoxedPersistError source{};
};
struct MissingAttribute {
  std::string element{};
  std::string attribute{};
};
// All four fields are strings, so a positional initializer with two of them swapped still
// compiles. Keep the order key, attribute, value, expected_type, or use designated initializers.
struct InvalidAttributeValue {
  std::string key{};
  std::string attribute{};
  std::string value{};
  std::string expected_type{};
};
struct NonFiniteFloat {
  std::string key{};
  // Held as text, ready to be placed in the message.
  std::string value{};
};
struct AmbiguousContainerImport {
  std::string key{};
  std::string declared{};
};
struct InvalidJsonValue {
  std::string key{};
  std::string declared{};
  std::string reason{};
};
// Has no default value, because GraphError has no default constructor; it must be built from an
// existing error.
struct Graph {
  GraphError error;
};
}  // namespace io_error

// The error of reading and writing graph files. Move-only.
class IOError : public KindHolder<io_error::FileRead, io_error::XmlParse, io_error::FileWrite,
                                  io_error::GraphSONParse, io_error::UnsupportedGraphSON, io_error::InputTooLarge,
                                  io_error::UnsupportedFormat, io_error::JsonParse, io_error::Snapshot,
                                  io_error::MissingAttribute, io_error::InvalidAttributeValue,
                                  io_error::NonFiniteFloat, io_error::AmbiguousContainerImport,
                                  io_error::InvalidJsonValue, io_error::Graph> {
 public:
  using FileRead = io_error::FileRead;
  using XmlParse = io_error::XmlParse;
  using FileWrite = io_error::FileWrite;
  using GraphSONParse = io_error::GraphSONParse;
  using UnsupportedGraphSON = io_error::UnsupportedGraphSON;
  using InputTooLarge = io_error::InputTooLarge;
  using UnsupportedFormat = io_error::UnsupportedFormat;
  using JsonParse = io_error::JsonParse;
  using Snapshot = io_error::Snapshot;
  using MissingAttribute = io_error::MissingAttribute;
  using InvalidAttributeValue = io_error::InvalidAttributeValue;
  using NonFiniteFloat = io_error::NonFiniteFloat;
  using AmbiguousContainerImport = io_error::AmbiguousContainerImport;
  using InvalidJsonValue = io_error::InvalidJsonValue;
  using Graph = io_error::Graph;

  using KindHolder::KindHolder;
  // Special members out of line: inline, each would instantiate the variant's in every includer.
  IOError(IOError&&) noexcept;
  // Declaring the moves removes the implicit copies, so an IOError is handed on with std::move or
  // by reference.
  IOError& operator=(IOError&&) noexcept;
  ~IOError();
  // Not explicit, so a function that returns IOError can return a GraphError directly. An existing
  // GraphError variable must be moved in.
  IOError(GraphError e);  // NOLINT: a graph error converts (out of line: a costly instantiation)

  // The text is built anew on each call and not cached, so it follows changes made through the
  // mutable kind().
  std::string message() const;
  std::optional<ErrorRef> source() const;
  std::vector<DetailEntry> details() const { return {}; }
  std::optional<std::string> help() const;
  std::string diagnostic_body() const;
};

}  // namespace marrowvine::error
