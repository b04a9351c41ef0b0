// The step methods of the traversal value, registered in their fixed order under
// every spelling (snake_case, camelCase, and the V, E, in_, as_, is_ forms).
// A site whose step function is not part of the system yet is registered all
// the same, so that signatures and order stay fixed, and reports that it is
// not available when called.
#include "script/register/steps.hpp"

#include "script/register/step_sites.hpp"
#include "script/register/variadic.hpp"
#include "script/builder/branching.hpp"
#include "script/builder/filters.hpp"
#include "script/builder/grouping.hpp"
#include "script/builder/has_filters.hpp"
#include "script/builder/merge.hpp"
#include "script/builder/mutation.hpp"
#include "script/builder/navigation.hpp"
#include "script/builder/path_steps.hpp"
#include "script/builder/projection.hpp"
#include "script/builder/repeat.hpp"
#include "script/builder/select_labels.hpp"
#include "script/builder/source_options.hpp"
#include "script/builder/start_map.hpp"
#include "script/builder/strings.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/tokens/by.hpp"
#include "traversal/step/by.hpp"
#include "value/tokens/cast_policy.hpp"
#include "value/tokens/gtype.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::register_::steps {

namespace {

lang::ParamType dyn() { return lang::t_dynamic(); }
// Parameter type for a token or another custom type. For such a type take_arg hands the method a
// const reference into the argument slot, found by an exact cast, so T here has to be the same
// type the method declares.
template <class T>
lang::ParamType tok() {
    return registry::param<T>();
}

}  // namespace

// Registers 541 sites in one pass: 1 to 278 by single calls, 279 and 280 by named_forms, and 281
// to 541 by 29 variadic calls of nine sites each. The trailing numbers follow the counter in
// Sites, so adding, splitting or joining a site shifts every number after it. The receiver is
// absent from the parameter lists below because Sites adds it.
void register_all(registry::Registry& registry) {
    // The builder holds the registry by reference and lives only as long as this function; what it
    // registers stays behind in the registry.
    Sites s(registry);
    // V and v are two sites here, while site 3 holds both spellings. Joining these two would
    // register the same names in the same order but lower the count by one and move all later
    // numbers.
    s.site({"V"}, {}, false, method<&source::v_empty>());  // 1
    s.site({"v"}, {}, false, method<&source::v_empty>());  // 2
    // The parameter list and the C++ signature of the method are written separately, and nothing
    // compares them when this compiles. take_arg goes by the type the method declares, so a listed
    // type that lets another kind of value through ends in mismatch, which throws InternalFault
    // during the call. A dyn() entry therefore belongs with a method that takes a ScriptValue.
    s.site({"V", "v"}, {dyn()}, true, method<&source::v_single>());  // 3
    // The bool only chooses the registered result text, the bare traversal type or Result around
    // it. Whether an error can come back is settled by the return type of the method, in wrap and
    // wrap_into, so a change to one needs the same change to the other.
    s.site({"V", "v"}, {lang::t_array()}, true, method<&source::v_list>());  // 4
    s.site({"E"}, {}, false, method<&source::e_empty>());  // 5
    s.site({"e"}, {}, false, method<&source::e_empty>());  // 6
    s.site({"E", "e"}, {dyn()}, true, method<&source::e_single>());  // 7
    s.site({"E", "e"}, {lang::t_array()}, true, method<&source::e_list>());  // 8
    s.site({"count"}, {}, false, method<&source::count>());  // 9
    // For an int64_t parameter take_arg insists on is_int and converts nothing, so a float is not
    // rounded on its way into a step like this one.
    s.site({"limit"}, {lang::t_int()}, false, method<&source::limit>());  // 10
    s.site({"label"}, {}, false, method<&source::label>());  // 11
    s.site({"labels"}, {}, false, method<&source::labels>());  // 12
    s.site({"id"}, {}, false, method<&source::id>());  // 13
    s.site({"identity"}, {}, false, method<&source::identity>());  // 14
    // Overloads of one name differ by count or by type. With no arguments the callable still
    // receives one entry, the receiver at index 0; site 16 receives two.
    s.site({"sack"}, {}, false, method<&source::sack>());  // 15
    s.site({"sack"}, {dyn()}, true, method<&source::sack_with>());  // 16
    s.site({"withSack", "with_sack"}, {dyn()}, true, method<&source::with_sack>());  // 17
    // The second value selects a different method, so the merge argument is not an optional
    // parameter of with_sack but a site of its own.
    s.site({"withSack", "with_sack"}, {dyn(), dyn()}, true, method<&source::with_sack_merge>());  // 18
    s.site({"withBulk", "with_bulk"}, {lang::t_bool()}, false, method<&source::with_bulk>());  // 19
    s.site({"withPath"}, {}, false, method<&source::with_path>());  // 20
    s.site({"with_path"}, {}, false, method<&source::with_path>());  // 21
    s.site({"inject"}, {}, false, method<&source::inject_empty>());  // 22
    // There is no array site for inject: inject([1, 2]) passes one value, the array, to
    // inject_single, while inject(1, 2) goes to the variadic site for two values.
    s.site({"inject"}, {dyn()}, true, method<&source::inject_single>());  // 23
    s.site({"cap"}, {}, false, method<&source::cap_empty>());  // 24
    s.site({"cap"}, {dyn()}, false, method<&source::cap_single>());  // 25
    // All forms of cap, including the variadic ones further down, are registered with a bare
    // traversal as their result, even where the argument is dynamic.
    s.site({"cap"}, {lang::t_array()}, false, method<&source::cap>());  // 26
    s.site({"aggregate"}, {lang::t_string()}, false, method<&source::aggregate>());  // 27
    s.site({"store"}, {lang::t_string()}, false, method<&source::store>());  // 28
    s.site({"tree"}, {}, false, method<&source::tree_empty>());  // 29
    s.site({"tree"}, {lang::t_string()}, false, method<&source::tree_single>());  // 30
    s.site({"fold"}, {}, false, method<&source::fold>());  // 31
    // fold takes no argument or exactly two; a single argument matches no list registered here.
    s.site({"fold"}, {dyn(), dyn()}, true, method<&source::fold_with>());  // 32
    s.site({"unfold"}, {}, false, method<&source::unfold>());  // 33
    s.site({"group"}, {}, false, method<&source::group>());  // 34
    // The string form goes to a separate method, so the label is part of choosing the overload and
    // not a value that group itself tests for.
    s.site({"group"}, {lang::t_string()}, false, method<&source::group_side_effect>());  // 35
    s.site({"group_count"}, {}, false, method<&source::group_count>());  // 36
    s.site({"groupCount"}, {}, false, method<&source::group_count>());  // 37
    // The string form shares one site between both spellings, unlike the two sites above it, so
    // groupCount("x") adds a registration but no number.
    s.site({"group_count", "groupCount"}, {lang::t_string()}, false, method<&source::group_count_side_effect>());  // 38
    s.site({"order"}, {}, false, method<&source::order>());  // 39
    // Here Scope is the whole argument list. In the sites where it comes with other values it is
    // listed first, so those values start at args[2] and not at args[1].
    s.site({"order"}, {tok<value::Scope>()}, false, method<&source::order_scoped>());  // 40
    s.site({"by"}, {}, false, method<&source::by_empty>());  // 41
    s.site({"by"}, {dyn()}, true, method<&source::by>());  // 42
    // Order comes from the traversal namespace, whereas Scope, Column, Cardinality and the cast
    // tokens come from value. The exact cast in take_arg would not accept a type of the same name
    // from elsewhere.
    s.site({"by"}, {dyn(), tok<traversal::Order>()}, true, method<&source::by_with_order>());  // 43
    s.site({"max"}, {}, false, method<&source::max>());  // 44
    s.site({"mean"}, {}, false, method<&source::mean>());  // 45
    s.site({"median"}, {}, false, method<&source::median>());  // 46
    s.site({"min"}, {}, false, method<&source::min>());  // 47
    s.site({"sum"}, {}, false, method<&source::sum>());  // 48
    // The scoped forms cover count, sum, min, max and mean. median has only its form without
    // arguments, so median with a Scope matches nothing registered here.
    s.site({"count"}, {tok<value::Scope>()}, false, method<&source::count_scoped>());  // 49
    s.site({"sum"}, {tok<value::Scope>()}, false, method<&source::sum_scoped>());  // 50
    s.site({"min"}, {tok<value::Scope>()}, false, method<&source::min_scoped>());  // 51
    s.site({"max"}, {tok<value::Scope>()}, false, method<&source::max_scoped>());  // 52
    s.site({"mean"}, {tok<value::Scope>()}, false, method<&source::mean_scoped>());  // 53
    // coin needs two sites because float and int are distinct types to take_arg: coin(0.5) is for
    // this one and coin(1) for coin_int. With the float site alone, a whole number would have no
    // matching entry.
    s.site({"coin"}, {lang::t_float()}, false, method<&source::coin>());  // 54
    s.site({"coin"}, {lang::t_int()}, false, method<&source::coin_int>());  // 55
    s.site({"fail"}, {}, false, method<&source::fail>());  // 56
    s.site({"fail"}, {lang::t_string()}, false, method<&source::fail_with>());  // 57
    s.site({"sample"}, {lang::t_int()}, false, method<&source::sample>());  // 58
    // The callable gets three entries: the receiver at 0, the Scope at 1 and the int at 2. call_fn
    // fills the method's parameters from args[I + 1], so the listed order must be the order in
    // which the method declares them.
    s.site({"sample"}, {tok<value::Scope>(), lang::t_int()}, false, method<&source::sample_scoped>());  // 59
    // Many steps come in this set of shapes: one dynamic value, an array, and 2 to 10 loose
    // values. has_id(7) fits site 60, has_id(7, 8) fits site 326, and site 61 names the array type
    // exactly.
    s.site({"has_id", "hasId"}, {dyn()}, true, method<&source::has_id_single>());  // 60
    s.site({"has_id", "hasId"}, {lang::t_array()}, true, method<&source::has_id>());  // 61
    s.site({"has_key", "hasKey"}, {dyn()}, true, method<&source::has_key_single>());  // 62
    s.site({"has_key", "hasKey"}, {lang::t_array()}, true, method<&source::has_key>());  // 63
    // has_label also accepts an empty call, which has_id and has_key do not, and sends it to a
    // method of its own and not to has_label with an empty list.
    s.site({"has_label"}, {}, false, method<&source::has_any_label>());  // 64
    s.site({"hasLabel"}, {}, false, method<&source::has_any_label>());  // 65
    s.site({"has_label", "hasLabel"}, {dyn()}, true, method<&source::has_label_single>());  // 66
    s.site({"has_label", "hasLabel"}, {lang::t_array()}, true, method<&source::has_label>());  // 67
    s.site({"has_value", "hasValue"}, {dyn()}, true, method<&source::has_value>());  // 68
    // has_value_any appears here and in the variadic call but not in site 68, so under that name a
    // single value has to be put in an array.
    s.site({"has_value", "has_value_any", "hasValue"}, {lang::t_array()}, true, method<&source::has_value_multi>());  // 69
    s.site({"has_value_p"}, {dyn()}, true, method<&source::has_value_p>());  // 70
    // has_p has the same two dynamic parameters as has below, so types could not tell the two
    // apart; the separate name does. The same holds for has_value_p beside the one-value
    // has_value.
    s.site({"has_p"}, {dyn(), dyn()}, true, method<&source::has_p>());  // 71
    s.site({"has"}, {dyn(), dyn()}, true, method<&source::has>());  // 72
    // Same argument count as site 72, but the first entry is an ArgBy token. A caller that passes
    // a token is told apart by type alone, so weakening this entry to dyn() would give two sites
    // with the same list.
    s.site({"has"}, {tok<script::tokens::ArgBy>(), dyn()}, true, method<&source::has_t>());  // 73
    s.site({"has"}, {dyn()}, false, method<&source::has_property>());  // 74
    // Three values, the first of them fixed as a string. The forms of has therefore split by count
    // first: one value is site 74, two are sites 72 and 73, three are this one.
    s.site({"has"}, {lang::t_string(), dyn(), dyn()}, true, method<&source::has_labeled>());  // 75
    s.site({"has_not", "hasNot"}, {dyn()}, false, method<&source::has_not>());  // 76
    s.site({"discard"}, {}, false, method<&source::discard>());  // 77
    s.site({"dedup"}, {}, false, method<&source::dedup>());  // 78
    s.site({"barrier"}, {}, false, method<&source::barrier>());  // 79
    // The size is dynamic and not t_int(), so the signature does not restrict its type, and the
    // result is marked fallible.
    s.site({"barrier"}, {dyn()}, true, method<&source::barrier_sized>());  // 80
    s.site({"dedup"}, {tok<value::Scope>()}, false, method<&source::dedup_scoped>());  // 81
    // The typed dedup forms take one argument and are not marked fallible. Two or more labels, or
    // a Scope together with a label, have no typed site and can only arrive as dynamic values
    // through the variadic dedup, which is fallible.
    s.site({"dedup"}, {lang::t_string()}, false, method<&source::dedup_label>());  // 82
    s.site({"skip"}, {lang::t_int()}, false, method<&source::skip>());  // 83
    s.site({"tail"}, {}, false, method<&source::tail_empty>());  // 84
    s.site({"tail"}, {lang::t_int()}, false, method<&source::tail>());  // 85
    s.site({"range"}, {lang::t_int(), lang::t_int()}, false, method<&source::range>());  // 86
    s.site({"limit"}, {tok<value::Scope>(), lang::t_int()}, false, method<&source::limit_scoped>());  // 87
    s.site({"skip"}, {tok<value::Scope>(), lang::t_int()}, false, method<&source::skip_scoped>());  // 88
    // tail without a number has its own method in both the plain and the scoped form, so the
    // default length is not set at registration. limit and skip have no such form and need their
    // number.
    s.site({"tail"}, {tok<value::Scope>()}, false, method<&source::tail_scoped_default>());  // 89
    s.site({"tail"}, {tok<value::Scope>(), lang::t_int()}, false, method<&source::tail_scoped>());  // 90
    // The longest of the scoped numeric lists: the callable sees four entries, with the receiver
    // at 0, the Scope at 1 and the two ints at 2 and 3.
    s.site({"range"}, {tok<value::Scope>(), lang::t_int(), lang::t_int()}, false, method<&source::range_scoped>());  // 91
    s.site({"values"}, {}, false, method<&source::values_empty>());  // 92
    s.site({"values"}, {dyn()}, false, method<&source::values_single>());  // 93
    s.site({"values"}, {lang::t_array()}, false, method<&source::values>());  // 94
    s.site({"project"}, {dyn()}, false, method<&source::project_single>());  // 95
    s.site({"project"}, {lang::t_array()}, false, method<&source::project>());  // 96
    s.site({"element_map"}, {}, false, method<&source::element_map_empty>());  // 97
    s.site({"elementMap"}, {}, false, method<&source::element_map_empty>());  // 98
    s.site({"element_map", "elementMap"}, {dyn()}, false, method<&source::element_map_single>());  // 99
    s.site({"element_map", "elementMap"}, {lang::t_array()}, false, method<&source::element_map>());  // 100
    s.site({"properties"}, {}, false, method<&source::properties_empty>());  // 101
    s.site({"properties"}, {dyn()}, false, method<&source::properties_single>());  // 102
    s.site({"properties"}, {lang::t_array()}, false, method<&source::properties>());  // 103
    s.site({"value"}, {}, false, method<&source::value>());  // 104
    s.site({"key"}, {}, false, method<&source::key>());  // 105
    // Only the empty value_map is registered here. The forms with arguments have to know which
    // spelling was used, so they follow in named_forms and in a variadic call that passes the name
    // on.
    s.site({"value_map"}, {}, false, method<&source::value_map_empty>());  // 106
    s.site({"valueMap"}, {}, false, method<&source::value_map_empty>());  // 107
    s.site({"math"}, {lang::t_string()}, false, method<&source::math>());  // 108
    s.site({"replace"}, {dyn(), dyn()}, true, method<&source::replace>());  // 109
    // The Scope pushes both dynamic values one place to the right, so replace with three arguments
    // is the scoped form and with two the plain one.
    s.site({"replace"}, {tok<value::Scope>(), dyn(), dyn()}, true, method<&source::replace_scoped>());  // 110
    // From here to otherV no site is marked fallible, dynamic labels included. The methods behind
    // them are registered as giving back a traversal directly, and making one of them return an
    // error means changing its flag too, here and in its variadic call.
    s.site({"out"}, {}, false, method<&source::out_empty>());  // 111
    s.site({"out"}, {dyn()}, false, method<&source::out_single>());  // 112
    s.site({"out"}, {lang::t_array()}, false, method<&source::out>());  // 113
    s.site({"in"}, {}, false, method<&source::in_empty>());  // 114
    s.site({"in_"}, {}, false, method<&source::in_empty>());  // 115
    // The spellings in and in_ lead to the same methods with the same lists, so a script may use
    // either one and get the same step.
    s.site({"in", "in_"}, {dyn()}, false, method<&source::in_single>());  // 116
    s.site({"in", "in_"}, {lang::t_array()}, false, method<&source::in_>());  // 117
    s.site({"element"}, {}, false, method<&source::element>());  // 118
    s.site({"both"}, {}, false, method<&source::both_empty>());  // 119
    s.site({"both"}, {dyn()}, false, method<&source::both_single>());  // 120
    s.site({"both"}, {lang::t_array()}, false, method<&source::both>());  // 121
    s.site({"both_e"}, {}, false, method<&source::both_e_empty>());  // 122
    s.site({"bothE"}, {}, false, method<&source::both_e_empty>());  // 123
    s.site({"both_e", "bothE"}, {dyn()}, false, method<&source::both_e_single>());  // 124
    s.site({"both_e", "bothE"}, {lang::t_array()}, false, method<&source::both_e>());  // 125
    s.site({"in_e"}, {}, false, method<&source::in_e_empty>());  // 126
    s.site({"inE"}, {}, false, method<&source::in_e_empty>());  // 127
    s.site({"in_e", "inE"}, {dyn()}, false, method<&source::in_e_single>());  // 128
    s.site({"in_e", "inE"}, {lang::t_array()}, false, method<&source::in_e>());  // 129
    // in_v, out_v, both_v and other_v take no labels, so they have neither a dynamic nor an array
    // site and no variadic call.
    s.site({"in_v"}, {}, false, method<&source::in_v>());  // 130
    s.site({"inV"}, {}, false, method<&source::in_v>());  // 131
    s.site({"out_e"}, {}, false, method<&source::out_e_empty>());  // 132
    s.site({"outE"}, {}, false, method<&source::out_e_empty>());  // 133
    s.site({"out_e", "outE"}, {dyn()}, false, method<&source::out_e_single>());  // 134
    s.site({"out_e", "outE"}, {lang::t_array()}, false, method<&source::out_e>());  // 135
    s.site({"out_v"}, {}, false, method<&source::out_v>());  // 136
    s.site({"outV"}, {}, false, method<&source::out_v>());  // 137
    s.site({"both_v"}, {}, false, method<&source::both_v>());  // 138
    s.site({"bothV"}, {}, false, method<&source::both_v>());  // 139
    s.site({"other_v"}, {}, false, method<&source::other_v>());  // 140
    s.site({"otherV"}, {}, false, method<&source::other_v>());  // 141
    s.site({"constant"}, {dyn()}, true, method<&source::constant>());  // 142
    s.site({"combine"}, {dyn()}, true, method<&source::combine>());  // 143
    s.site({"conjoin"}, {lang::t_string()}, false, method<&source::conjoin>());  // 144
    s.site({"concat"}, {}, false, method<&source::concat_empty>());  // 145
    // As with inject, concat has no array site: an array given alone is one dynamic value, and
    // loose values from two upward use the variadic sites.
    s.site({"concat"}, {dyn()}, true, method<&source::concat_single>());  // 146
    s.site({"format"}, {lang::t_string()}, false, method<&source::format>());  // 147
    s.site({"split"}, {dyn()}, true, method<&source::split>());  // 148
    s.site({"split"}, {tok<value::Scope>(), dyn()}, true, method<&source::split_scoped>());  // 149
    s.site({"reverse"}, {}, false, method<&source::reverse>());  // 150
    s.site({"index"}, {}, false, method<&source::index>());  // 151
    s.site({"difference"}, {dyn()}, true, method<&source::difference>());  // 152
    s.site({"disjunct"}, {dyn()}, true, method<&source::disjunct>());  // 153
    s.site({"intersect"}, {dyn()}, true, method<&source::intersect>());  // 154
    s.site({"merge"}, {dyn()}, true, method<&source::merge>());  // 155
    s.site({"product"}, {dyn()}, true, method<&source::product>());  // 156
    s.site({"length"}, {}, false, method<&source::length>());  // 157
    s.site({"length"}, {tok<value::Scope>()}, false, method<&source::length_scoped>());  // 158
    s.site({"trim"}, {}, false, method<&source::trim>());  // 159
    s.site({"trim"}, {tok<value::Scope>()}, false, method<&source::trim_scoped>());  // 160
    s.site({"l_trim"}, {}, false, method<&source::l_trim>());  // 161
    s.site({"lTrim"}, {}, false, method<&source::l_trim>());  // 162
    // Pattern of the string steps: the two spellings without arguments are separate sites, and the
    // scoped form joins both in one. l_trim is 161, lTrim 162, and the scoped pair 163.
    s.site({"l_trim", "lTrim"}, {tok<value::Scope>()}, false, method<&source::l_trim_scoped>());  // 163
    s.site({"r_trim"}, {}, false, method<&source::r_trim>());  // 164
    s.site({"rTrim"}, {}, false, method<&source::r_trim>());  // 165
    s.site({"r_trim", "rTrim"}, {tok<value::Scope>()}, false, method<&source::r_trim_scoped>());  // 166
    s.site({"to_lower"}, {}, false, method<&source::to_lower>());  // 167
    s.site({"toLower"}, {}, false, method<&source::to_lower>());  // 168
    s.site({"to_lower", "toLower"}, {tok<value::Scope>()}, false, method<&source::to_lower_scoped>());  // 169
    s.site({"to_upper"}, {}, false, method<&source::to_upper>());  // 170
    s.site({"toUpper"}, {}, false, method<&source::to_upper>());  // 171
    s.site({"to_upper", "toUpper"}, {tok<value::Scope>()}, false, method<&source::to_upper_scoped>());  // 172
    s.site({"as_string"}, {}, false, method<&source::as_string>());  // 173
    s.site({"asString"}, {}, false, method<&source::as_string>());  // 174
    // as_string takes either a CastPolicy or a Scope, told apart by token type. No list combines
    // the two, and as_bool has only the CastPolicy form.
    s.site({"as_string", "asString"}, {tok<value::CastPolicy>()}, false, method<&source::as_string_with>());  // 175
    s.site({"as_string", "asString"}, {tok<value::Scope>()}, false, method<&source::as_string_scoped>());  // 176
    s.site({"as_bool"}, {}, false, method<&source::as_bool>());  // 177
    s.site({"asBool"}, {}, false, method<&source::as_bool>());  // 178
    s.site({"as_bool", "asBool"}, {tok<value::CastPolicy>()}, false, method<&source::as_bool_with>());  // 179
    s.site({"as_number"}, {}, false, method<&source::as_number>());  // 180
    s.site({"asNumber"}, {}, false, method<&source::as_number>());  // 181
    s.site({"as_number", "asNumber"}, {tok<value::GType>()}, false, method<&source::as_number_t>());  // 182
    // A CastPolicy is accepted only after a GType here and in cast; as_number with a policy alone
    // matches no list.
    s.site({"as_number", "asNumber"}, {tok<value::GType>(), tok<value::CastPolicy>()}, false, method<&source::as_number_with>());  // 183
    s.site({"cast"}, {tok<value::GType>()}, false, method<&source::cast>());  // 184
    s.site({"cast"}, {tok<value::GType>(), tok<value::CastPolicy>()}, false, method<&source::cast_with>());  // 185
    s.site({"substring"}, {lang::t_int(), lang::t_int()}, false, method<&source::substring>());  // 186
    // One int and two ints are different methods, and so are their scoped forms. Count alone is
    // not enough: substring(1, 3) and substring with a Scope and 3 both have two arguments, and
    // the type of the first one separates them.
    s.site({"substring"}, {lang::t_int()}, false, method<&source::substring_from>());  // 187
    s.site({"substring"}, {tok<value::Scope>(), lang::t_int()}, false, method<&source::substring_scoped_from>());  // 188
    s.site({"substring"}, {tok<value::Scope>(), lang::t_int(), lang::t_int()}, false, method<&source::substring_scoped>());  // 189
    s.site({"as", "as_"}, {dyn()}, false, method<&source::as_single>());  // 190
    s.site({"as", "as_"}, {lang::t_array()}, false, method<&source::as_>());  // 191
    s.site({"select"}, {dyn()}, true, method<&source::select_single>());  // 192
    s.site({"select"}, {lang::t_array()}, true, method<&source::select>());  // 193
    // The Column token competes with the dynamic form of select, which also takes one argument.
    // The typed entry leads to select_column, which is not marked fallible, while select_single
    // is.
    s.site({"select"}, {tok<value::Column>()}, false, method<&source::select_column>());  // 194
    s.site({"path"}, {}, false, method<&source::path>());  // 195
    s.site({"simple_path"}, {}, false, method<&source::simple_path>());  // 196
    s.site({"simplePath"}, {}, false, method<&source::simple_path>());  // 197
    s.site({"cyclic_path"}, {}, false, method<&source::cyclic_path>());  // 198
    s.site({"cyclicPath"}, {}, false, method<&source::cyclic_path>());  // 199
    s.site({"is", "is_"}, {dyn()}, true, method<&source::is>());  // 200
    s.site({"where"}, {dyn()}, true, method<&source::where_step>());  // 201
    s.site({"where"}, {lang::t_string(), dyn()}, true, method<&source::where_label_p>());  // 202
    // where_p and where_t have the same list as the one-value where, a single dynamic value, so a
    // script picks the method by name.
    s.site({"where_p"}, {dyn()}, true, method<&source::where_p>());  // 203
    s.site({"where_t"}, {dyn()}, true, method<&source::where_t>());  // 204
    s.site({"addV"}, {}, false, method<&source::add_v_empty>());  // 205
    s.site({"add_v"}, {}, false, method<&source::add_v_empty>());  // 206
    s.site({"addV", "add_v"}, {lang::t_string()}, false, method<&source::add_v>());  // 207
    s.site({"addV", "add_v"}, {lang::t_array()}, false, method<&source::add_v_labels>());  // 208
    // addV has no dynamic form: one argument must be a string, an array or a traversal, and a
    // number matches nothing. The traversal is found by traversal_of and passed as a const
    // reference to the object in the slot, so the method must copy whatever it wants to keep.
    s.site({"addV", "add_v"}, {tok<ScriptGraphTraversalSource>()}, false, method<&source::add_v_traversal>());  // 209
    s.site({"addE"}, {}, false, method<&source::add_e_empty>());  // 210
    s.site({"add_e"}, {}, false, method<&source::add_e_empty>());  // 211
    s.site({"addE", "add_e"}, {dyn()}, true, method<&source::add_e>());  // 212
    s.site({"withSideEffect", "with_side_effect"}, {lang::t_string(), dyn()}, true, method<&source::with_side_effect>());  // 213
    // The key stays a string in both forms, and the third value alone decides that the reduced
    // variant is called.
    s.site({"withSideEffect", "with_side_effect"}, {lang::t_string(), dyn(), dyn()}, true, method<&source::with_side_effect_reduced>());  // 214
    s.site({"and"}, {}, false, method<&source::and_infix>());  // 215
    // The forms of and, or and union are spread over three places: none and one argument here, 2
    // to 10 in the variadic calls near the end. A change to how branches are accepted has to be
    // made in each of them.
    s.site({"and"}, {dyn()}, true, method<&source::and_one>());  // 216
    // The C++ method has a trailing underscore because not is a reserved word in C++; the script
    // name has none.
    s.site({"not"}, {dyn()}, true, method<&source::not_>());  // 217
    s.site({"filter"}, {dyn()}, true, method<&source::filter_t>());  // 218
    s.site({"or"}, {}, false, method<&source::or_infix>());  // 219
    s.site({"or"}, {dyn()}, true, method<&source::or_one>());  // 220
    s.site({"all"}, {dyn()}, true, method<&source::all>());  // 221
    s.site({"any"}, {dyn()}, true, method<&source::any>());  // 222
    s.site({"none"}, {dyn()}, true, method<&source::none>());  // 223
    // Unlike union, coalesce has no empty form, so a call without arguments finds no entry.
    s.site({"coalesce"}, {dyn()}, true, method<&source::coalesce_one>());  // 224
    s.site({"union"}, {}, false, method<&source::union_empty>());  // 225
    s.site({"union"}, {dyn()}, true, method<&source::union_one>());  // 226
    s.site({"optional"}, {dyn()}, true, method<&source::optional>());  // 227
    s.site({"local"}, {dyn()}, true, method<&source::local>());  // 228
    s.site({"map"}, {dyn()}, true, method<&source::map>());  // 229
    s.site({"flat_map", "flatMap"}, {dyn()}, true, method<&source::flat_map>());  // 230
    s.site({"sideEffect", "side_effect"}, {dyn()}, true, method<&source::side_effect>());  // 231
    // choose is resolved purely by count, since every parameter is dynamic: three, two and one
    // argument go to three methods, and each has to sort out for itself what kinds of values it
    // was given.
    s.site({"choose"}, {dyn(), dyn(), dyn()}, true, method<&source::choose3>());  // 232
    s.site({"choose"}, {dyn(), dyn()}, true, method<&source::choose2>());  // 233
    s.site({"choose"}, {dyn()}, true, method<&source::choose_switch>());  // 234
    s.site({"branch"}, {dyn()}, true, method<&source::branch>());  // 235
    s.site({"option"}, {dyn(), dyn()}, true, method<&source::option>());  // 236
    // The Merge token is typed only in this three-argument form. With two arguments it has no site
    // of its own and can only reach option as a dynamic value.
    s.site({"option"}, {tok<value::Merge>(), dyn(), tok<value::Cardinality>()}, true, method<&source::option_merge_cardinality>());  // 237
    s.site({"mergeV"}, {}, false, method<&source::merge_v_empty>());  // 238
    s.site({"merge_v"}, {}, false, method<&source::merge_v_empty>());  // 239
    s.site({"mergeV", "merge_v"}, {dyn()}, true, method<&source::merge_v>());  // 240
    s.site({"mergeE"}, {}, false, method<&source::merge_e_empty>());  // 241
    s.site({"merge_e"}, {}, false, method<&source::merge_e_empty>());  // 242
    s.site({"mergeE", "merge_e"}, {dyn()}, true, method<&source::merge_e>());  // 243
    s.site({"property"}, {dyn(), dyn()}, true, method<&source::property>());  // 244
    s.site({"property"}, {tok<value::Cardinality>(), dyn(), dyn()}, true, method<&source::property_cardinality>());  // 245
    s.site({"property"}, {lang::t_map()}, true, method<&source::property_map>());  // 246
    // Accepts property(()). The callable gets two entries, receiver and unit, but call_step asks
    // only for as many as the method declares, so the unit can be left unread.
    s.site({"property"}, {lang::t_unit()}, false, method<&source::property_unit>());  // 247
    // Four property sites take two arguments: two dynamic values, Cardinality with a map,
    // Cardinality with unit, and ArgBy with a dynamic value. Only the types separate them, so a
    // new two-argument form needs a list that differs from all four.
    s.site({"property"}, {tok<value::Cardinality>(), lang::t_map()}, true, method<&source::property_cardinality_map>());  // 248
    s.site({"property"}, {tok<value::Cardinality>(), lang::t_unit()}, false, method<&source::property_cardinality_unit>());  // 249
    s.site({"property"}, {tok<script::tokens::ArgBy>(), dyn()}, true, method<&source::property_token>());  // 250
    s.site({"json_path", "jsonPath"}, {lang::t_string()}, true, method<&source::json_path>());  // 251
    s.site({"glob_path", "globPath"}, {lang::t_string()}, false, method<&source::glob_path>());  // 252
    // The map arrives as a ScriptObjectMap built from a copy of the script value. The form with
    // options is fallible, while the pattern alone is not.
    s.site({"glob_path", "globPath"}, {lang::t_string(), lang::t_map()}, true, method<&source::glob_path_with>());  // 253
    s.site({"repeat"}, {dyn()}, true, method<&source::repeat>());  // 254
    // The name comes first and the body second, so the dynamic value sits at args[2] here but at
    // args[1] in the unnamed repeat.
    s.site({"repeat"}, {lang::t_string(), dyn()}, true, method<&source::repeat_named>());  // 255
    s.site({"times"}, {lang::t_int()}, true, method<&source::times>());  // 256
    s.site({"until"}, {dyn()}, true, method<&source::until>());  // 257
    s.site({"emit"}, {}, false, method<&source::emit_empty>());  // 258
    s.site({"emit"}, {dyn()}, true, method<&source::emit>());  // 259
    s.site({"loops"}, {}, false, method<&source::loops_empty>());  // 260
    s.site({"loops"}, {lang::t_string()}, false, method<&source::loops>());  // 261
    s.site({"property_json", "propertyJson"}, {dyn()}, true, method<&source::property_json>());  // 262
    s.site({"from"}, {dyn()}, true, method<&source::from_single>());  // 263
    // from takes one dynamic value or an array and has no variadic call, so from with two loose
    // values matches nothing. to has these two shapes and, in addition, a Direction and the
    // variadic forms.
    s.site({"from"}, {lang::t_array()}, false, method<&source::from_step>());  // 264
    s.site({"to"}, {dyn()}, true, method<&source::to_single>());  // 265
    s.site({"to"}, {lang::t_array()}, false, method<&source::to>());  // 266
    s.site({"to"}, {tok<value::Direction>()}, false, method<&source::to_direction>());  // 267
    s.site({"toE", "to_e"}, {tok<value::Direction>()}, false, method<&source::to_e>());  // 268
    // toV accepts a lone Direction and nothing else. toE starts the same way but takes further
    // values through its variadic call.
    s.site({"toV", "to_v"}, {tok<value::Direction>()}, false, method<&source::to_v>());  // 269
    s.site({"drop"}, {}, false, method<&source::drop>());  // 270
    s.site({"removeProperty"}, {}, false, method<&source::remove_property_empty>());  // 271
    s.site({"remove_property"}, {}, false, method<&source::remove_property_empty>());  // 272
    s.site({"removeProperty", "remove_property"}, {dyn()}, true, method<&source::remove_property>());  // 273
    s.site({"addLabel", "add_label"}, {lang::t_string()}, false, method<&source::add_label>());  // 274
    s.site({"dropLabel", "drop_label"}, {lang::t_string()}, false, method<&source::drop_label>());  // 275
    s.site({"setLabel", "set_label"}, {lang::t_string()}, false, method<&source::set_label>());  // 276
    s.site({"subgraph"}, {lang::t_string()}, false, method<&source::subgraph>());  // 277
    // The only site with an empty list that is marked fallible: leaving out the label can produce
    // an error, whereas subgraph with a string is registered with a plain result.
    s.site({"subgraph"}, {}, true, method<&source::subgraph_no_label>());  // 278
    // The methods are told the spelling they were called under, so each name needs its own
    // callable, built by the lambdas. Names are the outer loop: value_map with a value, value_map
    // with an array, then valueMap with each. That makes four registrations but only sites 279 and
    // 280.
    s.named_forms({"value_map", "valueMap"},  // 279-280
                  {{{dyn()}, true, [](std::string_view n) { return named_method<&source::value_map_single>(std::string(n)); }},
                   {{lang::t_array()}, true,
                    [](std::string_view n) { return named_method<&source::value_map_list>(std::string(n)); }}});
    // The counter k runs from 2 to 10 and the lambda is called once per count and name: V and v
    // with two values are site 281, with three values 282, and with ten 289. Eleven loose values
    // match no list; the array form carries no count in its signature.
    s.variadic({"V", "v"}, true, [](std::size_t k, std::string_view) { return variadic::v_args(k); });  // 281-289
    s.variadic({"E", "e"}, true, [](std::size_t k, std::string_view) { return variadic::e_args(k); });  // 290-298
    s.variadic({"concat"}, true, [](std::size_t k, std::string_view) { return variadic::concat_args(k); });  // 299-307
    s.variadic({"inject"}, true, [](std::size_t k, std::string_view) { return variadic::inject_args(k); });  // 308-316
    // The bool applies to all nine counts at once, so a step cannot be fallible for some counts
    // and plain for others within one call.
    s.variadic({"cap"}, false, [](std::size_t k, std::string_view) { return variadic::cap_args(k); });  // 317-325
    s.variadic({"has_id", "hasId"}, true,
               [](std::size_t k, std::string_view) { return variadic::has_id_args(k); });  // 326-334
    s.variadic({"has_key", "hasKey"}, true,
               [](std::size_t k, std::string_view) { return variadic::has_key_args(k); });  // 335-343
    s.variadic({"has_label", "hasLabel"}, true,
               [](std::size_t k, std::string_view) { return variadic::has_label_args(k); });  // 344-352
    // Three names times nine counts give 27 registrations, still counted as nine sites.
    s.variadic({"has_value", "has_value_any", "hasValue"}, true,
               [](std::size_t k, std::string_view) { return variadic::has_value_args(k); });  // 353-361
    s.variadic({"values"}, false, [](std::size_t k, std::string_view) { return variadic::values_args(k); });  // 362-370
    s.variadic({"project"}, false,
               [](std::size_t k, std::string_view) { return variadic::project_args(k); });  // 371-379
    s.variadic({"element_map", "elementMap"}, false,
               [](std::size_t k, std::string_view) { return variadic::element_map_args(k); });  // 380-388
    s.variadic({"properties"}, false,
               [](std::size_t k, std::string_view) { return variadic::properties_args(k); });  // 389-397
    // The name is copied into a std::string for the maker, as value_map must know its spelling
    // here too. The makers that ignore the name give callables that do not depend on it.
    s.variadic({"value_map", "valueMap"}, true,
               [](std::size_t k, std::string_view name) { return variadic::value_map_args(k, std::string(name)); });  // 398-406
    s.variadic({"out"}, false, [](std::size_t k, std::string_view) { return variadic::out_args(k); });  // 407-415
    s.variadic({"in", "in_"}, false, [](std::size_t k, std::string_view) { return variadic::in_args(k); });  // 416-424
    s.variadic({"both"}, false, [](std::size_t k, std::string_view) { return variadic::both_args(k); });  // 425-433
    s.variadic({"both_e", "bothE"}, false,
               [](std::size_t k, std::string_view) { return variadic::both_e_args(k); });  // 434-442
    s.variadic({"in_e", "inE"}, false,
               [](std::size_t k, std::string_view) { return variadic::in_e_args(k); });  // 443-451
    s.variadic({"out_e", "outE"}, false,
               [](std::size_t k, std::string_view) { return variadic::out_e_args(k); });  // 452-460
    // as stays plain for every count, matching its one-value and array sites above; select, next,
    // is fallible in all shapes except the Column token.
    s.variadic({"as", "as_"}, false, [](std::size_t k, std::string_view) { return variadic::as_args(k); });  // 461-469
    s.variadic({"select"}, true, [](std::size_t k, std::string_view) { return variadic::select_args(k); });  // 470-478
    s.variadic({"and"}, true, [](std::size_t k, std::string_view) { return variadic::and_args(k); });  // 479-487
    s.variadic({"or"}, true, [](std::size_t k, std::string_view) { return variadic::or_args(k); });  // 488-496
    s.variadic({"coalesce"}, true,
               [](std::size_t k, std::string_view) { return variadic::coalesce_args(k); });  // 497-505
    s.variadic({"union"}, true, [](std::size_t k, std::string_view) { return variadic::union_args(k); });  // 506-514
    // The values are all dynamic, so a leading Scope is not checked by the signature here, and
    // neither are the labels.
    s.variadic({"dedup"}, true, [](std::size_t k, std::string_view) { return variadic::dedup_args(k); });  // 515-523
    s.variadic({"to"}, true,
               [](std::size_t k, std::string_view name) { return variadic::to_args(k, std::string(name)); });  // 524-532
    // toE with a Direction and one label is k = 2, site 533. The Direction is a typed parameter
    // only when it stands alone; here it is one of the dynamic values, and the result is marked
    // fallible.
    s.variadic({"toE", "to_e"}, true,
               [](std::size_t k, std::string_view name) { return variadic::to_e_args(k, std::string(name)); });  // 533-541
}

}  // namespace marrowvine::script::register_::steps
