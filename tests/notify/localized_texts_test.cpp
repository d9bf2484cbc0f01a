/*
 * Tests the texts and amounts put into notifications. LocalizedTexts picks a translation by the
 * preferred languages and fills in the arguments; fillFormat, tested alone, does that filling;
 * formatCurrencyAmount writes a decimal given as text in a locale's form. The translations come
 * from the real texts folder, so a key missing there fails here too.
 */
#include "notify/localized_texts.h"

#include <gtest/gtest.h>

#include "notify/currency_amount.h"
#include "tests/support/fake_platform.h"

namespace velk::notify {
namespace {

using testing::FakeLanguages;

TEST(LocalizedTexts, FirstPreferredLanguageWithATranslationWinsElseEnglish) {
    FakeLanguages languages;
    const LocalizedTexts texts(VELK_NOTIFY_TEXTS_DIR, languages);
    // French and German have no translation, so that list ends at English. zh-TW and zh-HK name no
    // script but get the traditional text, zh-CN the simplified one. Some literals are split
    // before Ana because its A is a hex digit and would be taken into the escape in front of it.
    const struct {
        std::vector<std::string> preferred;
        std::string expected;
    } cases[] = {
        {{}, "Call from Ana"},
        {{"fr-FR", "de"}, "Call from Ana"},
        {{"fr-FR", "ja-JP"}, "Ana \xE3\x81\x8B\xE3\x82\x89\xE3\x81\xAE\xE7\x9D\x80\xE4\xBF\xA1"},
        {{"zh-TW"}, "\xE4\xBE\x86\xE9\x9B\xBB\xEF\xBC\x9A" "Ana"},
        {{"zh-HK"}, "\xE4\xBE\x86\xE9\x9B\xBB\xEF\xBC\x9A" "Ana"},
        {{"zh-CN"}, "\xE6\x9D\xA5\xE7\x94\xB5\xEF\xBC\x9A" "Ana"},
        {{"zh-Hans"}, "\xE6\x9D\xA5\xE7\x94\xB5\xEF\xBC\x9A" "Ana"},
        {{"ko"}, "Ana\xEC\x9D\x98 \xEC\xA0\x84\xED\x99\x94"},
        {{"not a tag!"}, "Call from Ana"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preferred.empty() ? "none" : c.preferred.front());
        // Changed after texts was built: the languages are looked up on each call, not once.
        languages.list = c.preferred;
        EXPECT_EQ(texts.localized(text_keys::callerClaimFrom, {"Ana"}), c.expected);
    }
}

TEST(LocalizedTexts, EveryKeyIsTranslatedInEveryLanguage) {
    FakeLanguages languages;
    const LocalizedTexts texts(VELK_NOTIFY_TEXTS_DIR, languages);
    // format() asks one bundle without falling back to English, so a gap in a single language
    // shows up.
    for (const char* bundle : {"en", "zh_Hans", "zh_Hant", "ja", "ko"}) {
        for (std::string_view key : {text_keys::approveCardTitle, text_keys::approveCardBody, text_keys::approveCardCVC,
                                     text_keys::actTitle, text_keys::callerClaimFrom, text_keys::callerClaimUnknown}) {
            EXPECT_TRUE(texts.format(bundle, key).has_value()) << bundle << " " << key;
        }
    }
    EXPECT_EQ(texts.localized(text_keys::approveCardTitle, {"$12.5", "Cafe"}), "Approve $12.5 at Cafe");
    EXPECT_EQ(texts.localized(text_keys::actTitle, {"Mia", ""}), "Mia acted on a message from ");
    // An unknown key comes back as itself instead of as an empty text.
    EXPECT_EQ(texts.localized("VELK_PUSH_NO_SUCH_KEY"), "VELK_PUSH_NO_SUCH_KEY");
}

TEST(FillFormat, TakesArgumentsInOrderOrByPositionAndNeverRescansThem) {
    EXPECT_EQ(fillFormat("%@ at %@", {"a", "b"}), "a at b");
    EXPECT_EQ(fillFormat("%2$@ then %1$@", {"a", "b"}), "b then a");
    // The %@ brought in by the first argument stays as it is; scanned again, it would swallow "x".
    EXPECT_EQ(fillFormat("%@ and %@", {"%@", "x"}), "%@ and x");
    EXPECT_EQ(fillFormat("100%% %@ %", {"sure"}), "100% sure %");
    // A placeholder without an argument becomes empty.
    EXPECT_EQ(fillFormat("%@ %@", {"only"}), "only ");
}

TEST(CurrencyAmount, FormatsExactDecimalsInTheLocale) {
    // At most two decimals are written and trailing zeros dropped: 12.50 gives $12.5 and 3.456
    // gives $3.46. The twenty-digit amount keeps each digit, which a double could not do. The text
    // must be a plain decimal from start to end, so a leading space, trailing letters or a decimal
    // comma give no result, and neither does a two-letter currency.
    const struct {
        const char* amount;
        const char* currency;
        const char* locale;
        std::optional<std::string> expected;
    } cases[] = {
        {"12.50", "USD", "en_US", "$12.5"},
        {"7", "USD", "en_US", "$7"},
        {"3.456", "USD", "en_US", "$3.46"},
        {"0.125", "USD", "en_US", "$0.12"},  // the formatter's default rounding: half to even
        {"1234.5", "EUR", "de_DE", "1.234,5\xC2\xA0\xE2\x82\xAC"},
        {"12345678901234567890.01", "USD", "en_US", "$12,345,678,901,234,567,890.01"},
        {"-5", "USD", "en_US", "-$5"},
        {"abc", "EUR", "en_US", std::nullopt},
        {"12abc", "EUR", "en_US", std::nullopt},
        {" 12", "EUR", "en_US", std::nullopt},
        {"1e999999999", "USD", "en_US", std::nullopt},
        {"12,50", "USD", "en_US", std::nullopt},
        {"", "USD", "en_US", std::nullopt},
        {"12", "US", "en_US", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(formatCurrencyAmount(c.amount, c.currency, c.locale), c.expected);
    }
}

}  // namespace
}  // namespace velk::notify
