/*
 * Turns typed counts and frame rates into checked numbers, giving nothing rather than a guess for
 * malformed text; both forms of rate pass their digits through the count parser, then share one
 * reduction and range check.
 */
#include "morvanta-render/media/MediaTypes.h"

#include <numeric>

namespace render {

std::optional<long long> parseCount(const std::string& text, long long min, long long max) {
  // The cap of 12 characters, leading zeros included, keeps std::stoll from overflowing; digits
  // only means signs and spaces fail too.
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long long value = std::stoll(text);
  if (value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<FrameRate> parseFrameRate(const std::string& text) {
  FrameRate rate;
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos) {
    // A second slash stays in the denominator's text and fails its digit check.
    const std::optional<long long> num = parseCount(text.substr(0, slash), 1, 1'000'000'000);
    const std::optional<long long> den = parseCount(text.substr(slash + 1), 1, 1'000'000'000);
    if (!num || !den) {
      return std::nullopt;
    }
    rate = {*num, *den};
  } else {
    // Decimals become an exact fraction: 29.97 -> 2997/100.
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    // ".5" and "30" pass; "30.", "." and more than six decimals do not.
    if (fraction.size() > 6 || (whole.empty() && fraction.empty()) ||
        (dot != std::string::npos && fraction.empty())) {
      return std::nullopt;
    }
    const std::optional<long long> w = whole.empty() ? 0LL : parseCount(whole, 0, 1'000'000);
    const std::optional<long long> f = fraction.empty() ? 0LL : parseCount(fraction, 0, 999'999);
    if (!w || !f) {
      return std::nullopt;
    }
    long long den = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
      den *= 10;
    }
    // For 29.97, 29 * 100 + 97 gives 2997 over 100.
    rate = {*w * den + *f, den};
  }
  const long long divisor = std::gcd(rate.num, rate.den);
  if (divisor == 0) {
    return std::nullopt;
  }
  rate = {rate.num / divisor, rate.den / divisor};
  // A decimal zero such as "0.0" gets this far and is refused here; exactly 1000 is accepted.
  if (rate.num == 0 || rate.value() > 1000.0) {
    return std::nullopt;
  }
  return rate;
}

} // namespace render
