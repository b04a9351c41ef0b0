// How the GraphML reader spreads the parsing of a document's graph body over threads. The
// defaults suit every caller; tests vary them to show that the outcome never depends on them.
#pragma once

#include <cstddef>
#include <expected>
#include <istream>
#include <optional>

#include "io/graphml.hpp"

namespace marrowvine::io {

struct GraphMLParsing {
  // Parsing threads besides the calling one; none: one per processor this process may use,
  // less one. 0 with `split` off: the one parsing thread the reader had before runs were cut.
  std::optional<std::size_t> threads{};
  // Whether the body is cut into runs at all; off: one parser reads the whole document.
  bool split = true;
  // The fewest bytes of whole elements in one run; 0: the default.
  std::size_t run_bytes = 0;
};

// graphml_import_outside_units with the parsing spread as `parsing` says.
std::expected<void, error::IOError> graphml_import_with_parsing(graph::TraversalGraph& graph, std::istream& in,
                                                                const BudgetTick& tick,
                                                                const GraphMLParsing& parsing);

}  // namespace marrowvine::io
