/*
 * Builds the text results of a generator from its word tables and binds them to script functions.
 * Most methods are a callable that takes the Rng and returns a string; fake_text_method wraps it
 * so that its draws run under one lock, and register_texts adds it under one or two names. The
 * email and lorem overloads with arguments are registered directly. Where a text needs several
 * draws, earlier ones are stored in variables before formatting, because C++ leaves the evaluation
 * order of function arguments open and the draw order must stay fixed for a seed.
 */
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <vector>

#include "lang/display_text.hpp"
#include "script/fake/methods.hpp"
#include "script/fake/tables.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::fake {

using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptValue;
using tables::draw;

// The largest text lorem makes; it bounds the reservation made up front.
inline constexpr int64_t kLoremMaxBytes = 16777216;

// Works on the first byte and only for a to z, so empty text and text that begins with a digit or
// a non-ASCII character come back unchanged.
std::string capitalize(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Drops every byte that is not an ASCII letter or digit, so "O'Brien" becomes "obrien" and a text
// of symbols alone becomes empty. Callers have to allow for an empty result.
std::string slug(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out.push_back(c);
    }
    return out;
}

// Splits the name at Unicode white space, slugs each piece and joins them with dots: "Ana Li-Roy"
// gives "ana.liroy".
std::string email_local_part(std::string_view name) {
    std::vector<std::string> pieces;
    size_t pos = 0, piece_start = 0;
    bool in_piece = false;
    auto close_piece = [&](size_t end) {
        // Pieces that slug to nothing are left out, so "Ana - Li" gives "ana.li" and not two dots
        // in a row.
        std::string s = slug(name.substr(piece_start, end - piece_start));
        if (!s.empty()) pieces.push_back(std::move(s));
    };
    while (pos < name.size()) {
        // Kept because decode_utf8 moves pos past the character. A piece has to end where the
        // space starts: in "ab cd" it closes at 2, although pos is already 3.
        const size_t at = pos;
        const char32_t c = lang::decode_utf8(name, pos);
        const bool space = u_isUWhiteSpace(static_cast<UChar32>(c));
        if (space && in_piece) close_piece(at);
        if (!space && !in_piece) piece_start = at;
        in_piece = !space;
    }
    // The last piece has no space after it to close it.
    if (in_piece) close_piece(name.size());
    // Empty names and names without an ASCII letter or digit still need something before the
    // number.
    if (pieces.empty()) return "user";
    return fmt::format("{}", fmt::join(pieces, "."));
}

std::string lorem_sentence(Rng& rng) {
    // m is 0 to 8, which gives 6 to 14 words. One sentence in three on average gets a comma, after
    // word index 2 to m + 4, while the last index is m + 5. With m = 0 that is index 2, 3 or 4 out
    // of 0 to 5. Without a comma, UINT64_MAX is an index the loop cannot reach.
    const uint64_t m = rng.below(9);
    // No comma after the first two words nor after the last one.
    const uint64_t comma_after = rng.below(3) == 0 ? rng.below(m + 3) + 2 : UINT64_MAX;
    std::string out;
    for (uint64_t i = 0; i < m + 6; ++i) {
        const std::string_view w = draw(rng, tables::LOREM_WORDS);
        if (i == 0) {
            out = capitalize(w);
        } else {
            out.push_back(' ');
            out.append(w);
        }
        if (i == comma_after) out.push_back(',');
    }
    out.push_back('.');
    return out;
}

std::string lorem_paragraph(Rng& rng) {
    // Three to seven sentences, with the count drawn before any of them.
    const uint64_t sentences = rng.below(5) + 3;
    std::string out;
    for (uint64_t i = 0; i < sentences; ++i) {
        if (i > 0) out.push_back(' ');
        out += lorem_sentence(rng);
    }
    return out;
}

std::string ScriptFake::email_for(std::string_view name) const {
    // The name is slugged before the lock is taken.
    const std::string local = email_local_part(name);
    return rng([&](Rng& r) {
        const uint64_t k = r.below(99);
        return fmt::format("{}{}@{}", local, k + 1, draw(r, tables::EMAIL_DOMAINS));
    });
}

namespace {

// Ranges from 1001 to 99950 and is padded to five digits, so the lowest shows as 01001.
std::string fake_zip(Rng& rng) { return fmt::format("{:05}", rng.below(98950) + 1001); }

std::string fake_job_title(Rng& rng) {
    const std::string_view level = draw(rng, tables::JOB_LEVELS);
    const std::string_view area = draw(rng, tables::JOB_AREAS);
    const std::string_view role = draw(rng, tables::JOB_ROLES);
    // Two of the nine levels are empty; this branch avoids a leading space. All three draws have
    // been made by now, so both forms advance the generator alike.
    if (level.empty()) return fmt::format("{} {}", area, role);
    return fmt::format("{} {} {}", level, area, role);
}

std::string fake_company(Rng& rng) {
    // Picks one of three forms with equal chance: surname and suffix, two surnames, or two
    // capitalised words and a suffix. The forms do not all take the same number of table draws, so
    // the choice also affects later results.
    switch (rng.below(3)) {
        case 0: {
            const std::string_view surname = draw(rng, tables::SURNAMES);
            return fmt::format("{} {}", surname, draw(rng, tables::COMPANY_SUFFIXES));
        }
        case 1: {
            const std::string_view first = draw(rng, tables::SURNAMES);
            return fmt::format("{} & {}", first, draw(rng, tables::SURNAMES));
        }
        default: {
            const std::string a = capitalize(draw(rng, tables::WORDS));
            const std::string b = capitalize(draw(rng, tables::WORDS));
            return fmt::format("{} {} {}", a, b, draw(rng, tables::COMPANY_SUFFIXES));
        }
    }
}

std::string fake_sentence(Rng& rng) {
    // Four to twelve words, taken from WORDS and without commas, unlike lorem_sentence.
    const uint64_t words = rng.below(9) + 4;
    std::string out;
    for (uint64_t i = 0; i < words; ++i) {
        const std::string_view w = draw(rng, tables::WORDS);
        if (i == 0) {
            out = capitalize(w);
        } else {
            out.push_back(' ');
            out.append(w);
        }
    }
    out.push_back('.');
    return out;
}

// Makes a text of exactly n bytes, where n is drawn from lo to hi inclusive. The caller must have
// checked the bounds, since n is cast to an unsigned size.
std::string fake_lorem(Rng& rng, int64_t lo, int64_t hi) {
    const auto n = static_cast<size_t>(rng.between(lo, hi));
    std::string out;
    // The extra room is for the part of the last paragraph that runs past n; the string still
    // grows by itself if that is not enough.
    out.reserve(n + 512);
    out.append(tables::LOREM_OPENING);
    // The last paragraph is drawn whole even when the cut keeps none of it.
    while (out.size() < n) {
        out.append("\n\n");
        out += lorem_paragraph(rng);
    }
    // Must come before out.back(), which is undefined on an empty string.
    if (n == 0) return {};
    // The cut may fall inside a word, and the last byte is then overwritten with a full stop: n =
    // 5 turns "Lorem" into "Lore.". Up to n = 56 the opening alone is enough and no paragraph is
    // drawn.
    out.resize(n);
    out.back() = '.';
    return out;
}

// A text method without arguments: its result is built from draws under one lock.
template <class F>
lang::NativeCallable fake_text_method(F make) {
    // Captured by value, because the returned callable is used after this function has ended.
    return [make](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::string(receiver_of(args[0]).rng(make));
    };
}

}  // namespace

void register_texts(registry::Registry& reg) {
    const lang::ParamType self = registry::mut_param<ScriptFake>();
    // The snake_case name, then its camelCase alias when it has one, with the same function.
    auto method = [&](std::string_view name, std::string_view alias, lang::NativeCallable call) {
        // call is passed on without a move, since the alias registration may still need it.
        reg.register_fn(std::string(name), {self}, "string", call);
        if (!alias.empty()) reg.register_fn(std::string(alias), {self}, "string", call);
    };

    method("first_name", "firstName",
           fake_text_method([](Rng& r) { return std::string(draw(r, tables::GIVEN_NAMES)); }));
    method("last_name", "lastName", fake_text_method([](Rng& r) { return std::string(draw(r, tables::SURNAMES)); }));
    method("full_name", "fullName", fake_text_method([](Rng& r) {
               const std::string_view given = draw(r, tables::GIVEN_NAMES);
               return fmt::format("{} {}", given, draw(r, tables::SURNAMES));
           }));
    // The full surname is drawn although only its first letter is used. A number from 1 to 999
    // follows, as in "marys1".
    method("username", "", fake_text_method([](Rng& r) {
               const std::string given = slug(draw(r, tables::GIVEN_NAMES));
               const std::string surname = slug(draw(r, tables::SURNAMES));
               const uint64_t k = r.below(999);
               return fmt::format("{}{}{}", given, surname.substr(0, 1), k + 1);
           }));
    // Draws given name, surname, number and domain, in that order. The overload below takes a name
    // instead and makes only the last two draws.
    method("email", "", fake_text_method([](Rng& r) {
               const std::string given = slug(draw(r, tables::GIVEN_NAMES));
               const std::string surname = slug(draw(r, tables::SURNAMES));
               const uint64_t k = r.below(99);
               return fmt::format("{}.{}{}@{}", given, surname, k + 1, draw(r, tables::EMAIL_DOMAINS));
           }));
    reg.register_fn("email", {self, lang::t_string()}, "string",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        return ScriptValue::string(receiver_of(args[0]).email_for(args[1].as_string()));
                    });
    // The area code runs from 201 to 989. The rest stays within 555-0100 to 555-0199, the range
    // set aside for fictional numbers, so widening the last draw would leave it.
    method("phone", "", fake_text_method([](Rng& r) {
               const uint64_t area = r.below(789) + 201;
               return fmt::format("+1-{}-555-01{:02}", area, r.below(100));
           }));
    method("job_title", "jobTitle", fake_text_method(fake_job_title));
    method("street_name", "streetName", fake_text_method([](Rng& r) {
               const std::string_view name = draw(r, tables::STREET_NAMES);
               return fmt::format("{} {}", name, draw(r, tables::STREET_SUFFIXES));
           }));
    // House numbers run from 1 to 9999.
    method("street_address", "streetAddress", fake_text_method([](Rng& r) {
               const uint64_t house = r.below(9999) + 1;
               const std::string_view name = draw(r, tables::STREET_NAMES);
               return fmt::format("{} {} {}", house, name, draw(r, tables::STREET_SUFFIXES));
           }));
    method("city", "", fake_text_method([](Rng& r) { return std::string(draw(r, tables::CITIES).city); }));
    method("state", "", fake_text_method([](Rng& r) { return std::string(draw(r, tables::STATES).name); }));
    method("state_abbr", "stateAbbr",
           fake_text_method([](Rng& r) { return std::string(draw(r, tables::STATES).abbr); }));
    method("zip_code", "zipCode", fake_text_method(fake_zip));
    method("country", "", fake_text_method([](Rng& r) { return std::string(draw(r, tables::COUNTRIES)); }));
    method("address", "", fake_text_method([](Rng& r) {
               const uint64_t house = r.below(9999) + 1;
               const std::string_view name = draw(r, tables::STREET_NAMES);
               const std::string_view suffix = draw(r, tables::STREET_SUFFIXES);
               // Only the address pairs a city with the state it lies in.
               const tables::CityRecord& city = draw(r, tables::CITIES);
               // The zip code is drawn last and independently, so it need not belong to the city
               // or state printed before it.
               return fmt::format("{} {} {}, {}, {} {}", house, name, suffix, city.city, city.state, fake_zip(r));
           }));
    method("company", "", fake_text_method(fake_company));
    // Surname and word are joined without a separator, and only the surname goes through slug.
    method("domain_name", "domainName", fake_text_method([](Rng& r) {
               const std::string surname = slug(draw(r, tables::SURNAMES));
               const std::string_view word = draw(r, tables::WORDS);
               return fmt::format("{}{}.{}", surname, word, draw(r, tables::TOP_LEVEL_DOMAINS));
           }));
    method("word", "", fake_text_method([](Rng& r) { return std::string(draw(r, tables::WORDS)); }));
    method("sentence", "", fake_text_method(fake_sentence));
    reg.register_fn(
        "lorem", {self, lang::t_int(), lang::t_int()}, "Result<string>",
        [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            const int64_t lo = args[1].as_int(), hi = args[2].as_int();
            // Checked before the draw: a negative bound would become a huge size when cast, and
            // the upper limit caps what one call can allocate. lorem(0, 0) is allowed and gives an
            // empty string.
            if (lo < 0 || lo > hi || hi > kLoremMaxBytes)
                return std::unexpected(argument_error("lorem", fmt::format("0 <= lo <= hi <= {}", kLoremMaxBytes),
                                                      fmt::format("lo = {}, hi = {}", lo, hi)));
            return ScriptValue::string(receiver_of(args[0]).rng([&](Rng& r) { return fake_lorem(r, lo, hi); }));
        });
    // The functions that fake_lorem builds on are registered as they are, so these texts do not
    // begin with the fixed opening.
    method("lorem_sentence", "loremSentence", fake_text_method(lorem_sentence));
    method("lorem_paragraph", "loremParagraph", fake_text_method(lorem_paragraph));
}

}  // namespace marrowvine::script::fake
