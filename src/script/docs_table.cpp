/*
 * Compiles the included rows into a constant array that table() views.
 */
#include "script/docs.hpp"

namespace marrowvine::script::docs {

namespace {

constexpr DocRow kRows[] = {
#include "script/docs_rows.inc"
};

}  // namespace

std::span<const DocRow> table() { return kRows; }

}  // namespace marrowvine::script::docs
