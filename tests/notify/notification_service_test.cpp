/*
 * Checks how a push becomes one delivered notification, from choosing a rule to calling the
 * content handler. The first tests take the payload reader, the rule choice and the placeholder
 * filling as plain functions of their input. The others create a service from a harness
 * environment, hand it a request with a handler that records its calls, and then decide whether
 * the task, the time-out or a second request comes first. The rule behind them is that a request
 * reaches its handler exactly once, whichever of these wins.
 */
#include "notify/notification_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/notify/support/notify_harness.h"

namespace velk::notify {
namespace {

using testing::makeContent;
using testing::NotifyHarness;

// Many rows are near misses of the row before them. A rule whose field is missing, empty or of
// another type does not hold, and the choice goes on: "done" without a run id still becomes
// TonightQuestion when a day and the VELK_TONIGHT category are there, while a run id of 7 is no
// string and leaves None.
TEST(Routing, PicksTheFirstRuleThatHolds) {
    const struct {
        const char* name;
        std::string userInfo;
        std::string category;
        Rule expected;
    } cases[] = {
        {"done with run", R"({"velk":{"kind":"done","run_id":"r1"}})", "", Rule::TurnReply},
        {"done without run falls to tonight", R"({"velk":{"kind":"done","day":"2024-05-01"}})", "VELK_TONIGHT",
         Rule::TonightQuestion},
        {"run id of another type", R"({"velk":{"kind":"done","run_id":7}})", "", Rule::None},
        {"card approval", R"({"velk":{"kind":"last_step","card":"approve_card","matter_id":"m"}})", "",
         Rule::CardApproval},
        {"other card keeps no matter", R"({"velk":{"kind":"last_step","card":"other","matter_id":"m"}})", "",
         Rule::None},
        {"choice", R"({"velk":{"kind":"choice","choice_id":"c"}})", "", Rule::ChoiceQuestion},
        {"empty choice", R"({"velk":{"kind":"choice","choice_id":""}})", "", Rule::None},
        {"choice id without the kind", R"({"velk":{"kind":"inbound","choice_id":"c"}})", "", Rule::None},
        {"tonight from top-level day", R"({"velk":{},"velk.day":"2024-05-01"})", "VELK_TONIGHT",
         Rule::TonightQuestion},
        {"tonight without day", R"({"velk":{}})", "VELK_TONIGHT", Rule::None},
        {"day without tonight", R"({"velk":{"day":"d"}})", "", Rule::None},
        {"triaged inbound", R"({"velk":{"kind":"inbound","triage":null,"original_id":"o"}})", "",
         Rule::TriagedInbound},
        {"inbound", R"({"velk":{"kind":"inbound","original_id":"o"}})", "", Rule::Original},
        {"call taken", R"({"velk":{"kind":"call_taken","triage":"act","original_id":"o"}})", "", Rule::Original},
        {"inbound without original", R"({"velk":{"kind":"inbound","triage":"act"}})", "", Rule::None},
        {"claim by kind", R"({"velk":{"kind":"caller.claim","claim_id":"k"}})", "", Rule::CallerClaim},
        {"claim by category", R"({"velk":{"claim_id":"k"}})", "VELK_CALLER_CLAIM", Rule::CallerClaim},
        {"claim without id", R"({"velk":{"kind":"caller.claim"}})", "VELK_CALLER_CLAIM", Rule::None},
        {"folder ask", R"({"velk":{"ask_id":"a"}})", "VELK_LOCAL_FOLDER", Rule::FolderAsk},
        {"folder ask without category", R"({"velk":{"ask_id":"a"}})", "", Rule::None},
        {"own reach", R"({"velk":{"kind":"own_reach"}})", "", Rule::OwnReach},
        {"velk not a dictionary", R"({"velk":["kind","done"],"velk.day":"d"})", "VELK_TONIGHT",
         Rule::TonightQuestion},
        {"kind of another type", R"({"velk":{"kind":1,"run_id":"r"}})", "", Rule::None},
        {"no user information", "not json", "", Rule::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Title and body stay empty in every row, so the user information and the category alone
        // must decide the rule.
        EXPECT_EQ(selectRule(readPushPayload(makeContent(c.userInfo, "", "", c.category))), c.expected);
    }
}

TEST(PushPayload, AppliesDefaultsAndFallbacks) {
    // Each value here forces a fallback: the empty bot becomes "velk", the missing bot_name
    // becomes "Velk", the day 5 is no string and gives way to the top-level "velk.day", and the
    // address stands in for the missing number.
    PushPayload bare = readPushPayload(makeContent(R"({"velk":{"bot":"","day":5,"address":"a@b"},"velk.day":"top"})"));
    EXPECT_EQ(bare.bot, "velk");
    EXPECT_EQ(bare.botName, "Velk");
    EXPECT_EQ(bare.day, "top");
    EXPECT_EQ(bare.number, "a@b");

    // The counterpart, where the payload's own values win over the top-level day and the address.
    PushPayload given = readPushPayload(makeContent(
        R"({"velk":{"bot":"mia","bot_name":"","day":"own","number":"+1","address":"a@b","triage":"act"},"velk.day":"top"})",
        "", "the body"));
    EXPECT_EQ(given.bot, "mia");
    // An empty bot_name is kept, unlike an empty bot: only a missing name gets the default.
    EXPECT_EQ(given.botName, "");
    EXPECT_EQ(given.day, "own");
    EXPECT_EQ(given.number, "+1");
    // Presence and value are read apart. In the routing table a triage of null is already enough
    // for TriagedInbound.
    EXPECT_TRUE(given.hasTriage);
    EXPECT_TRUE(given.triageAct);
    EXPECT_EQ(given.body, "the body");
}

// With a name, every "%@" is replaced in a single pass, so a name that itself contains "%@" is not
// filled again. Without one, the placeholders go and so does the space left at the front, but a
// space at the end stays: "Call from %@" gives "Call from ".
TEST(FillPlaceholder, FillsOrRemovesEveryPlaceholder) {
    const struct {
        std::string title;
        std::optional<std::string> name;
        std::string expected;
    } cases[] = {
        {"%@ word", "Ana", "Ana word"},
        {"%@ word", std::nullopt, "word"},
        {"No placeholder", "Ana", "No placeholder"},
        {"No placeholder", std::nullopt, "No placeholder"},
        {"%@ and %@", "Ana", "Ana and Ana"},
        {"Call from %@", std::nullopt, "Call from "},
        {"%@%@ x", std::nullopt, "x"},
        {"%@", "%@ name", "%@ name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(fillPlaceholder(c.title, c.name), c.expected);
    }
}

// The delivery step on a pending request whose task has not run.
class Finish : public ::testing::Test {
protected:
    // Takes a content through intake and hands the delivery straight to the service. The harness
    // keeps the posted tasks and nothing here runs them, so the result comes from the finish call
    // alone.
    NotificationContent finishWith(const Delivery& delivery, NotificationContent content) {
        std::vector<NotificationContent> delivered;
        auto service = NotificationService::create(harness.environment());
        service->didReceiveNotificationRequest(content, [&](const NotificationContent& out) { delivered.push_back(out); });
        service->finish(delivery, 1);
        // A second result for the same request and then the time-out must both be ignored. If
        // either got through, the handler would be called again and the size check would fail.
        service->finish(Delivery{}, 1);
        service->serviceExtensionTimeWillExpire();
        EXPECT_EQ(delivered.size(), 1u);
        // The size check does not stop the test, so an empty list must not reach front().
        return delivered.empty() ? NotificationContent{} : delivered.front();
    }
    NotifyHarness harness;
};

TEST_F(Finish, WritesTheGivenFieldsAndKeepsTheRest) {
    const NotificationContent arrived = makeContent("{}", "%@ wrote", "as sent", "CAT", "sub");
    // The title carries a placeholder although the first delivery has neither title nor name. The
    // arrived title is still cleaned, from "%@ wrote" to "wrote".
    Delivery emptyBody;
    // An empty body counts as no body, so the arrived text stays instead of being blanked.
    emptyBody.body = "";
    NotificationContent kept = finishWith(emptyBody, arrived);
    EXPECT_EQ(kept.body, "as sent");
    EXPECT_EQ(kept.title, "wrote");
    EXPECT_EQ(kept.subtitle, "sub");
    EXPECT_EQ(kept.categoryIdentifier, "CAT");

    Delivery full;
    full.body = "new body";
    full.title = "%@ and %@";
    full.name = "Ana";
    full.category = "NEW";
    full.inboundReply = true;  // only with a headline
    NotificationContent written = finishWith(full, arrived);
    EXPECT_EQ(written.body, "new body");
    EXPECT_EQ(written.title, "Ana and Ana");
    // The reply flag is set but there is no headline, so the delivery's own category wins over
    // VELK_INBOUND_REPLY.
    EXPECT_EQ(written.categoryIdentifier, "NEW");
}

// The headline takes the title's place, and the arrived title, filled with the name, replaces the
// old subtitle.
TEST_F(Finish, AHeadlineMovesTheTitleIntoTheSubtitle) {
    Delivery delivery;
    delivery.headline = "Mia";
    delivery.name = "Bo";
    delivery.inboundReply = true;
    NotificationContent out = finishWith(delivery, makeContent("{}", "Message from %@", "b", "CAT", "old sub"));
    EXPECT_EQ(out.title, "Mia");
    EXPECT_EQ(out.subtitle, "Message from Bo");
    EXPECT_EQ(out.categoryIdentifier, "VELK_INBOUND_REPLY");

    // Without a name the moved title only loses its placeholder, and without the reply flag the
    // arrived category stays.
    delivery.name.reset();
    delivery.inboundReply = false;
    out = finishWith(delivery, makeContent("{}", "Message from %@", "b", "CAT"));
    EXPECT_EQ(out.subtitle, "Message from ");
    EXPECT_EQ(out.categoryIdentifier, "CAT");
}

TEST(TimeOut, DeliversOnceWithTheContentAsItStoodAndIgnoresTheLateResult) {
    NotifyHarness harness;
    std::vector<NotificationContent> delivered;
    auto service = NotificationService::create(harness.environment());
    // An own_reach request shows who delivered: its task would write the bot name into the title
    // and put the number before the body. "reached you" and "arrived" therefore prove that the
    // time-out delivered untouched content, with only the placeholder removed.
    service->didReceiveNotificationRequest(
        makeContent(R"({"velk":{"kind":"own_reach","number":"+1 555"}})", "%@ reached you", "arrived"),
        [&](const NotificationContent& out) { delivered.push_back(out); });
    service->serviceExtensionTimeWillExpire();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].title, "reached you");
    EXPECT_EQ(delivered[0].body, "arrived");

    // The count of 1 shows that the time-out leaves the posted task in the queue. It still runs,
    // and must find out for itself that it is too late.
    EXPECT_EQ(harness.tasks.runAll(), 1);  // the late task finds the request delivered
    service->serviceExtensionTimeWillExpire();
    EXPECT_EQ(delivered.size(), 1u);
}

TEST(TimeOut, LeavesATitleWithoutPlaceholderAlone) {
    NotifyHarness harness;
    std::vector<NotificationContent> delivered;
    auto service = NotificationService::create(harness.environment());
    // A lone "%" at the very end is no placeholder and must survive the cleaning.
    service->didReceiveNotificationRequest(makeContent("{}", "Plain title %", "b"),
                                           [&](const NotificationContent& out) { delivered.push_back(out); });
    service->serviceExtensionTimeWillExpire();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].title, "Plain title %");
}

TEST(Intake, ASecondRequestDeliversTheFirstAsItStandsAndItsTaskCannotDeliverTheSecond) {
    NotifyHarness harness;
    std::vector<std::string> first;
    std::vector<std::string> second;
    auto service = NotificationService::create(harness.environment());
    service->didReceiveNotificationRequest(makeContent(R"({"velk":{"kind":"own_reach","number":"1"}})", "%@ one", "a"),
                                           [&](const NotificationContent& out) { first.push_back(out.title + "|" + out.body); });
    // The first task is still waiting when this request arrives. The first handler must be called
    // during this intake, with "one|a": placeholder removed, body as sent.
    service->didReceiveNotificationRequest(makeContent(R"({"velk":{"kind":"own_reach","number":"2"}})", "%@ two", "b"),
                                           [&](const NotificationContent& out) { second.push_back(out.title + "|" + out.body); });
    EXPECT_EQ(first, std::vector<std::string>{"one|a"});
    // Runs both tasks in the order they were posted, so the outdated one gets its chance while the
    // second request is still pending. If it were taken for the current one, the second handler
    // would receive the first request's content.
    harness.tasks.runAll();
    EXPECT_EQ(first.size(), 1u);
    // The bytes C2 B7 are a middle dot in UTF-8, which joins the number to the arrived body.
    // "Velk" is the default bot name, as the payload gives none.
    EXPECT_EQ(second, std::vector<std::string>{"Velk two|2 \xC2\xB7 b"});
}

// The number only affects the body. Without it the body stays as sent, while the title still gets
// the name.
TEST(OwnReach, FillsThePlaceholderWithTheBotNameAlsoWithoutANumber) {
    NotifyHarness harness;
    NotificationContent out =
        harness.deliverOnce(makeContent(R"({"velk":{"kind":"own_reach","bot_name":"Mia"}})", "%@ tried you", "as sent"));
    EXPECT_EQ(out.title, "Mia tried you");
    EXPECT_EQ(out.body, "as sent");
}

// Starts every task on its own thread and joins them when it goes away.
class JoiningExecutor final : public Executor {
public:
    ~JoiningExecutor() override {
        // Destroying a std::thread that has not been joined ends the program, so each one is
        // waited for here.
        for (std::thread& thread : threads_) thread.join();
    }
    void post(std::function<void()> task) override { threads_.emplace_back(std::move(task)); }

private:
    std::vector<std::thread> threads_;
};

// The task and the time-out race on real threads; exactly one delivers, with one of the two
// complete contents, never a mixture.
TEST(TimeOut, RacesWithTheTaskAndDeliversExactlyOnce) {
    NotifyHarness harness;
    // Which side wins depends on scheduling, so a single round could show only one of the two
    // orders.
    for (int round = 0; round < 300; ++round) {
        // Both threads may call the handler if the service fails its rule, so the counter is
        // atomic.
        std::atomic<int> calls{0};
        std::string seen;
        {
            // Declared before the service and so destroyed after it. The task may still be running
            // when the test lets go of the service, and leaving this block waits for it.
            JoiningExecutor runner;
            NotifyEnvironment environment = harness.environment();
            // The same ports as the harness gives, except that the runner replaces the queue that
            // waits for runAll. The values are given by position and must keep the order of the
            // members.
            auto service = NotificationService::create(NotifyEnvironment{environment.contract, environment.http,
                                                                         environment.texts, environment.communications,
                                                                         runner, environment.currencyLocale});
            std::thread timeOut;
            service->didReceiveNotificationRequest(
                makeContent(R"({"velk":{"kind":"own_reach","number":"+1"}})", "%@ x", "b"),
                [&](const NotificationContent& out) {
                    // fetch_add returns the earlier count, so only the first call writes the
                    // string. A second call shows up in the count without touching it.
                    if (calls.fetch_add(1) == 0) seen = out.title + "|" + out.body;
                });
            timeOut = std::thread([&] { service->serviceExtensionTimeWillExpire(); });
            timeOut.join();
        }
        // Both threads have been joined by now, so the counter and the string are final.
        ASSERT_EQ(calls.load(), 1) << "round " << round;
        // "x|b" means the time-out won, the longer text that the task did. "Velk x|b" would be a
        // mixture and fails.
        ASSERT_TRUE(seen == "x|b" || seen == "Velk x|+1 \xC2\xB7 b") << seen;
    }
}

}  // namespace
}  // namespace velk::notify
