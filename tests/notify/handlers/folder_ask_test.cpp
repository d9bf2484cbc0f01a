/*
 * Tests how a folder request is looked up by its ask_id and turned into a folder line and a
 * notification category. The table calls fetchFolderAsk directly; the delivery test shows that
 * folder and category are applied independently of each other. An answer without a usable match
 * leaves both unset.
 */
#include "notify/handlers/folder_ask.h"

#include "tests/notify/support/handler_fixture.h"

namespace velk::notify {
namespace {

using testing::makeContent;

class FolderAskTest : public testing::HandlerTest {};

TEST_F(FolderAskTest, ReadsFolderAndCategoryWhateverTheStatus) {
    // The 500 is read like a 200. big must be the JSON value true, so the text "true" counts for
    // nothing; when it holds, it outranks access. The first match wins, yet a null after the match
    // still voids the list.
    const testing::AnsweredCase<FolderAsk> cases[] = {
        {"big wins over change", 500, R"({"asks":[{"ask_id":"a","big":true,"access":"change","folder":"/Users/ana/Photos"}]})",
         {"~/Photos", "VELK_LOCAL_FOLDER_BIG"}},
        {"change", 200, R"({"asks":[{"ask_id":"a","big":false,"access":"change","folder":"/Volumes/X"}]})",
         {"/Volumes/X", "VELK_LOCAL_FOLDER_CHANGE"}},
        {"big as a text", 200, R"({"asks":[{"ask_id":"a","big":"true","access":"read"}]})", {}},
        {"big without folder", 200, R"({"asks":[{"ask_id":"a","big":true}]})", {std::nullopt, "VELK_LOCAL_FOLDER_BIG"}},
        {"first match", 200, R"({"asks":[{"ask_id":"b"},{"ask_id":"a","folder":"/tmp"},{"ask_id":"a","big":true}]})",
         {"/tmp", std::nullopt}},
        {"non-object element", 200, R"({"asks":[{"ask_id":"a","folder":"/tmp"},null]})", {}},
        {"not found", 200, R"({"asks":[]})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer("/api/velk/v1/local/asks", c.status, c.body);
        EXPECT_EQ(fetchFolderAsk(harness.client(), "a"), c.expected);
    }
}

TEST_F(FolderAskTest, AppendsTheFolderToTheBodyAndSwitchesTheCategory) {
    const std::string payload = R"({"velk":{"ask_id":"a"}})";
    answer("/api/velk/v1/local/asks", 200, R"({"asks":[{"ask_id":"a","access":"change","folder":"/Users/ana/Work"}]})");
    // The folder goes on its own line even below an empty body, hence the leading line break.
    NotificationContent out = harness.deliverOnce(makeContent(payload, "t", "", "VELK_LOCAL_FOLDER"));
    EXPECT_EQ(out.body, "\n~/Work");
    EXPECT_EQ(out.categoryIdentifier, "VELK_LOCAL_FOLDER_CHANGE");

    // No folder came, so nothing is appended, but big still switches the category.
    answer("/api/velk/v1/local/asks", 200, R"({"asks":[{"ask_id":"a","big":true}]})");
    out = harness.deliverOnce(makeContent(payload, "t", "Mia needs a folder", "VELK_LOCAL_FOLDER"));
    EXPECT_EQ(out.body, "Mia needs a folder");
    EXPECT_EQ(out.categoryIdentifier, "VELK_LOCAL_FOLDER_BIG");
}

}  // namespace
}  // namespace velk::notify
