// English surnames, one capitalised word each.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

// Serves personal names, company names and domain names. Email and domain_name use the whole entry
// after slug, while username keeps just its first letter, so entries should start with an ASCII
// letter. Position 0 gives "Smith" as a last name, "s" in a username and "smith" in an address. A
// company of two surnames draws twice from here without comparing them, so "Smith & Smith" can
// occur. Some entries, such as James and Scott, are also given names, which makes a full name like
// "James James" possible. Reordering changes the results of existing seeds in all these methods.
constinit const std::array<std::string_view, 198> SURNAMES = std::to_array<std::string_view>({
    "Smith", "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis", "Wilson", "Anderson", "Taylor",
    "Thomas", "Moore", "Jackson", "Martin", "Lee", "Thompson", "White", "Harris", "Clark", "Lewis",
    "Robinson", "Walker", "Young", "Allen", "King", "Wright", "Scott", "Hill", "Green", "Adams", "Baker",
    "Nelson", "Carter", "Mitchell", "Roberts", "Turner", "Phillips", "Campbell", "Kelley", "Evans",
    "Edwards", "Collins", "Stewart", "Morris", "Murphy", "Cook", "Rogers", "Morgan", "Peterson", "Cooper",
    "Reed", "Bailey", "Bell", "Kelly", "Howard", "Ward", "Cox", "Richardson", "Wood", "Watson", "Brooks",
    "Bennett", "Gray", "James", "Hughes", "Price", "Sanders", "Myers", "Long", "Ross", "Foster", "Powell",
    "Jenkins", "Perry", "Russell", "Sullivan", "Butler", "Barnes", "Fisher", "Henderson", "Coleman",
    "Simmons", "Patterson", "Jordan", "Reynolds", "Hamilton", "Graham", "Wallace", "Cole", "West", "Hayes",
    "Bryant", "Griffin", "Ellis", "Stevens", "Murray", "Ford", "Marshall", "Owens", "Harrison", "Kennedy",
    "Wells", "Fox", "Hunt", "Palmer", "Mills", "Rose", "Rice", "Black", "Holmes", "Stone", "Hawkins", "Dunn",
    "Perkins", "Hudson", "Spencer", "Gardner", "Stephens", "Payne", "Pierce", "Berry", "Matthews", "Arnold",
    "Wagner", "Willis", "Ray", "Watkins", "Olson", "Carroll", "Duncan", "Snyder", "Hart", "Cunningham",
    "Bradley", "Lane", "Andrews", "Harper", "Riley", "Armstrong", "Carpenter", "Weaver", "Greene",
    "Lawrence", "Elliott", "Sims", "Austin", "Peters", "Parker", "Franklin", "Lawson", "Fields", "Ryan",
    "Carr", "Wheeler", "Chapman", "Oliver", "Montgomery", "Richards", "Williamson", "Johnston", "Banks",
    "Meyer", "Bishop", "Howell", "Morrison", "Hansen", "Harvey", "Little", "Burton", "Stanley", "George",
    "Jacobs", "Reid", "Fuller", "Lynch", "Dean", "Gilbert", "Garrett", "Welch", "Larson", "Frazier", "Burke",
    "Hanson", "Day", "Bowman", "Fowler", "Brewer", "Hoffman", "Carlson", "Pearson", "Holland", "Douglas",
    "Fleming", "Jensen", "Byrd", "Davidson", "Hopkins", "May"
});

}  // namespace marrowvine::script::fake::tables
