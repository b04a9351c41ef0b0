// How the reader of one-record-per-line input spreads the parsing of its lines over threads. The
// defaults suit every caller; tests vary them to show that the outcome never depends on them.
#pragma once

#include <cstddef>
#include <expected>
#include <istream>
#include <optional>

#include "io/graphson.hpp"

namespace marrowvine::io::graphson {

struct LineParsing {
  // Parsing threads besides the calling one; none: one per processor this process may use, less one.
  std::optional<std::size_t> threads{};
  // Line text gathered into one batch before it is handed out; 0: the default.
  std::size_t batch_bytes = 0;
  // The fewest held edge copies a thread resolves or checks; 0: the default.
  std::size_t copies_per_check = 0;
};

// import_outside_units with the parsing spread as `parsing` says.
std::expected<ImportReport, error::IOError> import_with_parsing(const GraphSONImport& options,
                                                                graph::TraversalGraph& graph, std::istream& in,
                                                                const BudgetTick& tick, const LineParsing& parsing);

}  // namespace marrowvine::io::graphson
