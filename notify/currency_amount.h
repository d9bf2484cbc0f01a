#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::notify {

// Whether the whole text is a decimal number in locale-independent notation: an optional
// sign, digits with an optional "." fraction, no exponent, at most 38 digits (the precision
// a decimal amount carries).
bool isDecimalNumber(std::string_view text);

// Whether the text has the form of an ISO 4217 code: three letters A to Z. ICU would
// otherwise cut a longer code to its first three letters or take a lower-case one.
bool isCurrencyCode(std::string_view text);

// The amount as a currency amount in `localeName` (an ICU locale id such as "en_US"), with
// 0 to 2 fraction digits and the formatter's default rounding. The amount is handed to the
// formatter as decimal text, so it stays exact. Empty when the amount is not a decimal
// number or the currency code is not three letters A to Z or not usable.
std::optional<std::string> formatCurrencyAmount(std::string_view amount, std::string_view currencyCode,
                                                std::string_view localeName);

}  // namespace velk::notify
