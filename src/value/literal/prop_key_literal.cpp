/*
 * Picks the rendering of a property key; whatever is not a name is read as a path.
 */
#include "value/literal/prop_key_literal.hpp"

#include "value/literal/pvalue.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::value::literal {

std::string script_prop_key(const PropKey& key) {
  if (key.is_name()) return script_string(key.as_name().view());
  return script_jpath(key.as_path());
}

}  // namespace marrowvine::value::literal
