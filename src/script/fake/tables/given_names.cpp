// English given names, one capitalised word each.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

// Used by first_name, full_name, username and the email method without arguments. In all four it
// is the first draw, so fresh generators with one seed give the same given name in each. Position
// 1 here and position 0 in SURNAMES give "Mary Smith" as a full name and "marys" before the number
// of a username. The last two methods pass the entry through slug, which keeps only ASCII letters
// and digits: an accented letter would vanish from an address while still showing in the full
// name. Reordering entries changes the names that existing seeds give.
constinit const std::array<std::string_view, 200> GIVEN_NAMES = std::to_array<std::string_view>({
    "James", "Mary", "John", "Patricia", "Robert", "Jennifer", "Michael", "Linda", "William", "Elizabeth",
    "David", "Barbara", "Richard", "Susan", "Joseph", "Jessica", "Thomas", "Sarah", "Charles", "Karen",
    "Christopher", "Nancy", "Daniel", "Lisa", "Matthew", "Betty", "Anthony", "Margaret", "Mark", "Sandra",
    "Donald", "Ashley", "Steven", "Kimberly", "Paul", "Emily", "Andrew", "Donna", "Joshua", "Michelle",
    "Kenneth", "Dorothy", "Kevin", "Carol", "Brian", "Amanda", "George", "Melissa", "Edward", "Deborah",
    "Ronald", "Stephanie", "Timothy", "Rebecca", "Jason", "Sharon", "Jeffrey", "Laura", "Ryan", "Cynthia",
    "Jacob", "Kathleen", "Gary", "Amy", "Nicholas", "Shirley", "Eric", "Angela", "Jonathan", "Helen",
    "Stephen", "Anna", "Larry", "Brenda", "Justin", "Pamela", "Scott", "Nicole", "Brandon", "Emma",
    "Benjamin", "Samantha", "Samuel", "Katherine", "Gregory", "Christine", "Frank", "Debra", "Alexander",
    "Rachel", "Raymond", "Catherine", "Patrick", "Carolyn", "Jack", "Janet", "Dennis", "Ruth", "Jerry",
    "Heather", "Tyler", "Diane", "Aaron", "Virginia", "Henry", "Julie", "Adam", "Joyce", "Douglas",
    "Victoria", "Nathan", "Olivia", "Peter", "Kelly", "Zachary", "Christina", "Kyle", "Lauren", "Walter",
    "Joan", "Harold", "Evelyn", "Jeremy", "Judith", "Ethan", "Megan", "Carl", "Cheryl", "Keith", "Andrea",
    "Roger", "Hannah", "Gerald", "Martha", "Christian", "Jacqueline", "Terry", "Frances", "Sean", "Gloria",
    "Arthur", "Ann", "Austin", "Teresa", "Noah", "Kathryn", "Lawrence", "Sara", "Jesse", "Janice", "Bryan",
    "Jean", "Billy", "Alice", "Jordan", "Madison", "Albert", "Doris", "Dylan", "Abigail", "Bruce", "Julia",
    "Willie", "Judy", "Gabriel", "Grace", "Alan", "Denise", "Logan", "Amber", "Wayne", "Marilyn", "Roy",
    "Beverly", "Ralph", "Danielle", "Randy", "Theresa", "Eugene", "Sophia", "Vincent", "Marie", "Russell",
    "Diana", "Elijah", "Brittany", "Louis", "Natalie", "Bobby", "Isabella", "Philip", "Charlotte", "Johnny",
    "Rose", "Lily", "Harry", "Oscar", "Lucy", "Edith", "Clara"
});

}  // namespace marrowvine::script::fake::tables
