// The lowering rules of values(), count(), cap() and the slicing steps
// limit, skip, tail and range (declared with the other rules in lower.hpp).
//
// Counts and bounds are taken as recorded: a negative count of limit, skip
// or tail reaches the engine step as its two's-complement bits, and range
// judges its own bounds when it runs.
#pragma once

#include "script/lower/lower.hpp"
