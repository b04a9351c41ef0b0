// US cities with the postal code of their state (Washington carries the federal district's).
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

// Order matters as much as the count, because draw picks by position: position 0 is New York and
// position 19 is Washington with DC. Moving entries changes what existing seeds return, while
// editing one in place changes only that position. The city method uses just the name; address
// prints both fields of one record, so a wrong code shows up there. DC has no entry in STATES, so
// address can print a code that state_abbr does not give. The type's 108 must match the number of
// entries, or the conversion from to_array fails to compile.
constinit const std::array<CityRecord, 108> CITIES = std::to_array<CityRecord>({
    {"New York", "NY"}, {"Los Angeles", "CA"}, {"Chicago", "IL"}, {"Houston", "TX"}, {"Phoenix", "AZ"},
    {"Philadelphia", "PA"}, {"San Antonio", "TX"}, {"San Diego", "CA"}, {"Dallas", "TX"}, {"San Jose", "CA"},
    {"Austin", "TX"}, {"Jacksonville", "FL"}, {"Fort Worth", "TX"}, {"Columbus", "OH"}, {"Charlotte", "NC"},
    {"Indianapolis", "IN"}, {"San Francisco", "CA"}, {"Seattle", "WA"}, {"Denver", "CO"},
    {"Washington", "DC"}, {"Nashville", "TN"}, {"Oklahoma City", "OK"}, {"El Paso", "TX"}, {"Boston", "MA"},
    {"Portland", "OR"}, {"Las Vegas", "NV"}, {"Detroit", "MI"}, {"Memphis", "TN"}, {"Louisville", "KY"},
    {"Baltimore", "MD"}, {"Milwaukee", "WI"}, {"Albuquerque", "NM"}, {"Tucson", "AZ"}, {"Fresno", "CA"},
    {"Sacramento", "CA"}, {"Mesa", "AZ"}, {"Kansas City", "MO"}, {"Atlanta", "GA"}, {"Omaha", "NE"},
    {"Colorado Springs", "CO"}, {"Raleigh", "NC"}, {"Long Beach", "CA"}, {"Virginia Beach", "VA"},
    {"Miami", "FL"}, {"Oakland", "CA"}, {"Minneapolis", "MN"}, {"Tulsa", "OK"}, {"Bakersfield", "CA"},
    {"Wichita", "KS"}, {"Arlington", "TX"}, {"Aurora", "CO"}, {"Tampa", "FL"}, {"New Orleans", "LA"},
    {"Cleveland", "OH"}, {"Honolulu", "HI"}, {"Anaheim", "CA"}, {"Lexington", "KY"}, {"Stockton", "CA"},
    {"Corpus Christi", "TX"}, {"Henderson", "NV"}, {"Riverside", "CA"}, {"Newark", "NJ"},
    {"Saint Paul", "MN"}, {"Santa Ana", "CA"}, {"Cincinnati", "OH"}, {"Irvine", "CA"}, {"Orlando", "FL"},
    {"Pittsburgh", "PA"}, {"St. Louis", "MO"}, {"Greensboro", "NC"}, {"Jersey City", "NJ"},
    {"Anchorage", "AK"}, {"Lincoln", "NE"}, {"Plano", "TX"}, {"Durham", "NC"}, {"Buffalo", "NY"},
    {"Chandler", "AZ"}, {"Chula Vista", "CA"}, {"Toledo", "OH"}, {"Madison", "WI"}, {"Gilbert", "AZ"},
    {"Reno", "NV"}, {"Fort Wayne", "IN"}, {"North Las Vegas", "NV"}, {"St. Petersburg", "FL"},
    {"Lubbock", "TX"}, {"Irving", "TX"}, {"Laredo", "TX"}, {"Winston-Salem", "NC"}, {"Chesapeake", "VA"},
    {"Glendale", "AZ"}, {"Garland", "TX"}, {"Scottsdale", "AZ"}, {"Norfolk", "VA"}, {"Boise", "ID"},
    {"Fremont", "CA"}, {"Spokane", "WA"}, {"Santa Clarita", "CA"}, {"Baton Rouge", "LA"}, {"Richmond", "VA"},
    {"Hialeah", "FL"}, {"San Bernardino", "CA"}, {"Tacoma", "WA"}, {"Modesto", "CA"}, {"Huntsville", "AL"},
    {"Des Moines", "IA"}, {"Yonkers", "NY"}, {"Rochester", "NY"}
});

}  // namespace marrowvine::script::fake::tables
