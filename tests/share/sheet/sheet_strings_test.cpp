#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/sheet/sheet_strings.h"
#include "tests/support/fake_platform.h"

namespace velk {
namespace {

using sheet_strings::SheetLanguage;

struct LanguageCase {
    std::optional<std::string> setting;  // "velk.ui.language"; empty: not stored
    std::vector<std::string> preferred;
    SheetLanguage expected;
};

// Each case goes through the whole rule: the stored setting, the preferred languages, the
// prefix table, and the text the sheet would show.
TEST(SheetStrings, LanguageIsChosenBySettingThenPreferredLanguagesByCaseSensitivePrefix) {
    const std::vector<LanguageCase> cases = {
        {"zh-TW", {"ja"}, SheetLanguage::TraditionalChinese},
        {"zh-Hant-HK", {}, SheetLanguage::TraditionalChinese},
        {"zh-HK", {}, SheetLanguage::TraditionalChinese},
        {"zh-Hans-CN", {}, SheetLanguage::SimplifiedChinese},
        {"zh_TW", {}, SheetLanguage::SimplifiedChinese},
        {"ja-JP", {}, SheetLanguage::Japanese},
        {"ko", {}, SheetLanguage::Korean},
        {"fr", {"ko-KR"}, SheetLanguage::English},
        {"EN", {}, SheetLanguage::English},
        {"ZH-Hant", {}, SheetLanguage::English},
        // An empty setting is used as it stands: the preferred languages are not asked.
        {"", {"ko-KR"}, SheetLanguage::English},
        {std::nullopt, {"ko-KR", "en"}, SheetLanguage::Korean},
        {std::nullopt, {}, SheetLanguage::English},
    };
    const std::vector<std::string> taking = {"Taking this in\u2026", "\u6b63\u5728\u63a5\u904e\u4f86\u2026",
                                             "\u6b63\u5728\u63a5\u8fc7\u6765\u2026",
                                             "\u53d7\u3051\u53d6\u3063\u3066\u3044\u307e\u3059\u2026",
                                             "\ubc1b\uc544\uc624\ub294 \uc911\u2026"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(no setting)"));
        testing::FakeContract contract;
        if (c.setting) contract.storage.settings.values[std::string(settings_keys::uiLanguage)] = *c.setting;
        testing::FakeLanguages languages;
        languages.list = c.preferred;
        const auto language = sheet_strings::sheetLanguage(sheet_strings::uiLanguage(contract.ports(), languages));
        EXPECT_EQ(language, c.expected);
        EXPECT_EQ(sheet_strings::takingText(language), taking[static_cast<std::size_t>(c.expected)]);
    }
}

TEST(SheetStrings, SettingThatIsNotTextOrUnavailableSuiteFallsBackToPreferredLanguages) {
    testing::FakeLanguages languages;
    languages.list = {"ja-JP"};

    testing::FakeContract notText;
    notText.storage.settings.values[std::string(settings_keys::uiLanguage)] = std::int64_t{7};
    EXPECT_EQ(sheet_strings::uiLanguage(notText.ports(), languages), "ja-JP");

    testing::FakeContract unavailable;
    unavailable.storage.settings.values[std::string(settings_keys::uiLanguage)] = "ko";
    unavailable.storage.settings.available = false;
    EXPECT_EQ(sheet_strings::uiLanguage(unavailable.ports(), languages), "ja-JP");
}

TEST(SheetStrings, EveryLanguageHasItsOwnTexts) {
    using enum SheetLanguage;
    EXPECT_EQ(sheet_strings::failedText(English), "I couldn't take this in. Try sharing it again.");
    EXPECT_EQ(sheet_strings::sendToText(English), "Send to");
    EXPECT_EQ(sheet_strings::cancelText(English), "Cancel");
    EXPECT_EQ(sheet_strings::failedText(Korean), "\ubc1b\uc9c0 \ubabb\ud588\uc5b4\uc694. \ub2e4\uc2dc \uacf5\uc720\ud574 \uc8fc\uc138\uc694.");
    EXPECT_EQ(sheet_strings::sendToText(Japanese), "\u9001\u308a\u5148");
    // Both Chinese scripts write Cancel the same way.
    EXPECT_EQ(sheet_strings::cancelText(TraditionalChinese), "\u53d6\u6d88");
    EXPECT_EQ(sheet_strings::cancelText(SimplifiedChinese), "\u53d6\u6d88");
    EXPECT_NE(sheet_strings::failedText(TraditionalChinese), sheet_strings::failedText(SimplifiedChinese));
}

}  // namespace
}  // namespace velk
