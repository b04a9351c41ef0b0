// The word tables of the text methods. Their sizes decide the draws, and so
// which entry a seed gives; the types below fix them.
#pragma once

#include <array>
#include <string_view>

namespace marrowvine::script::fake::tables {

struct CityRecord {
    std::string_view city;
    std::string_view state;  // the postal code of its state
};

struct StateRecord {
    std::string_view name;
    std::string_view abbr;
};

extern const std::array<std::string_view, 200> GIVEN_NAMES;
extern const std::array<std::string_view, 198> SURNAMES;
extern const std::array<std::string_view, 3> EMAIL_DOMAINS;
extern const std::array<std::string_view, 9> JOB_LEVELS;
extern const std::array<std::string_view, 15> JOB_AREAS;
extern const std::array<std::string_view, 12> JOB_ROLES;
extern const std::array<std::string_view, 60> STREET_NAMES;
extern const std::array<std::string_view, 13> STREET_SUFFIXES;
extern const std::array<CityRecord, 108> CITIES;
extern const std::array<StateRecord, 50> STATES;
extern const std::array<std::string_view, 60> COUNTRIES;
extern const std::array<std::string_view, 12> COMPANY_SUFFIXES;
extern const std::array<std::string_view, 123> WORDS;
extern const std::array<std::string_view, 6> TOP_LEVEL_DOMAINS;
extern const std::array<std::string_view, 117> LOREM_WORDS;

// Every Lorem ipsum text begins with it before being cut to its length.
inline constexpr std::string_view LOREM_OPENING = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.";
static_assert(LOREM_OPENING.size() == 56);

// The entry at a uniform position of a table.
template <class Rng, class T, std::size_t N>
const T& draw(Rng& rng, const std::array<T, N>& table) {
    return table[rng.below(N)];
}

}  // namespace marrowvine::script::fake::tables
