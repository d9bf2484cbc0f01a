/*
 * Checks two Linux lookups that depend on the environment: which languages the user prefers, and
 * where the text files lie. Both take a function that looks up a variable, so the tests supply
 * their own values and leave the process environment alone. That function keeps an unset variable
 * apart from an empty one, and both lookups must treat the two alike.
 */
#include <gtest/gtest.h>

#include <map>

#include "common/linux/env_preferred_languages.h"
#include "common/linux/texts_directory.h"

namespace velk {
namespace {

// Codeset and modifier are cut off and "_" becomes "-", so "sr_RS.UTF-8@latin" gives "sr-RS".
// LANGUAGE comes first and may list several names; after it LC_ALL, LC_MESSAGES and LANG are
// tried, skipping empty ones.
TEST(EnvPreferredLanguages, FollowsTheLocaleVariablesInOrder) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        Environment environment;
        std::vector<std::string> languages;
    };
    const Case cases[] = {
        {{}, {}},
        {{{"LANG", "zh_TW.UTF-8"}}, {"zh-TW"}},
        {{{"LANG", "de_DE@euro"}}, {"de-DE"}},
        {{{"LANG", "sr_RS.UTF-8@latin"}}, {"sr-RS"}},
        {{{"LANG", "ja"}}, {"ja"}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "POSIX"}}, {}},
        {{{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {"fr-FR"}},
        {{{"LC_ALL", "ko_KR.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, {"ko-KR"}},
        // The first one set decides, even when it names no language.
        {{{"LC_ALL", "C"}, {"LANG", "de_DE"}}, {}},
        {{{"LC_ALL", ""}, {"LANG", "de_DE"}}, {"de-DE"}},
        {{{"LANGUAGE", "zh_CN:en_GB:en"}, {"LANG", "de_DE"}}, {"zh-CN", "en-GB", "en"}},
        {{{"LANGUAGE", "fr::C:pt_BR"}}, {"fr", "pt-BR"}},
        // A LANGUAGE that names nothing leaves the choice to the locale.
        {{{"LANGUAGE", ""}, {"LANG", "it_IT.UTF-8"}}, {"it-IT"}},
        {{{"LANGUAGE", "C"}, {"LANG", "it_IT.UTF-8"}}, {"it-IT"}},
        {{{"LANG", "en US"}}, {}},
    };
    for (const Case& c : cases) {
        // The lookup holds the row by reference, so the object must be used within this turn.
        EnvPreferredLanguages languages([&](std::string_view name) -> std::optional<std::string> {
            auto found = c.environment.find(std::string(name));
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        });
        std::string described;
        for (const auto& [name, value] : c.environment) described += name + "=" + value + " ";
        SCOPED_TRACE(described);
        EXPECT_EQ(languages.languages(), c.languages);
    }
}

// The texts folder: the variable when set and not empty; otherwise, for a program with no
// "texts" beside it (as this test program), the installed tree's folder.
TEST(TextsDirectory, TheVariableElseTheInstalledTreeBesideTheProgram) {
    // The value is captured by copy because the returned function outlives this call. Another
    // variable name gets no value, so asking for the wrong one shows up as a failure.
    const auto lookup = [](std::optional<std::string> value) {
        return [value](std::string_view name) { return name == "VELK_SHARE_TEXTS" ? value : std::nullopt; };
    };
    EXPECT_EQ(linux_platform::textsDirectory("VELK_SHARE_TEXTS", "share", lookup("/opt/texts")), "/opt/texts");

    // On Linux this link names the running program's own file, whatever the working directory is.
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    // A "texts" folder beside the program would change the expected answer, so the test stops here
    // if there is one.
    ASSERT_FALSE(std::filesystem::exists(program.parent_path() / "texts"));
    // Two levels up from the program: bin/test leads to share/velk/share/texts next to bin.
    const auto installed = program.parent_path().parent_path() / "share" / "velk" / "share" / "texts";
    EXPECT_EQ(linux_platform::textsDirectory("VELK_SHARE_TEXTS", "share", lookup("")), installed);
    EXPECT_EQ(linux_platform::textsDirectory("VELK_SHARE_TEXTS", "share", lookup(std::nullopt)), installed);
}

}  // namespace
}  // namespace velk
