/*
 * Turns the stored setting or the desktop's preferred languages into one of five sheet languages,
 * and looks the sheet's texts up in that language's bundle. A tag goes through `uiLanguage`, then
 * `sheetLanguage`, then `bundleName`, and the lookup falls back to English and at last to the key
 * itself. The note about left-out items takes the same path, then has ICU fill in the numbers.
 * Nothing is cached here, so a changed setting shows at the next call.
 */
#include "share/sheet/sheet_strings.h"

#include <initializer_list>
#include <optional>
#include <vector>

#include <unicode/fieldpos.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include "common/text_bundles.h"

namespace velk::share::sheet_strings {

std::string uiLanguage(const ContractPorts& ports, const PreferredLanguages& languages) {
    if (auto settings = contract::groupSettings(ports)) {
        // An empty stored text ends the search too; it matches no prefix in `sheetLanguage`, so
        // the sheet is then English whatever the desktop prefers.
        if (auto chosen = settings->stringForKey(settings_keys::uiLanguage)) return *chosen;
    }
    auto preferred = languages.languages();
    if (!preferred.empty()) return preferred.front();
    return "en";
}

SheetLanguage sheetLanguage(std::string_view languageTag) {
    // These come before the plain "zh" test, which would match them too: "zh-TW" is Traditional,
    // while "zh-CN" falls through to Simplified.
    for (std::string_view traditional : {"zh-Hant", "zh-TW", "zh-HK"}) {
        if (languageTag.starts_with(traditional)) return SheetLanguage::TraditionalChinese;
    }
    if (languageTag.starts_with("zh")) return SheetLanguage::SimplifiedChinese;
    if (languageTag.starts_with("ja")) return SheetLanguage::Japanese;
    if (languageTag.starts_with("ko")) return SheetLanguage::Korean;
    return SheetLanguage::English;
}

std::string_view bundleName(SheetLanguage language) {
    switch (language) {
        case SheetLanguage::English: return "en";
        case SheetLanguage::TraditionalChinese: return "zh_Hant";
        case SheetLanguage::SimplifiedChinese: return "zh_Hans";
        case SheetLanguage::Japanese: return "ja";
        case SheetLanguage::Korean: return "ko";
    }
    return "en";
}

std::string_view key(SheetText text) {
    switch (text) {
        case SheetText::taking: return "VELK_SHARE_TAKING";
        case SheetText::failed: return "VELK_SHARE_FAILED";
        case SheetText::sendTo: return "VELK_SHARE_SEND_TO";
        case SheetText::cancel: return "VELK_SHARE_CANCEL";
        case SheetText::leftOutFolders: return "VELK_SHARE_LEFT_OUT_FOLDERS";
        case SheetText::leftOutBeyondLimit: return "VELK_SHARE_LEFT_OUT_BEYOND_LIMIT";
    }
    return {};
}

SheetLanguage SheetTexts::language() const { return sheetLanguage(uiLanguage(ports_, languages_)); }

std::string SheetTexts::text(SheetText text, SheetLanguage language) const {
    if (auto found = text_bundles::text(directory_, bundleName(language), key(text))) return *found;
    if (auto english = text_bundles::text(directory_, bundleName(SheetLanguage::English), key(text))) return *english;
    return std::string(key(text));
}

std::string SheetTexts::leftOutNote(const LeftOutCounts& counts) const {
    // Read once, so that both sentences of the note are in the same language.
    const SheetLanguage language = this->language();
    // The texts are ICU message patterns, so that each language words its own plurals.
    auto formatted = [&](SheetText which, std::initializer_list<int> numbers) {
        const std::string pattern = text(which, language);
        UErrorCode status = U_ZERO_ERROR;
        icu::MessageFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale(std::string(bundleName(language)).c_str()),
                                  status);
        // The order gives the pattern's argument numbers: {0} is the count and, for the items past
        // the limit, {1} is the limit.
        std::vector<icu::Formattable> arguments(numbers.begin(), numbers.end());
        icu::UnicodeString result;
        icu::FieldPosition position;
        if (U_SUCCESS(status)) format.format(arguments.data(), static_cast<int32_t>(arguments.size()), result, position, status);
        // A pattern that ICU cannot parse or fill in is shown as it stands, so the note still says
        // something.
        if (U_FAILURE(status)) return pattern;
        std::string utf8;
        return result.toUTF8String(utf8);
    };
    std::string note;
    if (counts.folders > 0) note = formatted(SheetText::leftOutFolders, {counts.folders});
    if (counts.beyondLimit > 0) {
        // The line break goes only between two sentences: with 2 folders and 3 items past the
        // limit there are two lines, with no folders just the second sentence.
        note += (note.empty() ? "" : "\n") + formatted(SheetText::leftOutBeyondLimit, {counts.beyondLimit, counts.limit});
    }
    return note;
}

bool SheetTexts::installed() const {
    return text_bundles::text(directory_, bundleName(SheetLanguage::English), key(SheetText::taking)).has_value();
}

}  // namespace velk::share::sheet_strings
