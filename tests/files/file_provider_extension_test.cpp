/*
 * Calls the extension's entry points for lookup, download, creation, deletion, modification and
 * enumeration, and checks the answers, their timing and the progress counts. Completion objects
 * catch the answers. Where an answer must come before the call returns, `called()` is checked
 * right away; otherwise the test waits for the answer, and then for the end of the operation
 * before it reads the completed count. The service is made unreachable by removing its base
 * setting, and some tests build a fresh extension so that no catalog loaded earlier can answer in
 * its place. The last tests check the values derived from files and folders without any extension.
 */
#include "files/file_provider_extension.h"

#include <atomic>

#include <gtest/gtest.h>

#include "tests/files/completion.h"
#include "tests/files/provider_fixture.h"

namespace velk::files {
namespace {

using testing::Completion;
using testing::ProviderFixture;
using testing::catalogOf;
using testing::record;
using testing::waitUntilEnded;

using ItemAnswer = Completion<std::optional<Item>, std::optional<ProviderError>>;
using FetchAnswer = Completion<std::optional<std::filesystem::path>, std::optional<Item>, std::optional<ProviderError>>;
using ModifyAnswer = Completion<std::optional<ChangedItem>, ItemFields, bool, std::optional<ProviderError>>;

class FileProviderExtensionTest : public ::testing::Test {
protected:
    FileProviderExtensionTest() {
        fixture.setCatalog(catalogOf({record("42", "a", "x", "pdf", 3), record("7", "b")}));
        // Only file 42 gets content; file 7 is in the catalog without any, and the download test
        // uses it for a failing fetch.
        fixture.setContent("42", "pdf bytes");
    }

    // Nothing puts the setting back, so the service stays unreachable for the rest of the test
    // that calls this.
    void withoutService() { fixture.contract.storage.settings.values.erase(std::string(settings_keys::base)); }

    // The extension below is built from this fixture's ports and is destroyed first, so work it
    // finishes while going can still use them.
    ProviderFixture fixture;
    FileProviderExtension extension{{"domain", "Velk"}, fixture.ports()};
};

TEST_F(FileProviderExtensionTest, AnswersTheRootAndTheContainersAtOnce) {
    ItemAnswer root;
    auto progress = extension.itemForIdentifier(std::string(containers::root), root.handler());
    // Checked before `wait()`, which would also accept a late answer and so hide a lost guarantee.
    ASSERT_TRUE(root.called());
    const auto& [item, error] = root.wait();
    EXPECT_EQ(item, Item(rootItem()));
    EXPECT_EQ(std::get<VelkFolder>(*item).filename, "Velk");
    // The root is its own parent.
    EXPECT_EQ(std::get<VelkFolder>(*item).parentItemIdentifier, containers::root);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(progress->total(), 1);
    // An answer given at once leaves the progress at 0 of 1, whereas a lookup in the catalog ends
    // at 1.
    EXPECT_EQ(progress->completed(), 0);

    // Both can be enumerated, but neither is an item that can be looked up.
    for (std::string_view container : {containers::trash, containers::workingSet}) {
        ItemAnswer answer;
        extension.itemForIdentifier(std::string(container), answer.handler());
        ASSERT_TRUE(answer.called());
        EXPECT_EQ(std::get<1>(answer.wait()), provider_errors::noSuchItem(std::string(container)));
    }
    EXPECT_EQ(fixture.requests(), 0);
}

TEST_F(FileProviderExtensionTest, LooksItemsUpInTheCatalog) {
    struct Case {
        const char* identifier;
        bool serviceReachable;
        std::optional<std::string> found;
        std::optional<ProviderError> error;
    };
    // "folder:42" and "42" show that the prefix is part of the identity: 42 exists, but as a file.
    // The unreachable case must stay last, because the setting it removes is not restored. It
    // repeats "file:missing" to show that an item is reported missing only when a catalog could be
    // read.
    const Case cases[] = {
        {"file:42", true, "file:42", std::nullopt},
        {"folder:x", true, "folder:x", std::nullopt},
        {"folder:Loose", true, "folder:Loose", std::nullopt},
        {"file:missing", true, std::nullopt, provider_errors::noSuchItem("file:missing")},
        {"folder:42", true, std::nullopt, provider_errors::noSuchItem("folder:42")},
        {"42", true, std::nullopt, provider_errors::noSuchItem("42")},
        {"file:missing", false, std::nullopt, provider_errors::serverUnreachable()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + (c.serviceReachable ? "" : " (unreachable)"));
        // A new extension for each case, so that the unreachable one cannot be answered from a
        // catalog loaded by an earlier case.
        FileProviderExtension fresh({"domain", "Velk"}, fixture.ports());
        if (!c.serviceReachable) withoutService();
        ItemAnswer answer;
        auto progress = fresh.itemForIdentifier(c.identifier, answer.handler());
        const auto& [item, error] = answer.wait();
        // The answer and the end of the work are separate moments, so the completed count is read
        // only after the second.
        waitUntilEnded(*progress);
        // Reduces the item to its identifier, so that one comparison covers both whether an item
        // came and which one.
        EXPECT_EQ(item ? std::optional(itemIdentifier(*item)) : std::nullopt, c.found);
        EXPECT_EQ(error, c.error);
        // A lookup counts as completed even if it ends in an error, unlike a failed download.
        EXPECT_EQ(progress->completed(), 1);
    }
}

TEST_F(FileProviderExtensionTest, FetchesContentsOfKnownFilesOnly) {
    FetchAnswer fetched;
    auto progress = extension.fetchContents("file:42", fetched.handler());
    const auto& [path, item, error] = fetched.wait();
    waitUntilEnded(*progress);
    ASSERT_TRUE(path);
    // The file name joins the record's name "a" and its type "pdf".
    EXPECT_EQ(path->filename(), "a.pdf");
    EXPECT_TRUE(std::filesystem::exists(*path));
    EXPECT_EQ(itemIdentifier(*item), "file:42");
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(progress->completed(), 1);

    FetchAnswer folder;
    extension.fetchContents("folder:x", folder.handler());
    // The folder is in the catalog but has no contents to download, so it is answered like an
    // unknown item.
    EXPECT_EQ(std::get<2>(folder.wait()), provider_errors::noSuchItem("folder:x"));

    // A known file whose download fails: the service is unreachable.
    FetchAnswer failed;
    auto failedProgress = extension.fetchContents("file:7", failed.handler());
    EXPECT_EQ(std::get<2>(failed.wait()), provider_errors::serverUnreachable());
    waitUntilEnded(*failedProgress);
    // The handler was answered, yet the unit stays open because nothing was downloaded.
    EXPECT_EQ(failedProgress->completed(), 0);

    // Without a catalog any content reads as a missing item.
    FileProviderExtension fresh({"domain", "Velk"}, fixture.ports());
    withoutService();
    FetchAnswer unreachable;
    fresh.fetchContents("file:42", unreachable.handler());
    // Differs from `itemForIdentifier`, which answers serverUnreachable when it has no catalog.
    EXPECT_EQ(std::get<2>(unreachable.wait()), provider_errors::noSuchItem("file:42"));
}

TEST_F(FileProviderExtensionTest, RefusesCreationAndDeletionAtOnce) {
    Completion<std::optional<Item>, ItemFields, bool, std::optional<ProviderError>> created;
    auto createProgress = extension.createItem(created.handler());
    ASSERT_TRUE(created.called());
    EXPECT_EQ(created.wait(), std::make_tuple(std::optional<Item>(), ItemFields{0}, false,
                                              std::optional(provider_errors::featureUnsupported())));
    // A refused creation reports no total at all, not a total of zero.
    EXPECT_EQ(createProgress->total(), std::nullopt);

    Completion<std::optional<ProviderError>> deleted;
    extension.deleteItem("file:42", deleted.handler());
    ASSERT_TRUE(deleted.called());
    // Spelled out here instead of taken from provider_errors, so that a change to the domain or
    // code shows up as a failure.
    EXPECT_EQ(std::get<0>(deleted.wait()), ProviderError({"NSCocoaErrorDomain", 3328, std::nullopt}));
    EXPECT_EQ(fixture.requests(), 0);
}

TEST_F(FileProviderExtensionTest, KeepsLocalChangesAndAnswersOthersFromTheService) {
    const Bytes tags{'t'};
    // One byte more than the limit, the shortest length that must be refused.
    const Bytes tooLong(local_metadata_limits::maxTagBytes + 1, 't');
    // `immediate` says that the answer must come before `modifyItem` returns. `storedTags` is what
    // the local metadata must hold right after the call, and an empty `answered` means that no
    // item comes back.
    struct Case {
        const char* name;
        HandedInItem item;
        ItemFields fields;
        bool immediate;
        std::optional<std::string> answered;  // "handed in" for the item itself
        bool shouldFetchContent;
        std::optional<ProviderError> error;
        std::optional<Bytes> storedTags;
    };
    // The fields decide what is changed, not the data present: "no fields" hands in tags but
    // stores none. "content and tags" does both parts, storing the tags locally while the item
    // comes from the service with a request to fetch its content. With tags over the limit the
    // same fields end at once, without an item or a fetch.
    const Case cases[] = {
        {"tags only", {"file:42", std::nullopt, tags}, item_fields::tagData, true, "handed in", false, std::nullopt, tags},
        {"no fields", {"file:42", std::nullopt, tags}, 0, true, "handed in", false, std::nullopt, std::nullopt},
        {"content and tags", {"file:42", std::nullopt, tags}, item_fields::contents | item_fields::tagData, false,
         "file:42", true, std::nullopt, tags},
        {"name only", {"file:42", std::nullopt, tags}, item_fields::filename, false, "file:42", false, std::nullopt,
         std::nullopt},
        {"unknown item", {"file:9", std::nullopt, std::nullopt}, item_fields::filename, false, std::nullopt, false,
         provider_errors::noSuchItem("file:9"), std::nullopt},
        // A refused save ends the change at once, whatever else it names.
        {"tags over the limit", {"file:42", std::nullopt, tooLong}, item_fields::tagData, true, std::nullopt, false,
         provider_errors::featureUnsupported(), std::nullopt},
        {"content and tags over the limit", {"file:42", std::nullopt, tooLong},
         item_fields::contents | item_fields::tagData, true, std::nullopt, false, provider_errors::featureUnsupported(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one extension and mostly one file, so tags stored by "tags only" would
        // otherwise still be there when "no fields" expects none.
        fixture.contract.storage.settings.values.erase(std::string(settings_keys::fileProviderLocal));
        ModifyAnswer answer;
        auto progress = extension.modifyItem(c.item, c.fields, answer.handler());
        // Answers that need no service come before the call returns; the others may come at
        // any time, so only the first kind can be checked for timing.
        if (c.immediate) {
            EXPECT_TRUE(answer.called());
        }
        // Local changes are stored before the call returns.
        EXPECT_EQ(extension.localMetadata().tagData(c.item.itemIdentifier), c.storedTags);
        const auto& [item, pending, shouldFetch, error] = answer.wait();
        waitUntilEnded(*progress);
        if (!c.answered) {
            EXPECT_FALSE(item);
        } else if (*c.answered == "handed in") {
            // The answer must be the handed-in item itself, not the catalog's version of it.
            EXPECT_EQ(item, ChangedItem(c.item));
        } else {
            // Stops the test here if there is no item or it is the handed-in kind, since the
            // std::get below would throw.
            ASSERT_TRUE(item && std::holds_alternative<Item>(*item));
            EXPECT_EQ(itemIdentifier(std::get<Item>(*item)), *c.answered);
        }
        // No fields are left pending, not even when the change was refused or the item is unknown.
        EXPECT_EQ(pending, 0u);
        EXPECT_EQ(shouldFetch, c.shouldFetchContent);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(progress->completed(), 1);
    }
}

TEST_F(FileProviderExtensionTest, AnswersChangesOfTheRootWithTheRootEvenWithoutService) {
    withoutService();
    ModifyAnswer root;
    extension.modifyItem({std::string(containers::root), std::nullopt, std::nullopt}, item_fields::filename,
                         root.handler());
    // The change names the file name, yet the answer is the unchanged root item without an error.
    EXPECT_EQ(std::get<0>(root.wait()), ChangedItem(Item(rootItem())));
    EXPECT_EQ(std::get<3>(root.wait()), std::nullopt);

    ModifyAnswer other;
    // No earlier call in this test has loaded a catalog, so the shared extension has nothing to
    // answer from and a fresh one is not needed.
    extension.modifyItem({"file:42", std::nullopt, std::nullopt}, item_fields::contents, other.handler());
    EXPECT_EQ(std::get<0>(other.wait()), std::nullopt);
    EXPECT_EQ(std::get<3>(other.wait()), provider_errors::serverUnreachable());
}

TEST_F(FileProviderExtensionTest, HandsOutEnumeratorsForContainersOnly) {
    EXPECT_TRUE(std::dynamic_pointer_cast<EmptyEnumerator>(
        std::get<std::shared_ptr<Enumerator>>(extension.enumerator(std::string(containers::trash)))));
    // A folder absent from the catalog still gets an enumerator; the enumerator tests show that
    // such a container lists as empty.
    for (std::string container : {std::string(containers::root), std::string(containers::workingSet),
                                  std::string("folder:nothing here")}) {
        auto made = extension.enumerator(container);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Enumerator>>(made)) << container;
        // The cast gives a null pointer for another enumerator type, so this checks the concrete
        // class and not just that something was returned.
        EXPECT_TRUE(std::dynamic_pointer_cast<VelkEnumerator>(std::get<std::shared_ptr<Enumerator>>(made)));
    }
    // A file is not a container, the folder prefix must match in case, and an empty identifier is
    // refused like any unknown one.
    for (std::string identifier : {"file:42", "Folder:x", ""}) {
        auto made = extension.enumerator(identifier);
        ASSERT_TRUE(std::holds_alternative<ProviderError>(made)) << identifier;
        EXPECT_EQ(std::get<ProviderError>(made), provider_errors::noSuchItem(identifier));
    }
}

TEST_F(FileProviderExtensionTest, FinishesStartedTasksBeforeItGoes) {
    // Atomic because the handlers may run on other threads than the test's.
    std::atomic<int> answered{0};
    {
        // The inner scope destroys the extension right after the calls, with lookups possibly
        // still running. Its destructor has to wait for them: the count is read directly
        // afterwards, with no other wait, and must be 12 found items.
        FileProviderExtension local({"domain", "Velk"}, fixture.ports());
        for (int i = 0; i < 12; ++i)
            local.itemForIdentifier("file:42", [&](std::optional<Item> item, std::optional<ProviderError>) {
                if (item) ++answered;
            });
    }
    EXPECT_EQ(answered, 12);
}

TEST(RootItem, IsCreatedOnceAcrossThreads) {
    // Each thread writes its own slot and both are joined before the comparison, so no lock is
    // needed. Comparing addresses shows that both got the same object, not two equal ones.
    const VelkFolder* seen[2] = {};
    std::thread a([&] { seen[0] = &rootItem(); });
    std::thread b([&] { seen[1] = &rootItem(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
}

TEST(Items, ReportVersionsTypesAndDates) {
    const VelkFile file{"42", "a.pdf", "folder:x", 3, 10, Date{2.5}, "pdf"};
    EXPECT_EQ(itemIdentifier(file), "file:42");
    // The 3 becomes "v3", while the second part joins name and parent with a bar. A rename or a
    // move therefore changes the second part and leaves the first as it was.
    EXPECT_EQ(itemVersion(file), (ItemVersion{"v3", "a.pdf|folder:x"}));
    EXPECT_EQ(contentType(file), "com.adobe.pdf");
    EXPECT_EQ(documentSize(file), 10);
    EXPECT_EQ(creationDate(file), Date{2.5});
    EXPECT_EQ(capabilities(file), 1u);

    // No size, no date and an empty extension: the type falls back to "public.data" and the rest
    // stays empty instead of becoming zero.
    const VelkFile bare{"1", "x", "folder:Loose", 1, std::nullopt, std::nullopt, ""};
    EXPECT_EQ(contentType(bare), "public.data");
    EXPECT_EQ(documentSize(bare), std::nullopt);
    EXPECT_EQ(contentModificationDate(bare), std::nullopt);
    EXPECT_EQ(creationDate(bare), std::nullopt);
    // An extension that maps to no known type gets the same fallback as an empty one.
    EXPECT_EQ(contentType(VelkFile{"1", "x.zzz", "folder:Loose", 1, {}, {}, "zzz"}), "public.data");

    const VelkFolder folder{"folder:x", std::string(containers::root), "x", Date{5}};
    EXPECT_EQ(itemVersion(folder), (ItemVersion{"1", "x"}));
    EXPECT_EQ(contentType(folder), "public.folder");
    EXPECT_EQ(documentSize(folder), std::nullopt);
    // The folder does hold a date, but it is not reported as a modification date.
    EXPECT_EQ(contentModificationDate(folder), std::nullopt);
}

}  // namespace
}  // namespace velk::files
