#pragma once
// Script literals of predicate operands and property-key arguments.

#include <string>

#include "value/json_path/json_path.hpp"
#include "value/predicate/predicate.hpp"

namespace marrowvine::value::literal {

void write_pvalue(std::string& out, const predicate::PValue& value);
std::string script_pvalue(const predicate::PValue& value);
// "jpath(\"$.a.b\")".
std::string script_jpath(const json_path::JsonPath& path);

}  // namespace marrowvine::value::literal
