/*
 * Checks an amount and a currency code as plain ASCII text, then has ICU write them in a locale's
 * currency style. formatCurrencyAmount runs both checks before it builds any ICU object, and one
 * UErrorCode passes through the ICU calls, so a failure at any step ends in nullopt instead of
 * partial text.
 */
#include "notify/currency_amount.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

namespace velk::notify {

bool isDecimalNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    std::size_t integerDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
        ++integerDigits;
    }
    digits += integerDigits;
    std::size_t fractionDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++fractionDigits;
        }
    }
    digits += fractionDigits;
    // Reaching the end rules out trailing characters: "12.5" counts 2 + 1 digits and passes, as do
    // "5." and ".5", while "-", "." and "1e3" fail. Leading zeros count towards the 38.
    return i == text.size() && digits > 0 && digits <= 38;
}

bool isCurrencyCode(std::string_view text) {
    return text.size() == 3 && std::ranges::all_of(text, [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::optional<std::string> formatCurrencyAmount(std::string_view amount, std::string_view currencyCode,
                                                std::string_view localeName) {
    if (!isDecimalNumber(amount) || !isCurrencyCode(currencyCode)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString code = icu::UnicodeString::fromUTF8(
        icu::StringPiece(currencyCode.data(), static_cast<int32_t>(currencyCode.size())));
    icu::CurrencyUnit currency(code.getTerminatedBuffer(), status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::Locale locale(std::string(localeName).c_str());
    // Trailing zeros are dropped and further digits rounded half-even: "12.50" shows 12.5 and
    // "12.345" shows 12.34 in an English locale.
    icu::number::LocalizedNumberFormatter formatter = icu::number::NumberFormatter::withLocale(locale)
                                                          .unit(currency)
                                                          .precision(icu::number::Precision::minMaxFraction(0, 2));
    icu::number::FormattedNumber formatted =
        formatter.formatDecimal(icu::StringPiece(amount.data(), static_cast<int32_t>(amount.size())), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    formatted.toString(status).toUTF8String(out);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

}  // namespace velk::notify
