// Every step method of the script traversal value, for the registration tables.
// Each is a plain function: (call context when it converts values, receiver,
// arguments) -> the new traversal value, or StepResult when it can refuse.
#pragma once

#include "script/builder/branching.hpp"
#include "script/builder/filters.hpp"
#include "script/builder/grouping.hpp"
#include "script/builder/has_filters.hpp"
#include "script/builder/merge.hpp"
#include "script/builder/mutation.hpp"
#include "script/builder/navigation.hpp"
#include "script/builder/path_steps.hpp"
#include "script/builder/projection.hpp"
#include "script/builder/repeat.hpp"
#include "script/builder/select_labels.hpp"
#include "script/builder/source_options.hpp"
#include "script/builder/start_map.hpp"
#include "script/builder/strings.hpp"
#include "script/builder/traversal_ops.hpp"
