// Plain lowercase English words.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

// Used by word, sentence, company and domain_name. The last joins the entry to a surname without
// passing it through slug, so each entry has to be lowercase ASCII letters to fit in a domain
// label; a space or an apostrophe would go straight into the result. Company and sentence
// capitalise through capitalize, which changes only the first letter. With Smith and "com",
// position 0 makes "smithapple.com".
constinit const std::array<std::string_view, 123> WORDS = std::to_array<std::string_view>({
    "apple", "river", "mountain", "ocean", "forest", "garden", "window", "bridge", "castle", "engine",
    "silver", "golden", "quiet", "bright", "simple", "rapid", "gentle", "ancient", "modern", "hidden",
    "summer", "winter", "autumn", "spring", "morning", "evening", "shadow", "light", "stone", "cloud",
    "thunder", "signal", "harbor", "island", "valley", "meadow", "canyon", "desert", "prairie", "village",
    "market", "station", "library", "museum", "theater", "journey", "story", "letter", "number", "system",
    "network", "pattern", "circle", "square", "harvest", "planet", "orbit", "rocket", "comet", "crystal",
    "marble", "copper", "iron", "timber", "canvas", "paper", "ribbon", "button", "pocket", "basket",
    "ladder", "lantern", "candle", "mirror", "compass", "anchor", "sail", "voyage", "beacon", "tower",
    "falcon", "eagle", "otter", "badger", "rabbit", "tiger", "dolphin", "maple", "cedar", "willow", "pepper",
    "honey", "ginger", "lemon", "olive", "cherry", "berry", "coffee", "bread", "butter", "cheese", "tomato",
    "orange", "purple", "yellow", "green", "blue", "crimson", "velvet", "cotton", "linen", "wool", "smooth",
    "steady", "clever", "brave", "kind", "puzzle", "thimble", "saddle", "kettle", "feather", "blanket"
});

}  // namespace marrowvine::script::fake::tables
