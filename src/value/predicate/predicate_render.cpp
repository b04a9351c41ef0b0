/*
 * Turns predicate trees and their operands back into script text, appending everything to one
 * string the caller supplies. write_predicate walks the tree recursively and hands each operand to
 * the literal writers, while call_name supplies the opening of a call with its bracket. Each
 * branch therefore has to append the closing bracket that matches. A range leaf over 1 and 5 comes
 * out as P.between(1, 5).
 */
#include "value/literal/literal.hpp"
#include "value/literal/pvalue.hpp"
#include "value/predicate/predicate.hpp"

namespace marrowvine::value {

namespace literal {

// Appends to the text already in out. Null has no word of its own here and is written as a pair of
// parentheses.
void write_pvalue(std::string& out, const predicate::PValue& value) {
    using K = predicate::PValue::Kind;
    switch (value.kind()) {
        case K::String: write_string(out, value.as_string()->view()); return;
        case K::Number: write_number(out, *value.as_number()); return;
        case K::Boolean: out += *value.as_boolean() ? "true" : "false"; return;
        case K::Uuid: write_uuid(out, *value.as_uuid()); return;
        case K::Null: out += "()"; return;
    }
}

std::string script_pvalue(const predicate::PValue& value) {
    std::string out;
    write_pvalue(out, value);
    return out;
}

std::string script_jpath(const json_path::JsonPath& path) { return "jpath(" + script_string(path.to_string()) + ")"; }

}  // namespace literal

namespace predicate {

namespace {
// The text includes the opening parenthesis, and for within and without the list bracket too. The
// and/or connectives give an empty string because they are written between their two sides.
std::string_view call_name(P::Kind k) {
    switch (k) {
        case P::Kind::eq: return "P.eq(";
        case P::Kind::neq: return "P.neq(";
        case P::Kind::lt: return "P.lt(";
        case P::Kind::gt: return "P.gt(";
        case P::Kind::lte: return "P.lte(";
        case P::Kind::gte: return "P.gte(";
        case P::Kind::within: return "P.within([";
        case P::Kind::without: return "P.without([";
        case P::Kind::inside: return "P.inside(";
        case P::Kind::outside: return "P.outside(";
        case P::Kind::between: return "P.between(";
        case P::Kind::starting_with: return "TextP.starting_with(";
        case P::Kind::not_starting_with: return "TextP.not_starting_with(";
        case P::Kind::ending_with: return "TextP.ending_with(";
        case P::Kind::not_ending_with: return "TextP.not_ending_with(";
        case P::Kind::containing: return "TextP.containing(";
        case P::Kind::not_containing: return "TextP.not_containing(";
        case P::Kind::regex: return "TextP.regex(";
        case P::Kind::not_regex: return "TextP.not_regex(";
        case P::Kind::typeOf: return "P.typeOf(";
        case P::Kind::not_: return "P.not(";
        default: return "";
    }
}
}  // namespace

void write_predicate(std::string& out, const P& p) {
    switch (p.kind()) {
        case P::Kind::and_:
        case P::Kind::or_:
            // The left side is the receiver and the right side the argument, so the text keeps the
            // grouping: an or of A and B joined by and with C becomes A.or(B).and(C).
            write_predicate(out, p.left());
            out += p.kind() == P::Kind::and_ ? ".and(" : ".or(";
            write_predicate(out, p.right());
            out.push_back(')');
            return;
        case P::Kind::not_:
            out += call_name(p.kind());
            write_predicate(out, p.left());
            out.push_back(')');
            return;
        case P::Kind::within:
        case P::Kind::without: {
            out += call_name(p.kind());
            // Separators go before every value but the first, so an empty list gives P.within([]).
            bool first = true;
            for (const auto& v : p.operands()) {
                if (!first) out += ", ";
                first = false;
                literal::write_pvalue(out, v);
            }
            out += "])";
            return;
        }
        case P::Kind::inside:
        case P::Kind::outside:
        case P::Kind::between:
            out += call_name(p.kind());
            // The lower bound comes first, matching the argument order of the range factories.
            literal::write_pvalue(out, p.operands()[0]);
            out += ", ";
            literal::write_pvalue(out, p.operands()[1]);
            out.push_back(')');
            return;
        case P::Kind::regex:
        case P::Kind::not_regex:
            out += call_name(p.kind());
            // The pattern's source text is written as a string literal, so reading it back means
            // compiling it again.
            literal::write_string(out, p.text_regex().pattern());
            out.push_back(')');
            return;
        case P::Kind::typeOf:
            out += call_name(p.kind());
            // The type token goes in as it is, without quotes.
            out += p.gtype().token();
            out.push_back(')');
            return;
        // What remains are the six comparisons and the six text forms, each holding exactly one
        // operand.
        default:
            out += call_name(p.kind());
            literal::write_pvalue(out, p.operand());
            out.push_back(')');
            return;
    }
}

std::string render_predicate(const P& predicate) {
    std::string out;
    write_predicate(out, predicate);
    return out;
}

}  // namespace predicate
}  // namespace marrowvine::value
