// The single source of the traversal value kinds' order: the kind enum, the value variant and the
// kind names in messages expand from it.
// MV_VALUE_KINDS(FIRST, NEXT): FIRST(payload type in value::tv, name in messages) for the first kind
// and NEXT for each after it, so that a list needing separators only between items can be built.
#pragma once

#define MV_VALUE_KINDS(FIRST, NEXT)     \
  FIRST(Computed, "computed")           \
  NEXT(VertexProperty, "vertexProperty") \
  NEXT(Vertex, "vertex")                \
  NEXT(Edge, "edge")                    \
  NEXT(EdgeProperty, "edgeProperty")    \
  NEXT(PathProperty, "pathProperty")    \
  NEXT(Path, "path")                    \
  NEXT(Record, "record")                \
  NEXT(Object, "object")                \
  NEXT(Entry, "entry")                  \
  NEXT(Array, "array")                  \
  NEXT(Schema, "schema")                \
  NEXT(Graph, "graph")
