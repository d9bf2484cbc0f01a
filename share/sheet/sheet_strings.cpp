#include "share/sheet/sheet_strings.h"

#include <array>

namespace velk::sheet_strings {
namespace {

// One text per language, in the order of SheetLanguage.
using Texts = std::array<std::string_view, 5>;

constexpr Texts taking = {
    "Taking this in\u2026",
    "\u6b63\u5728\u63a5\u904e\u4f86\u2026",
    "\u6b63\u5728\u63a5\u8fc7\u6765\u2026",
    "\u53d7\u3051\u53d6\u3063\u3066\u3044\u307e\u3059\u2026",
    "\ubc1b\uc544\uc624\ub294 \uc911\u2026",
};

constexpr Texts failed = {
    "I couldn't take this in. Try sharing it again.",
    "\u9019\u500b\u6c92\u63a5\u4f4f\uff0c\u518d\u5206\u4eab\u4e00\u6b21\u8a66\u8a66\u3002",
    "\u8fd9\u4e2a\u6ca1\u63a5\u4f4f\uff0c\u518d\u5206\u4eab\u4e00\u6b21\u8bd5\u8bd5\u3002",
    "\u53d7\u3051\u53d6\u308c\u307e\u305b\u3093\u3067\u3057\u305f\u3002\u3082\u3046\u4e00\u5ea6\u5171\u6709\u3057\u3066\u304f\u3060\u3055\u3044\u3002",
    "\ubc1b\uc9c0 \ubabb\ud588\uc5b4\uc694. \ub2e4\uc2dc \uacf5\uc720\ud574 \uc8fc\uc138\uc694.",
};

constexpr Texts sendTo = {
    "Send to",
    "\u767c\u7d66",
    "\u53d1\u7ed9",
    "\u9001\u308a\u5148",
    "\ubc1b\ub294 \ub300\uc0c1",
};

constexpr Texts cancel = {
    "Cancel",
    "\u53d6\u6d88",
    "\u53d6\u6d88",
    "\u30ad\u30e3\u30f3\u30bb\u30eb",
    "\ucde8\uc18c",
};

std::string_view pick(const Texts& texts, SheetLanguage language) {
    return texts[static_cast<std::size_t>(language)];
}

}  // namespace

std::string uiLanguage(const ContractPorts& ports, const PreferredLanguages& languages) {
    if (auto settings = contract::groupSettings(ports)) {
        if (auto chosen = settings->stringForKey(settings_keys::uiLanguage)) return *chosen;
    }
    auto preferred = languages.languages();
    if (!preferred.empty()) return preferred.front();
    return "en";
}

SheetLanguage sheetLanguage(std::string_view languageTag) {
    for (std::string_view traditional : {"zh-Hant", "zh-TW", "zh-HK"}) {
        if (languageTag.starts_with(traditional)) return SheetLanguage::TraditionalChinese;
    }
    if (languageTag.starts_with("zh")) return SheetLanguage::SimplifiedChinese;
    if (languageTag.starts_with("ja")) return SheetLanguage::Japanese;
    if (languageTag.starts_with("ko")) return SheetLanguage::Korean;
    return SheetLanguage::English;
}

std::string_view takingText(SheetLanguage language) { return pick(taking, language); }
std::string_view failedText(SheetLanguage language) { return pick(failed, language); }
std::string_view sendToText(SheetLanguage language) { return pick(sendTo, language); }
std::string_view cancelText(SheetLanguage language) { return pick(cancel, language); }

}  // namespace velk::sheet_strings
