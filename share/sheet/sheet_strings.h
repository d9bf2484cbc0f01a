#pragma once

#include <string>
#include <string_view>

#include "common/contract.h"
#include "common/port/preferred_languages.h"

// The sheet's own texts in its five languages, and the rule that picks the language.
// They live in code rather than in resource files so that the sheet needs nothing
// installed beside the executable.
namespace velk::sheet_strings {

enum class SheetLanguage { English, TraditionalChinese, SimplifiedChinese, Japanese, Korean };

// The interface language as a tag: "velk.ui.language" when the suite holds a text there
// (even an empty one), else the first preferred language, else "en". Read afresh each call.
std::string uiLanguage(const ContractPorts& ports, const PreferredLanguages& languages);

// Case-sensitive prefix rules: "zh-Hant"/"zh-TW"/"zh-HK", then "zh", "ja", "ko"; else English.
SheetLanguage sheetLanguage(std::string_view languageTag);

std::string_view takingText(SheetLanguage language);
std::string_view failedText(SheetLanguage language);
std::string_view sendToText(SheetLanguage language);
std::string_view cancelText(SheetLanguage language);

}  // namespace velk::sheet_strings
