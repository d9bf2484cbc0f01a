#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/sheet/sheet_strings.h"
#include "tests/support/fake_platform.h"

namespace velk::share {
namespace {

using sheet_strings::SheetLanguage;
using sheet_strings::SheetText;
using sheet_strings::SheetTexts;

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
    const std::vector<std::string> taking = {"Taking this in…", "正在接過來…", "正在接过来…", "受け取っています…",
                                             "받아오는 중…"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(no setting)"));
        testing::FakeContract contract;
        if (c.setting) contract.storage.settings.values[std::string(settings_keys::uiLanguage)] = *c.setting;
        testing::FakeLanguages languages;
        languages.list = c.preferred;
        const SheetTexts texts(VELK_SHARE_TEXTS_DIR, contract.ports(), languages);
        EXPECT_EQ(texts.language(), c.expected);
        EXPECT_EQ(texts.text(SheetText::taking), taking[static_cast<std::size_t>(c.expected)]);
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

// Every text in every language, exactly as the compiled bundles give it back.
TEST(SheetStrings, EveryTextInEveryLanguage) {
    using enum SheetLanguage;
    using enum SheetText;
    const struct {
        SheetText text;
        SheetLanguage language;
        std::string expected;
    } cases[] = {
        {taking, English, "Taking this in…"},
        {taking, TraditionalChinese, "正在接過來…"},
        {taking, SimplifiedChinese, "正在接过来…"},
        {taking, Japanese, "受け取っています…"},
        {taking, Korean, "받아오는 중…"},
        {failed, English, "I couldn't take this in. Try sharing it again."},
        {failed, TraditionalChinese, "這個沒接住，再分享一次試試。"},
        {failed, SimplifiedChinese, "这个没接住，再分享一次试试。"},
        {failed, Japanese, "受け取れませんでした。もう一度共有してください。"},
        {failed, Korean, "받지 못했어요. 다시 공유해 주세요."},
        {sendTo, English, "Send to"},
        {sendTo, TraditionalChinese, "發給"},
        {sendTo, SimplifiedChinese, "发给"},
        {sendTo, Japanese, "送り先"},
        {sendTo, Korean, "받는 대상"},
        // Both Chinese scripts write Cancel the same way.
        {cancel, English, "Cancel"},
        {cancel, TraditionalChinese, "取消"},
        {cancel, SimplifiedChinese, "取消"},
        {cancel, Japanese, "キャンセル"},
        {cancel, Korean, "취소"},
    };
    testing::FakeContract contract;
    testing::FakeLanguages languages;
    const SheetTexts texts(VELK_SHARE_TEXTS_DIR, contract.ports(), languages);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(sheet_strings::key(c.text)) + " " + std::string(sheet_strings::bundleName(c.language)));
        EXPECT_EQ(texts.text(c.text, c.language), c.expected);
    }
    // The ellipsis is the one character U+2026 and the apostrophe is ASCII; the Chinese
    // texts use the full-width comma and the ideographic full stop.
    EXPECT_EQ(texts.text(taking, English), "Taking this in\xE2\x80\xA6");
    EXPECT_NE(texts.text(failed, English).find('\''), std::string::npos);
    EXPECT_EQ(texts.text(failed, SimplifiedChinese).substr(15, 3), "\xEF\xBC\x8C");
    EXPECT_TRUE(texts.text(failed, TraditionalChinese).ends_with("\xE3\x80\x82"));
}

// What a share left out, worded in each language with its plurals; nothing when nothing was.
TEST(SheetStrings, LeftOutNoteInEveryLanguage) {
    using sheet_strings::LeftOutCounts;
    const struct {
        const char* language;
        LeftOutCounts counts;
        std::string expected;
    } cases[] = {
        {"en", {1, 0, 20}, "Left out 1 folder"},
        {"en", {3, 0, 20}, "Left out 3 folders"},
        {"en", {0, 1, 20}, "Left out 1 past the first 20"},
        {"en", {2, 5, 20}, "Left out 2 folders\nLeft out 5 past the first 20"},
        {"en", {0, 0, 20}, ""},
        {"zh-Hant", {2, 5, 20}, "未分享 2 個資料夾\n只取前 20 項，5 項未分享"},
        {"zh-Hans", {2, 5, 20}, "未分享 2 个文件夹\n只取前 20 项，5 项未分享"},
        {"ja", {2, 5, 20}, "フォルダ 2 件を除外\n先頭 20 件のみ、5 件を除外"},
        {"ko", {2, 5, 20}, "폴더 2개는 제외했어요\n처음 20개만 받고 5개는 제외했어요"},
        // The counts are numbers in the language's own way.
        {"en", {0, 1480, 20}, "Left out 1,480 past the first 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.expected);
        testing::FakeContract contract;
        contract.storage.settings.values[std::string(settings_keys::uiLanguage)] = c.language;
        testing::FakeLanguages languages;
        const SheetTexts texts(VELK_SHARE_TEXTS_DIR, contract.ports(), languages);
        EXPECT_EQ(texts.leftOutNote(c.counts), c.expected);
    }
}

// A language whose bundle is missing speaks English; with no bundle at all the sheet shows
// the keys rather than nothing.
TEST(SheetStrings, MissingBundlesFallBackToEnglishThenToTheKey) {
    testing::TemporaryFolder folder;
    std::filesystem::copy_file(std::filesystem::path(VELK_SHARE_TEXTS_DIR) / "en.res", folder.path() / "en.res");
    testing::FakeContract contract;
    contract.storage.settings.values[std::string(settings_keys::uiLanguage)] = "ja-JP";
    testing::FakeLanguages languages;
    const SheetTexts onlyEnglish(folder.path(), contract.ports(), languages);
    EXPECT_EQ(onlyEnglish.text(SheetText::cancel), "Cancel");
    EXPECT_TRUE(onlyEnglish.installed());

    const SheetTexts none(folder.path() / "missing", contract.ports(), languages);
    EXPECT_EQ(none.text(SheetText::sendTo), "VELK_SHARE_SEND_TO");
    EXPECT_FALSE(none.installed());
}

}  // namespace
}  // namespace velk::share
