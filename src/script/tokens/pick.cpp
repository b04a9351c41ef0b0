/*
 * Gives the script text of a pick token; a value outside the enumerators reads as Pick.any.
 */
#include "script/tokens/pick.hpp"

namespace marrowvine::script::tokens::pick {

std::string_view text(Pick p) {
    switch (p) {
        case Pick::Any: return "Pick.any";
        case Pick::None: return "Pick.none";
        case Pick::Unproductive: return "Pick.unproductive";
    }
    return "Pick.any";
}

}  // namespace marrowvine::script::tokens::pick
