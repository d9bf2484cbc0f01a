#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/contract.h"
#include "common/port/preferred_languages.h"

// The sheet's texts and the rule that picks their language. The texts themselves are ICU
// resource bundles (share/sheet/texts/*.txt, one per language), compiled into "texts" beside
// VelkMacShare and installed to share/velk/share/texts; the rule stays here.
namespace velk::share::sheet_strings {

enum class SheetLanguage { English, TraditionalChinese, SimplifiedChinese, Japanese, Korean };

enum class SheetText { taking, failed, sendTo, cancel, leftOutFolders, leftOutBeyondLimit };

// What a share left out of the items it was given, as the sheet tells it.
struct LeftOutCounts {
    int folders = 0;
    int beyondLimit = 0;
    // How many items a share takes at most.
    int limit = 0;
    bool operator==(const LeftOutCounts&) const = default;
};

// The interface language as a tag: "velk.ui.language" when the suite holds a text there
// (even an empty one), else the first preferred language, else "en". Read afresh each call.
std::string uiLanguage(const ContractPorts& ports, const PreferredLanguages& languages);

// Case-sensitive prefix rules: "zh-Hant"/"zh-TW"/"zh-HK", then "zh", "ja", "ko"; else English.
SheetLanguage sheetLanguage(std::string_view languageTag);

// The bundle that holds a language's texts: "en", "zh_Hant", "zh_Hans", "ja", "ko".
std::string_view bundleName(SheetLanguage language);

// The key of a text in the bundles, e.g. "VELK_SHARE_TAKING".
std::string_view key(SheetText text);

// The sheet's texts as the bundles in one folder hold them.
class SheetTexts {
public:
    // `ports` and `languages` must outlive the texts.
    SheetTexts(std::filesystem::path bundleDirectory, ContractPorts ports, const PreferredLanguages& languages)
        : directory_(std::move(bundleDirectory)), ports_(ports), languages_(languages) {}

    // The sheet's language now: `uiLanguage` read afresh, then `sheetLanguage`.
    SheetLanguage language() const;

    // `text` in the sheet's language now.
    std::string text(SheetText text) const { return this->text(text, language()); }

    // `text` in `language`; the English text when that language's bundle lacks it, and the
    // key itself when no bundle has it (the texts are not installed).
    std::string text(SheetText text, SheetLanguage language) const;

    // What was left out, in the sheet's language now: a sentence for the folders and one for
    // the items past the limit, each on its own line; empty when nothing was left out.
    std::string leftOutNote(const LeftOutCounts& counts) const;

    // Whether the folder holds the English texts, which every other language falls back on.
    bool installed() const;
    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path directory_;
    ContractPorts ports_;
    const PreferredLanguages& languages_;
};

}  // namespace velk::share::sheet_strings
