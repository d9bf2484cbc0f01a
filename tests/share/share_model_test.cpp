/*
 * Drives a share from the sheet's loading to its hand-off, failure or cancellation, with real
 * files, real image conversion and a real background queue, but a recording host, launcher and
 * sheet. A test stores voices, starts a controller over fake attachments, then runs the main loop
 * itself. Background results wait in that loop, so what a test does between starting and settling
 * happens before any of them is applied. Outcomes are read from three places: the model's state,
 * what the host context recorded, and the folders on disk, where the inbox holds handed-off
 * batches and the temporary folder should end up empty.
 */
#include "share/share_model.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/linux/linux_file_system.h"
#include "share/linux/jpeg_data.h"
#include "share/run_loop.h"
#include "share/share_view_controller.h"
#include "tests/share/share_fakes.h"
#include "tests/share/test_images.h"
#include "tests/support/fake_platform.h"

namespace velk::share {
namespace {

namespace fs = std::filesystem;
using State = ShareModel::State;
using testing::FakeItemProvider;

class ShareModelTest : public ::testing::Test {
protected:
    ShareModelTest() {
        // The inbox folder inside the container is not made here, so a test that finds a batch
        // also shows that the hand-off created it.
        fs::create_directories(root.path() / "container");
        fs::create_directories(root.path() / "tmp");
        // Source files live beside the temporary folder, not in it, so they never count as
        // leftovers.
        fs::create_directories(root.path() / "shared");
        contract.storage.container = root.path() / "container";
    }

    // Replaces the whole stored list, so a test can call it again before starting another share.
    // For "ada" the stored bytes are a JSON array of one object with slug "ada" and name "Name of
    // ada".
    void storeVoices(const std::vector<std::string>& slugs) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& slug : slugs) list.push_back({{"slug", slug}, {"name", "Name of " + slug}});
        std::string bytes = list.dump();
        contract.storage.settings.values["velk.share.voices"] = Bytes(bytes.begin(), bytes.end());
    }

    // Two calls with the same name write the same file, so photos that must differ need different
    // names.
    std::shared_ptr<FakeItemProvider> photo(const std::string& name = "photo.jpg") {
        auto file = root.path() / "shared" / name;
        testing::makeJPEG(file, 40, 30);
        return testing::fileProvider(file, "public.jpeg");
    }

    // A provider whose every load fails.
    std::shared_ptr<FakeItemProvider> broken() {
        auto provider = std::make_shared<FakeItemProvider>();
        provider->types = {"public.jpeg"};
        return provider;
    }

    // Returns while the pass is still loading. The model belongs to the controller, so the
    // returned reference is dead once another start replaces that controller or a test resets it.
    ShareModel& start(std::vector<std::shared_ptr<FakeItemProvider>> providers) {
        ExtensionItem item;
        for (auto& provider : providers) item.attachments.push_back(std::move(provider));
        context.items = {item};
        controller = ShareViewController::create({contract.ports(), files, images, launcher, loop, background}, &context);
        controller->loadView(sheet);
        return controller->model();
    }

    // Runs the main thread until the request ended or the loading pass is over.
    void settle() {
        // The context is checked too because a hand-off or a cancel may end the request. A context
        // that ended in an earlier share meets the condition from the outset, so tests reset it
        // before starting another share that they settle.
        loop.runUntil([&] { return context.ended() || controller->model().state() != State::loading; });
    }

    // Lets an item still loading in the background finish and apply its result.
    void drainBackground() {
        bool drained = false;
        // The queue is serial, so this job runs after the item being loaded, and its own post
        // lands in the loop behind that item's result. Capturing the local flag by reference works
        // because the wait below lasts until the flag is set.
        background.post([&] { loop.post([&] { drained = true; }); });
        loop.runUntil([&] { return drained; });
    }

    // Everything left in the private temporary folder, relative to it.
    std::vector<std::string> temporaryLeftovers() {
        std::vector<std::string> found;
        auto temporary = files.temporaryDirectory();
        if (!temporary) return found;
        // Folders are listed as well as files, so even an empty one left behind counts as a
        // leftover.
        for (const auto& entry : fs::recursive_directory_iterator(*temporary))
            found.push_back(fs::relative(entry.path(), *temporary).string());
        return found;
    }

    std::vector<fs::path> batches() {
        std::vector<fs::path> found;
        std::error_code error;
        // With the error code, an inbox that is missing, or a plain file in its place, gives an
        // empty list instead of an exception.
        for (const auto& entry : fs::directory_iterator(root.path() / "container" / "share-inbox", error))
            found.push_back(entry.path());
        return found;
    }

    nlohmann::json onlyRecord() {
        auto all = batches();
        EXPECT_EQ(all.size(), 1u);
        // A JSON null lets the caller's lookups yield null and fail their checks, where front() on
        // an empty list would be undefined.
        if (all.empty()) return nullptr;
        return nlohmann::json::parse(testing::readFile(all.front() / "handoff.json"));
    }

    // Members are destroyed from last to first: the controller goes before everything it was
    // given, the queue before the loop its jobs post to, and the folder last.
    testing::TemporaryFolder root;
    testing::FakeContract contract;
    // Initialised before the constructor's body runs, so it receives this path before the folder
    // exists.
    LinuxFileSystem files{root.path() / "tmp"};
    VipsImageConverter images;
    testing::RecordingLauncher launcher;
    testing::RecordingContext context;
    testing::RecordingSheet sheet;
    RunLoop loop;
    SerialQueue background;
    std::shared_ptr<ShareViewController> controller;
};

TEST_F(ShareModelTest, OneVoiceIsChosenAtOnceAndTheShareHandsOffByItself) {
    storeVoices({"ada"});
    auto provider = photo();
    ShareModel& model = start({provider});

    EXPECT_EQ(model.bot(), "ada");
    // Nothing has run the loop yet, so no result can have been applied, however fast the
    // background is.
    EXPECT_EQ(model.state(), State::loading);
    EXPECT_EQ(sheet.size, (ContentSize{300, 96}));
    EXPECT_EQ(controller->preferredContentSize(), (ContentSize{300, 96}));

    settle();
    EXPECT_EQ(context.completed, 1);
    EXPECT_EQ(launcher.opened, 1);
    // The provider must be asked off the main thread, which here is the test's own.
    EXPECT_NE(provider->requestThread, std::this_thread::get_id());
    auto handoff = onlyRecord();
    EXPECT_EQ(handoff["bot"], "ada");
    // The copy gets a name of its own in the batch, while the original name is kept without its
    // extension: photo.jpg gives 0.jpg and "photo".
    EXPECT_EQ(handoff["files"][0]["path"], "0.jpg");
    EXPECT_EQ(handoff["files"][0]["name"], "photo");
    EXPECT_TRUE(handoff["files"][0].contains("preview"));
}

TEST_F(ShareModelTest, WithoutAStoredListTheBuiltInVoiceIsChosen) {
    // No list was stored, so the single built-in voice counts as chosen and the hand-off needs no
    // pick.
    ShareModel& model = start({testing::textProvider("hello")});
    EXPECT_EQ(model.bot(), "velk");
    settle();
    EXPECT_EQ(onlyRecord()["bot"], "velk");
}

TEST_F(ShareModelTest, SeveralVoicesWaitForThePick) {
    storeVoices({"ada", "bo", "cy"});
    ShareModel& model = start({testing::textProvider("hello")});
    EXPECT_FALSE(model.bot());
    // Three voices to pick from make the sheet 192 high, against 96 when the only voice is already
    // chosen.
    EXPECT_EQ(sheet.size, (ContentSize{300, 192}));

    settle();
    EXPECT_EQ(model.state(), State::ready);
    EXPECT_FALSE(context.ended());
    EXPECT_TRUE(batches().empty());

    // Once the pass is over, a pick hands off within the call: the checks below run without
    // another turn of the loop.
    model.pick(model.voices()[1]);
    EXPECT_EQ(context.completed, 1);
    EXPECT_EQ(onlyRecord()["bot"], "bo");
}

TEST_F(ShareModelTest, APickDuringLoadingHandsOffAtTheEndOnlyIfThePassSucceeded) {
    storeVoices({"ada", "bo"});
    {
        ShareModel& model = start({broken(), photo()});
        model.pick(model.voices()[0]);  // before any result can be applied
        EXPECT_EQ(model.state(), State::loading);
        EXPECT_TRUE(batches().empty());
        settle();
        EXPECT_EQ(context.completed, 1);
        // One usable item is enough for the pass to succeed; the broken one is left out of the
        // record.
        EXPECT_EQ(onlyRecord()["files"].size(), 1u);
    }
    // Clears the first half's batch and its ended context, which would otherwise satisfy the
    // checks and the wait of the second half.
    fs::remove_all(root.path() / "container" / "share-inbox");
    context = {};
    {
        ShareModel& model = start({broken(), broken()});
        model.pick(model.voices()[0]);
        settle();
        EXPECT_EQ(model.state(), State::failed);
        EXPECT_FALSE(context.ended());
        EXPECT_TRUE(batches().empty());
    }
}

TEST_F(ShareModelTest, OnlyTheFirstTwentyAttachmentsAreLoaded) {
    storeVoices({"ada", "bo"});
    std::vector<std::shared_ptr<FakeItemProvider>> providers;
    std::string expected;
    for (int index = 0; index < 25; ++index) {
        providers.push_back(testing::textProvider("t" + std::to_string(index)));
        // Builds "t0" to "t19" with a line feed between entries and none in front.
        if (index < 20) expected += (expected.empty() ? "" : "\n") + ("t" + std::to_string(index));
    }
    // Spread over two input items: their attachments count as one list.
    ExtensionItem first;
    // The first item gets 10 attachments and this one 15, so the limit falls after the tenth here.
    // A limit of twenty for each item would let all 25 through.
    ExtensionItem second;
    for (std::size_t index = 0; index < providers.size(); ++index)
        (index < 10 ? first : second).attachments.push_back(providers[index]);
    context.items = {first, second};
    controller = ShareViewController::create({contract.ports(), files, images, launcher, loop, background}, &context);
    controller->loadView(sheet);
    settle();

    EXPECT_EQ(controller->model().text(), expected);
    // The surplus providers are not even asked for their data, rather than loaded and dropped.
    for (int index = 20; index < 25; ++index) EXPECT_TRUE(providers[static_cast<std::size_t>(index)]->requests.empty());
}

TEST_F(ShareModelTest, WordsAreJoinedByOneLineFeedBetweenEntries) {
    storeVoices({"ada", "bo"});
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<FakeItemProvider>> providers;
        std::string text;
        State state;
    };
    // The line feed depends on the text gathered so far, not on the entry being added: "first"
    // followed by an empty text gives "first\n", while an empty text followed by "second" gives
    // just "second". A pass that ends with neither words nor files has failed.
    const std::vector<Case> cases = {
        {"a link then a text", {testing::linkProvider("https://example.com/a"), testing::textProvider("look")},
         "https://example.com/a\nlook", State::ready},
        {"a text then an empty text", {testing::textProvider("first"), testing::textProvider("")}, "first\n", State::ready},
        {"an empty text first", {testing::textProvider(""), testing::textProvider("second")}, "second", State::ready},
        {"only empty words", {testing::textProvider("")}, "", State::failed},
        {"nothing usable", {broken()}, "", State::failed},
        {"no attachments", {}, "", State::failed},
    };
    // With two voices and no pick no request ends, so the cases can share one context without a
    // reset.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShareModel& model = start(c.providers);
        settle();
        EXPECT_EQ(model.text(), c.text);
        EXPECT_EQ(model.state(), c.state);
    }
}

TEST_F(ShareModelTest, FailedIsFinalAndOnlyCancelEndsIt) {
    storeVoices({"ada", "bo"});
    ShareModel& model = start({broken()});
    settle();
    ASSERT_EQ(model.state(), State::failed);

    // A voice chosen after the failure must neither revive the share nor write a batch.
    model.pick(model.voices()[0]);
    EXPECT_EQ(model.state(), State::failed);
    EXPECT_TRUE(batches().empty());
    EXPECT_FALSE(context.ended());

    model.cancel();
    EXPECT_EQ(context.cancelled, std::vector<ShareError>{userCancelledError()});
    EXPECT_EQ(context.completed, 0);
}

TEST_F(ShareModelTest, AHandOffThatCannotBeWrittenFails) {
    storeVoices({"ada"});
    // A plain file where the inbox folder belongs makes the write fail. The temporary stream
    // closes at the end of this statement, so the file is in place before the share starts.
    std::ofstream(root.path() / "container" / "share-inbox") << "in the way";
    ShareModel& model = start({testing::textProvider("hello")});
    settle();
    EXPECT_EQ(model.state(), State::failed);
    // The request stays open after the failure, leaving it to the user to cancel.
    EXPECT_FALSE(context.ended());
    EXPECT_EQ(launcher.opened, 0);
}

TEST_F(ShareModelTest, TheShareCompletesWhenTheMainApplicationIsNotInstalled) {
    launcher.installed = false;
    start({testing::textProvider("hello")});
    settle();
    // The batch is already handed over by then, so a launch that cannot happen does not turn the
    // share into a failure.
    EXPECT_EQ(context.completed, 1);
    EXPECT_EQ(launcher.opened, 0);
}

TEST_F(ShareModelTest, CancelEndsTheRequestAsUserCancelledInAnyState) {
    const ShareError expected{"NSCocoaErrorDomain", 3072};
    EXPECT_EQ(userCancelledError(), expected);

    {
        SCOPED_TRACE("while loading, with a voice chosen");
        storeVoices({"ada"});
        ShareModel& model = start({photo(), testing::textProvider("more")});
        model.cancel();
        // The first drain lets the photo's late result arrive. Had the pass gone on from there,
        // the text would be queued next, and the second drain would wait for that as well.
        drainBackground();
        drainBackground();
        EXPECT_EQ(context.cancelled, std::vector<ShareError>{expected});
        EXPECT_EQ(context.completed, 0);
        // The pass stopped: nothing reaches the inbox.
        EXPECT_TRUE(batches().empty());
    }
    {
        SCOPED_TRACE("ready, waiting for a pick");
        context = {};
        storeVoices({"ada", "bo"});
        ShareModel& model = start({testing::textProvider("hello")});
        settle();
        model.cancel();
        EXPECT_EQ(context.cancelled, std::vector<ShareError>{expected});
    }
}

TEST_F(ShareModelTest, AMainThreadThatStopsBeforeThePassEndsLetsTheControllerGo) {
    storeVoices({"ada"});
    // Set by hand because start() would use the fixture's loop, which outlives the controller.
    context.items = {ExtensionItem{{photo(), testing::textProvider("more")}}};
    std::weak_ptr<ShareViewController> released;
    {
        // A host whose loop stops on the cancel, with the pass's next step still queued.
        RunLoop stoppedLoop;
        // Declared after the loop and before the controller, so the test's own reference goes
        // first, then the worker, then the loop with whatever is still queued in it.
        SerialQueue worker;
        auto owned = ShareViewController::create({contract.ports(), files, images, launcher, stoppedLoop, worker}, &context);
        released = owned;
        owned->loadView(sheet);
        owned->model().cancel();
    }
    EXPECT_EQ(context.cancelled, std::vector<ShareError>{userCancelledError()});
    // Fails if a queued task and the controller keep each other alive.
    EXPECT_TRUE(released.expired());
    // The photo that was still loading went with the task that would have applied it.
    EXPECT_EQ(temporaryLeftovers(), std::vector<std::string>{});
}

// However a share ends, none of its private copies (nor a HEIC photo's conversion, nor the
// folders they were made in) stays in the temporary folder.
TEST_F(ShareModelTest, NothingOfAShareStaysInTheTemporaryFolderOnceItEnds) {
    auto heic = root.path() / "shared" / "IMG_0001.HEIC";
    testing::makeHEIC(heic, 32, 16);
    // A function rather than a list, so each case gets fresh providers.
    auto items = [&] { return std::vector{photo(), testing::fileProvider(heic, "public.heic")}; };
    struct Case {
        const char* name;
        std::vector<std::string> voices;
        bool blockedInbox;
        // Ends the share started with two photos.
        std::function<void(ShareModel&)> end;
        State state;
    };
    // The last column is the state left behind: a cancel does not change it, so it stays ready or
    // loading, and a completed hand-off ends in ready.
    const std::vector<Case> cases = {
        {"handed off", {"ada"}, false, [&](ShareModel&) { settle(); }, State::ready},
        {"cancelled once loaded", {"ada", "bo"}, false,
         [&](ShareModel& model) {
             settle();
             model.cancel();
         },
         State::ready},
        {"cancelled while loading", {"ada"}, false,
         [&](ShareModel& model) {
             model.cancel();
             drainBackground();
             drainBackground();
         },
         State::loading},
        {"failed hand-off", {"ada"}, true, [&](ShareModel&) { settle(); }, State::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context = {};
        storeVoices(c.voices);
        if (c.blockedInbox) std::ofstream(root.path() / "container" / "share-inbox") << "in the way";
        ShareModel& model = start(items());
        c.end(model);
        EXPECT_EQ(model.state(), c.state);
        // A failed hand-off leaves the request open, yet its copies must already be gone.
        EXPECT_TRUE(context.ended() || c.state == State::failed);
        // Checked while the controller is still alive, so the cleanup cannot be owed to its
        // destruction.
        EXPECT_EQ(temporaryLeftovers(), std::vector<std::string>{});
        // Removes the batch or the blocking file, whichever this case left, so the next one starts
        // without an inbox.
        fs::remove_all(root.path() / "container" / "share-inbox");
    }
}

TEST_F(ShareModelTest, NoProvidersWithoutAContextOrWithForeignInputItems) {
    storeVoices({"ada", "bo"});
    // One empty entry among the input items rejects them all, including the text that could have
    // been shared.
    context.items = {ExtensionItem{{testing::textProvider("hello")}}, std::nullopt};
    controller = ShareViewController::create({contract.ports(), files, images, launcher, loop, background}, &context);
    controller->loadView(sheet);
    settle();
    EXPECT_EQ(controller->model().state(), State::failed);

    controller = ShareViewController::create({contract.ports(), files, images, launcher, loop, background}, nullptr);
    controller->loadView(sheet);
    settle();
    EXPECT_EQ(controller->model().state(), State::failed);
    controller->model().cancel();  // ends nothing, and does not crash
}

TEST_F(ShareModelTest, EqualWritesNotifyNobodyButPickedAndDoneAlwaysNotify) {
    storeVoices({"ada", "bo"});
    // The view is not loaded, so no pass starts by itself and the observer sees just what the test
    // causes.
    controller = ShareViewController::create({contract.ports(), files, images, launcher, loop, background}, &context);
    ShareModel& model = controller->model();
    std::vector<ShareModel::Field> seen;
    model.observe([&](ShareModel::Field field) { seen.push_back(field); });
    using Field = ShareModel::Field;

    model.setBot("ada");
    model.setBot("ada");
    model.setDone([](ShareEnd) {});
    model.setDone([](ShareEnd) {});
    // The second equal voice is silent, while both writes of the callback are reported.
    EXPECT_EQ(seen, (std::vector<Field>{Field::bot, Field::done, Field::done}));

    seen.clear();
    auto same = root.path() / "shared" / "same.jpg";
    testing::makeJPEG(same, 10, 10);
    model.load({testing::textProvider(""), testing::textProvider("a"), testing::textProvider(""),
                testing::fileProvider(same, "public.jpeg"), testing::fileProvider(same, "public.jpeg")});
    loop.runUntil([&] { return model.state() != State::loading; });
    // The first empty text leaves the text equal, so it is silent; "a" and then "a\n" are two
    // changes. The same photo twice is still reported twice, and the state changes once, at the
    // end.
    EXPECT_EQ(seen, (std::vector<Field>{Field::text, Field::text, Field::picked, Field::picked, Field::state}));
}

TEST_F(ShareModelTest, ADoneThatOutlivesTheControllerDoesNothing) {
    storeVoices({"ada", "bo"});
    ShareModel& model = start({testing::textProvider("hello")});
    settle();
    auto done = model.done();
    // Takes the model along, so from here the test uses only its copy of the callback.
    controller.reset();
    done(ShareEnd::handedOff);
    done(ShareEnd::cancelled);
    EXPECT_FALSE(context.ended());
    EXPECT_EQ(launcher.opened, 0);
}

}  // namespace
}  // namespace velk::share
