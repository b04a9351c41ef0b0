// The single source of the optimizer rules: their names, in the order a run applies them, and the
// classes that implement them expand from it. MV_OPTIMIZER_RULES(X): X(class, name) per rule.
#pragma once

#define MV_OPTIMIZER_RULES(X)                              \
  X(WhereUnnestRule, "where_unnest")                       \
  X(AddPropertyFoldRule, "add_property_fold")              \
  X(FilterReorderRule, "filter_reorder")                   \
  X(HasIdPushdownRule, "has_id_pushdown")                  \
  X(SourceFilterPushdownRule, "source_filter_pushdown")    \
  X(BarrierPushdownRule, "barrier_pushdown")               \
  X(GroupCountPushdownRule, "group_count_pushdown")        \
  X(CountPushdownRule, "count_pushdown")                   \
  X(LazyBarrierRule, "lazy_barrier")
