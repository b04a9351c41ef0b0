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
  // Threads parsing runs besides the calling one; none: one per processor this process may
  // use, less one. With any, the reading ahead and the resolving of ids in document order run
  // on a thread each as well; with 0 the calling thread does everything.
  std::optional<std::size_t> threads{};
  // Whether the body is cut into runs at all; off: one parser, on a thread of its own, reads
  // the whole document while the calling thread adds.
  bool split = true;
  // The fewest bytes of whole elements in one run; 0: the default.
  std::size_t run_bytes = 0;
};

// graphml_import_outside_units with the parsing spread as `parsing` says.
std::expected<void, error::IOError> graphml_import_with_parsing(graph::TraversalGraph& graph, std::istream& in,
                                                                const BudgetTick& tick,
                                                                const GraphMLParsing& parsing);

}  // namespace marrowvine::io
