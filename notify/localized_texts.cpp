/*
 * Maps each preferred language to a bundle name, looks the key up there and fills the format it
 * finds. The search runs separately for each key, so texts of one notification can come from
 * different languages when a translation is incomplete. Filling is a single pass over the format,
 * so a percent sign inside an argument comes out unchanged.
 */
#include "notify/localized_texts.h"

#include <vector>

#include <unicode/locid.h>

#include "common/text_bundles.h"

namespace velk::notify {

std::string bundleNameForLanguage(std::string_view languageTag) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(icu::StringPiece(languageTag.data(), static_cast<int32_t>(languageTag.size())), status);
    if (U_FAILURE(status)) return {};
    // Chinese texts are kept per script, which a region alone implies.
    UErrorCode likelyStatus = U_ZERO_ERROR;
    icu::Locale likely = locale;
    // Works on a copy so that the language is still read from the tag as given. "zh-HK" gains the
    // script Hant here, which makes the bundle "zh_Hant".
    likely.addLikelySubtags(likelyStatus);
    std::string language = locale.getLanguage();
    if (language == "zh" && U_SUCCESS(likelyStatus) && likely.getScript()[0] != '\0') {
        return language + "_" + likely.getScript();
    }
    return language;
}

std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> arguments) {
    const std::vector<std::string_view> args(arguments);
    std::string out;
    out.reserve(format.size());
    std::size_t nextArgument = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        // A percent sign at the very end is copied as text; this test also makes format[i + 1]
        // valid below.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i++];
            continue;
        }
        if (format[i + 1] == '@') {
            // With too few arguments the placeholder disappears from the text instead of failing.
            if (nextArgument < args.size()) out.append(args[nextArgument]);
            ++nextArgument;
            i += 2;
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // "%N$@": a positional argument.
        std::size_t j = i + 1;
        std::size_t position = 0;
        // The bound keeps a long run of digits from overflowing. "%1234$@" stops at 123, finds "4"
        // where "$" should be, and is copied as text.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && position < 100) {
            position = position * 10 + static_cast<std::size_t>(format[j] - '0');
            ++j;
        }
        // "%2$@" gives position 2, appends args[1] and skips past the "@". It does not advance
        // nextArgument, so a later "%@" still takes the first unused argument. A position of 0 is
        // copied as text.
        if (j > i + 1 && position > 0 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
            if (position <= args.size()) out.append(args[position - 1]);
            i = j + 2;
            continue;
        }
        // Anything else, such as "%d", is kept: the percent sign is copied here and the rest by
        // later rounds.
        out += format[i++];
    }
    return out;
}

std::optional<std::string> LocalizedTexts::format(std::string_view bundleName, std::string_view key) const {
    return text_bundles::text(directory_, bundleName, key);
}

std::string LocalizedTexts::localized(std::string_view key, std::initializer_list<std::string_view> arguments) const {
    for (const std::string& language : languages_.languages()) {
        if (std::optional<std::string> found = format(bundleNameForLanguage(language), key)) {
            return fillFormat(*found, arguments);
        }
    }
    if (std::optional<std::string> english = format("en", key)) return fillFormat(*english, arguments);
    return std::string(key);
}

}  // namespace velk::notify
