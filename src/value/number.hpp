// N and Number (int64 or totally ordered float64), their display text and the float text layouts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value/hash.hpp"

namespace marrowvine::value {

// An integer or a float. The float is kept bit for bit (NaN payloads, negative zero);
// equality treats all NaNs as one value and -0.0 as 0.0, and 1 never equals 1.0.
struct N {
  enum class Alt : std::uint8_t { Int = 0, Float = 1 };

  static N integer(std::int64_t v) noexcept { N n; n.alt = Alt::Int; n.i = v; return n; }
  static N floating(double v) noexcept { N n; n.alt = Alt::Float; n.f = v; return n; }

  bool is_int() const noexcept { return alt == Alt::Int; }
  bool is_float() const noexcept { return alt == Alt::Float; }

  Alt alt = Alt::Int;
  union {
    std::int64_t i = 0;
    double f;
  };
};

bool operator==(const N& a, const N& b) noexcept;

class Number {
 public:
  Number() noexcept = default;
  explicit Number(N n) noexcept : n_(n) {}
  static Number integer(std::int64_t v) noexcept { return Number(N::integer(v)); }
  static Number floating(double v) noexcept { return Number(N::floating(v)); }

  const N& n() const noexcept { return n_; }
  bool is_int() const noexcept { return n_.is_int(); }
  bool is_float() const noexcept { return n_.is_float(); }
  std::int64_t as_int() const noexcept { return n_.i; }
  double as_float() const noexcept { return n_.f; }

  friend bool operator==(const Number& a, const Number& b) noexcept { return a.n_ == b.n_; }

  // Feeds the alternative number as a word, then the integer or the float word.
  void hash(FnvHasher& h) const noexcept;
  // Display (and debug) text: integers in decimal, floats in shortest positional digits.
  void write(std::string& out) const;
  std::string to_string() const;

 private:
  N n_;
};

// The word a float feeds into a hash: equal for values equal under Number equality.
std::uint64_t float_hash_word(double v) noexcept;

// Three-way comparison of an integer with a float, exact at every magnitude
// (no rounding of the integer). NaN compares above every integer.
int compare_int_float(std::int64_t i, double f) noexcept;

namespace floattext {

// Shortest round-trip decimal digits of a finite float: the digit string (no
// leading or trailing zeros, at least one digit) and the decimal exponent of the
// first digit (value = 0.d1d2d3... * 10^(exp10 + 1)).
struct Digits {
  char digits[32];
  int count;
  int exp10;  // position of the first digit: 1.5 -> 0, 150 -> 2, 0.015 -> -2
  bool negative;
};
Digits shortest(double v) noexcept;

// Plain positional text: 1.0 -> "1", 1e21 -> 1 and 21 zeros, -0.0 -> "-0",
// NaN -> "NaN", infinities -> "inf" / "-inf".
void write_plain(std::string& out, double v);
// Positional text that always shows a "." (".0" appended when integral); the
// caller has refused non-finite values.
void write_json_positional(std::string& out, double v);
// Positional between 1e-5 and 1e16 (exclusive), exponent form ("1e+16",
// "1.5e-7") outside, ".0" added to integral positional values; finite only.
void write_json_general(std::string& out, double v);

}  // namespace floattext
}  // namespace marrowvine::value
