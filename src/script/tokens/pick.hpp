// Pick: the option keys Pick.any, Pick.none and Pick.unproductive of choose() and branch().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marrowvine::script::tokens::pick {

enum class Pick : std::uint8_t { Any = 0, None = 1, Unproductive = 2 };

// "Pick.any", "Pick.none", "Pick.unproductive".
std::string_view text(Pick p);
inline std::string token_literal(Pick p) { return std::string(text(p)); }

}  // namespace marrowvine::script::tokens::pick

namespace marrowvine::script::tokens {
using pick::Pick;
}
