/*
 * Compares, hashes and prints numbers that are either an int64 or a double. Equality and hashing
 * stay in step: numbers that compare equal feed the same words to the hasher. Finite float text is
 * built in two stages: shortest yields the digits and the exponent of the first one, then
 * append_positional lays them out. The JSON writers add ".0" or switch to exponent form on top of
 * that.
 */
#include "value/number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace marrowvine::value {

bool operator==(const N& a, const N& b) noexcept {
  if (a.alt != b.alt) return false;
  if (a.alt == N::Alt::Int) return a.i == b.i;
  // IEEE comparison makes NaN differ from itself, so a pair of NaNs has to be matched before the
  // plain ==.
  if (std::isnan(a.f) && std::isnan(b.f)) return true;
  return a.f == b.f;
}

std::uint64_t float_hash_word(double v) noexcept {
  if (std::isnan(v)) return 0x7FF8000000000000ULL;
  double z = v + 0.0;  // turns -0.0 into +0.0
  std::uint64_t bits = std::bit_cast<std::uint64_t>(z);
  std::uint64_t s = bits >> 63;
  std::uint64_t e = (bits >> 52) & 0x7FF;
  std::uint64_t f = bits & 0xFFFFFFFFFFFFFULL;
  // With a zero exponent field the fraction moves up one bit; the mask drops whatever passes bit
  // 51, so it cannot spill into the exponent bits set next.
  std::uint64_t frac = (e == 0 ? (f << 1) : f) & 0xFFFFFFFFFFFFFULL;
  std::uint64_t word = frac | (((e + 973) % 2048) << 52);
  if (s == 0) word |= 1ULL << 63;
  return word;
}

int compare_int_float(std::int64_t i, double f) noexcept {
  if (std::isnan(f)) return -1;
  // Both range checks must precede the cast below, because converting an out-of-range double to
  // int64 is undefined. -2^63 itself fits and passes.
  if (f >= 9223372036854775808.0) return -1;   // 2^63 and above
  if (f < -9223372036854775808.0) return 1;    // below -2^63
  // f lies in [-2^63, 2^63): its integral part is exactly representable.
  double t = std::trunc(f);
  auto ti = static_cast<std::int64_t>(t);
  if (i < ti) return -1;
  if (i > ti) return 1;
  // Integral parts are equal here, so the fraction decides: -1 against -1.5 leaves -0.5, and the
  // integer is the greater.
  double frac = f - t;
  if (frac > 0) return -1;
  if (frac < 0) return 1;
  return 0;
}

void Number::hash(FnvHasher& h) const noexcept {
  if (n_.is_int()) {
    h.word(0);
    h.word(static_cast<std::uint64_t>(n_.i));
  } else {
    h.word(1);
    h.word(float_hash_word(n_.f));
  }
}

void Number::write(std::string& out) const {
  if (n_.is_int()) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n_.i);
    out.append(buf, r.ptr);
  } else {
    floattext::write_plain(out, n_.f);
  }
}

std::string Number::to_string() const {
  std::string s;
  write(s);
  return s;
}

namespace floattext {

Digits shortest(double v) noexcept {
  Digits d{};
  // signbit, unlike v < 0, also sees the sign of -0.0, which is how "-0" gets printed.
  d.negative = std::signbit(v);
  double a = std::fabs(v);
  if (a == 0.0) {
    d.digits[0] = '0';
    d.count = 1;
    d.exp10 = 0;
    return d;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
  // Form: d[.ddd]e(+|-)xx
  const char* p = buf;
  const char* end = r.ptr;
  int n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits[n++] = *p;
    ++p;
  }
  int exp = 0;
  if (p < end) {
    ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') {
      neg = *p == '-';
      ++p;
    }
    while (p < end) exp = exp * 10 + (*p++ - '0');
    if (neg) exp = -exp;
  }
  while (n > 1 && d.digits[n - 1] == '0') --n;
  d.count = n;
  d.exp10 = exp;
  return d;
}

namespace {

// Positional layout of shortest digits; returns whether a "." was written.
bool append_positional(std::string& out, const Digits& d) {
  if (d.negative) out.push_back('-');
  if (d.exp10 < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.exp10 - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
    return true;
  }
  // 150 has digits "15" and exp10 2, so three integer digits: "15" plus one zero. 12.5 has exp10 1
  // and splits into "12" and "5".
  int int_digits = d.exp10 + 1;
  if (d.count <= int_digits) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(int_digits - d.count), '0');
    return false;
  }
  out.append(d.digits, static_cast<std::size_t>(int_digits));
  out.push_back('.');
  out.append(d.digits + int_digits, static_cast<std::size_t>(d.count - int_digits));
  return true;
}

}  // namespace

void write_plain(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(v)) {
    out.append(v < 0 ? "-inf" : "inf");
    return;
  }
  append_positional(out, shortest(v));
}

void write_json_positional(std::string& out, double v) {
  if (!append_positional(out, shortest(v))) out.append(".0");
}

void write_json_general(std::string& out, double v) {
  Digits d = shortest(v);
  // 9.5e15 has exp10 15 and prints as 9500000000000000.0; 1e16 has exp10 16 and becomes "1e+16".
  if (v == 0.0 || (d.exp10 >= -5 && d.exp10 <= 15)) {
    if (!append_positional(out, d)) out.append(".0");
    return;
  }
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  out.push_back(d.exp10 < 0 ? '-' : '+');
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, d.exp10 < 0 ? -d.exp10 : d.exp10);
  out.append(buf, r.ptr);
}

}  // namespace floattext
}  // namespace marrowvine::value
