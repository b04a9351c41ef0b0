/*
 * Fills one registry with the script vocabulary by running each area's registration function in a
 * fixed sequence; all of them write into the same registry.
 */
#include "script/register_all.hpp"

#include "script/fake/fake.hpp"
#include "script/register/steps.hpp"
#include "script/register/terminal_types.hpp"
#include "script/register/schema_map.hpp"
#include "script/register/terminals.hpp"
#include "script/register/tokens.hpp"
#include "script/register_graph_source.hpp"
#include "script/register_values.hpp"
#include "script/saved_query/saved_queries.hpp"
#include "script/schema_admin/methods.hpp"

namespace marrowvine::script::register_ {

void register_all(registry::Registry& reg) {
    register_graph_source(reg);
    // tokens::register_all expects the GraphSource registrations to be in place, so it stays below
    // register_graph_source.
    tokens::register_all(reg);
    register_values(reg);
    terminal_types::register_types(reg);
    register_schema(reg);
    register_terminals(reg);
    terminals::register_all(reg);
    terminal_types::register_render_terminals(reg);
    steps::register_all(reg);
    saved_query::register_all(reg);
    schema_admin::register_all(reg);
    fake::register_all(reg);
}

}  // namespace marrowvine::script::register_
