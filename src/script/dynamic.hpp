// Every converter between script values and the values of steps and graphs.
#pragma once

#include "script/dynamic/by_args.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/id_args.hpp"
#include "script/dynamic/json.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/predicate_args.hpp"
#include "script/dynamic/schema_args.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/dynamic/traversal_args.hpp"
