/*
 * Reads one JSON call per input line, starts it on the extension and writes a JSON line when its
 * callbacks deliver the result. The reading loop hands each parsed call to Host, which checks the
 * arguments and picks the operation; the callbacks meet again in AnswerWriter, whose mutex keeps
 * lines whole and whose count tells when nothing is open any more. Work is announced with expect()
 * before it is handed over and closed once, by an answer or by settle(). Answers can overtake each
 * other, so the echoed id is what ties one to its call.
 */
#include "files/host/serve.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/base64.h"
#include "common/json.h"
#include "files/collectors.h"
#include "files/host/answers.h"

namespace velk::files::host {

namespace {

// Writes whole lines, one at a time, and counts the calls still waiting for an answer.
class AnswerWriter {
public:
    explicit AnswerWriter(std::ostream& output) : output_(output) {}

    // Called before the work is handed to the extension, so that a callback arriving at once, or
    // on another thread, finds its call already counted.
    void expect() {
        std::lock_guard lock(mutex_);
        ++pending_;
    }

    void answer(const Json& json) {
        // Made into text before the lock is taken, so that other answers wait only for the
        // writing. The compact form escapes line breaks inside texts, which keeps an answer on one
        // line, and the replace handler puts a substitute for invalid UTF-8 where the default one
        // would throw.
        const std::string line = json.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        output_ << line << '\n';
        output_.flush();
        --pending_;
        // Notified with the lock still held: the waiter cannot return, and serve() cannot destroy
        // this writer, until the notification is done.
        if (pending_ == 0) idle_.notify_all();
    }

    // Work expected after an answer (an enumeration's record) has ended.
    void settle() {
        // Lowers the same count as an answer but writes nothing. An enumeration is counted twice,
        // so it goes from 2 to 1 with its answer and to 0 here, if nothing else is open.
        std::lock_guard lock(mutex_);
        --pending_;
        if (pending_ == 0) idle_.notify_all();
    }

    // Writes `{head..., "member":[items...], tail...}` with the items written straight to
    // the output in pieces: a million-item answer never exists as a whole in memory. `head`
    // and `tail` are objects of the members before and after.
    void answerWithItems(const Json& head, std::string_view member, const std::vector<Item>& items,
                         const LocalMetadata& metadata, const Json& tail) {
        constexpr std::size_t piece = 1 << 20;
        // One snapshot for the whole answer, so all its items are matched against the same state
        // of the store, and the store is not asked again for each of them.
        const auto entries = metadata.snapshot();
        std::string text = head.dump(-1, ' ', false, Json::error_handler_t::replace);
        // Takes off the closing brace so that members can follow: {"id":7} becomes
        // {"id":7,"items":[ before the first item. The comma is written regardless, so `head` must
        // have at least one member.
        text.pop_back();
        text.append(",\"").append(member).append("\":[");
        // Held from here until the line is complete, since an answer from another thread between
        // two pieces would land in the middle of this one. Other answers wait that long.
        std::lock_guard lock(mutex_);
        text.reserve(piece + 4096);
        for (std::size_t index = 0; index < items.size(); ++index) {
            if (index > 0) text += ',';
            const LocalEntry* local = nullptr;
            // With an empty store no identifier is built, which saves a text for each file of a
            // large listing.
            if (!entries->empty()) {
                auto found = entries->find(itemIdentifier(items[index]));
                if (found != entries->end()) local = &found->second;
            }
            appendItemJson(text, items[index], local);
            // Checked after each item, so a piece passes 1048576 bytes by less than the last
            // item's text; the 4096 reserved on top make room for that without growing the buffer
            // in the usual case.
            if (text.size() >= piece) {
                output_.write(text.data(), static_cast<std::streamsize>(text.size()));
                text.clear();
            }
        }
        text += "],";
        // Drops the tail's opening brace and keeps its closing one, which ends the whole object:
        // no items and a tail of {"page":null,"error":null} give ...[],"page":null,"error":null}.
        // The comma before it means `tail` must not be empty either.
        text += std::string_view(tail.dump(-1, ' ', false, Json::error_handler_t::replace)).substr(1);
        text += '\n';
        output_.write(text.data(), static_cast<std::streamsize>(text.size()));
        output_.flush();
        --pending_;
        if (pending_ == 0) idle_.notify_all();
    }

    void waitForPending() {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait, so this returns at once when the last
        // answer went out earlier. It is meant for after the last expect(), as a count of zero
        // between two calls does not mean the end.
        idle_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    std::ostream& output_;
    std::mutex mutex_;
    std::condition_variable idle_;
    long pending_ = 0;
};

// A call the host cannot carry out; its message is the answer's error.
struct BadCall {
    // Thrown while a call's arguments are read and caught in serve(), which turns it into an
    // answer of the "host" domain.
    std::string message;
};

// The id goes back in the kind it came in, so the caller can compare it directly. An absent id, an
// object or an array is answered as null.
Json echoedId(const json::Object& call) {
    auto id = call.member("id");
    if (!id) return nullptr;
    if (auto text = id->text()) return std::string(*text);
    // Whole numbers are kept as integers, so 7 comes back as 7 and not 7.0. The comparison leaves
    // a fraction such as 1.5, which equals no integer, to the next line.
    if (auto integer = id->integer(); integer && id->number() == static_cast<double>(*integer)) return *integer;
    if (auto number = id->number()) return *number;
    if (auto flag = id->flag()) return *flag;
    return nullptr;
}

// Throws BadCall when the text is missing or the member is of another kind, naming the key in the
// message. It must run before the call is counted with expect().
std::string requiredText(const json::Object& object, std::string_view key) {
    auto text = object.text(key);
    if (!text) throw BadCall{"\"" + std::string(key) + "\" must be a text"};
    return std::string(*text);
}

// An optional member that is absent or null leaves its field empty; one that is present in the
// wrong form refuses the whole call rather than being dropped.
HandedInItem readHandedInItem(const json::Object& call) {
    auto object = call.object("item");
    if (!object) throw BadCall{"\"item\" must be an object"};
    HandedInItem item;
    item.itemIdentifier = requiredText(*object, "identifier");
    if (auto date = object->member("lastUsedDate"); date && !date->isNull()) {
        auto seconds = date->number();
        if (!seconds) throw BadCall{"\"lastUsedDate\" must be seconds since 1970 or null"};
        item.lastUsedDate = Date{*seconds};
    }
    if (auto tags = object->member("tagData"); tags && !tags->isNull()) {
        auto text = tags->text();
        auto bytes = text ? base64::decode(*text) : std::nullopt;
        if (!bytes) throw BadCall{"\"tagData\" must be Base64 or null"};
        item.tagData = std::move(*bytes);
    }
    return item;
}

// Takes 0 and up. A missing member, -1 and 1.5 are all refused, the last because the number read
// as a double must equal the integer.
ItemFields readChangedFields(const json::Object& call) {
    auto value = call.member("changedFields");
    auto integer = value ? value->integer() : std::nullopt;
    if (!integer || *integer < 0 || value->number() != static_cast<double>(*integer))
        throw BadCall{"\"changedFields\" must be a non-negative integer"};
    return static_cast<ItemFields>(*integer);
}

// Holds references only, and its callbacks capture `this`, so the host, the extension and the
// writer must outlive every pending call. serve() sees to that by waiting before it returns.
class Host {
public:
    Host(FileProviderExtension& extension, AnswerWriter& writer)
        : extension_(extension), metadata_(extension.localMetadata()), writer_(writer) {}

    // Starts one call; its answer is written when it completes.
    void start(const json::Object& call, const Json& id) {
        // Arguments are read before the chosen method is entered, so a BadCall leaves from here
        // with nothing counted. Thrown after an expect(), it would leave the count one too high,
        // because the handler in serve() counts its own answer, and the final wait would never
        // end.
        const std::string op = requiredText(call, "op");
        if (op == "item") return item(id, requiredText(call, "identifier"));
        if (op == "fetch") return fetch(id, requiredText(call, "identifier"));
        if (op == "create") return create(id);
        if (op == "modify") return modify(id, readHandedInItem(call), readChangedFields(call));
        if (op == "delete") return remove(id, requiredText(call, "identifier"));
        if (op == "enumerate") return enumerate(id, requiredText(call, "container"));
        if (op == "changes") return changes(id, requiredText(call, "container"), requiredText(call, "anchor"));
        if (op == "anchor") return anchor(id, requiredText(call, "container"));
        throw BadCall{"unknown op \"" + op + "\""};
    }

private:
    // Answers once both the completion has been called and the operation's work has ended,
    // so the progress counts are final.
    template <typename Fill>
    void answerAfter(const std::shared_ptr<Progress>& progress, const std::shared_ptr<Json>& answer, Fill fill) {
        // The callback keeps the shared answer alive until it is written. The operation's
        // completion has put its members into the same object, and the progress is added last.
        progress->whenEnded([this, progress, answer, fill] {
            fill(*answer);
            (*answer)["progress"] = progressJson(*progress);
            writer_.answer(*answer);
        });
    }

    void item(const Json& id, const std::string& identifier) {
        writer_.expect();
        // The answer is shared between the completion, which fills it, and the callback that
        // writes it. Members keep the order they are added in, so "id" comes first.
        auto answer = std::make_shared<Json>(Json{{"id", id}});
        auto progress = extension_.itemForIdentifier(identifier, [this, answer](std::optional<Item> item, std::optional<ProviderError> error) {
            (*answer)["item"] = item ? itemJson(*item, metadata_) : Json(nullptr);
            (*answer)["error"] = errorJson(error);
        });
        answerAfter(progress, answer, [](Json&) {});
    }

    void fetch(const Json& id, const std::string& identifier) {
        writer_.expect();
        auto answer = std::make_shared<Json>(Json{{"id", id}});
        auto progress = extension_.fetchContents(
            identifier, [this, answer](std::optional<std::filesystem::path> path, std::optional<Item> item,
                                       std::optional<ProviderError> error) {
                (*answer)["path"] = path ? Json(path->string()) : Json(nullptr);
                (*answer)["item"] = item ? itemJson(*item, metadata_) : Json(nullptr);
                (*answer)["error"] = errorJson(error);
            });
        answerAfter(progress, answer, [](Json&) {});
    }

    // Takes no item from the call, only its id, and is answered straight from the completion,
    // without progress counts.
    void create(const Json& id) {
        writer_.expect();
        extension_.createItem([this, id](std::optional<Item> item, ItemFields fields, bool shouldFetchContent,
                                         std::optional<ProviderError> error) {
            writer_.answer(Json{{"id", id},
                                {"item", item ? itemJson(*item, metadata_) : Json(nullptr)},
                                {"fields", fields},
                                {"shouldFetchContent", shouldFetchContent},
                                {"error", errorJson(error)}});
        });
    }

    // The answer's item can be a full one or the one handed in; changedItemJson tells them apart
    // and writes the latter's unknown members as null.
    void modify(const Json& id, const HandedInItem& handedIn, ItemFields changedFields) {
        writer_.expect();
        auto answer = std::make_shared<Json>(Json{{"id", id}});
        auto progress = extension_.modifyItem(
            handedIn, changedFields,
            [this, answer](std::optional<ChangedItem> item, ItemFields pending, bool shouldFetchContent,
                           std::optional<ProviderError> error) {
                (*answer)["item"] = item ? changedItemJson(*item, metadata_) : Json(nullptr);
                (*answer)["pendingFields"] = pending;
                (*answer)["shouldFetchContent"] = shouldFetchContent;
                (*answer)["error"] = errorJson(error);
            });
        answerAfter(progress, answer, [](Json&) {});
    }

    void remove(const Json& id, const std::string& identifier) {
        writer_.expect();
        extension_.deleteItem(identifier, [this, id](std::optional<ProviderError> error) {
            writer_.answer(Json{{"id", id}, {"error", errorJson(error)}});
        });
    }

    void enumerate(const Json& id, const std::string& container) {
        auto made = extension_.enumerator(container);
        writer_.expect();
        // Copied into the answer callback below, as this method may have returned by the time the
        // listing fails. It writes the members of a successful answer as null, so both forms have
        // the same keys.
        const auto failed = [this, id](const ProviderError& error) {
            writer_.answer(Json{{"id", id}, {"items", nullptr}, {"page", nullptr}, {"error", errorJson(error)}});
        };
        // No enumeration starts in this case, so the single expect() above is closed by this
        // answer and the second must not have been counted yet.
        if (const auto* error = std::get_if<ProviderError>(&made)) return failed(*error);
        // The answer goes out before the listing is recorded; the host ends only after both.
        writer_.expect();
        auto answer = [this, id, failed](std::variant<Listing, ProviderError> result) {
            if (const auto* error = std::get_if<ProviderError>(&result)) return failed(*error);
            const Listing& listing = std::get<Listing>(result);
            const Json page = listing.nextPage ? Json(*listing.nextPage) : Json(nullptr);
            writer_.answerWithItems(Json{{"id", id}}, "items", listing.items, metadata_,
                                    Json{{"page", page}, {"error", nullptr}});
        };
        std::get<std::shared_ptr<Enumerator>>(made)->enumerateItems(
            std::make_shared<ListingCollector>(std::move(answer), [this] { writer_.settle(); }), std::nullopt);
    }

    void changes(const Json& id, const std::string& container, const std::string& anchor) {
        auto made = extension_.enumerator(container);
        writer_.expect();
        const auto failed = [this, id](const ProviderError& error) {
            writer_.answer(Json{{"id", id},
                                {"deleted", nullptr},
                                {"updated", nullptr},
                                {"anchor", nullptr},
                                {"moreComing", nullptr},
                                {"error", errorJson(error)}});
        };
        if (const auto* error = std::get_if<ProviderError>(&made)) return failed(*error);
        // The second count belongs to the settle() handed to the collector, as in enumerate(): one
        // for the answer, successful or failed, and one for the work after it.
        writer_.expect();
        auto answer = [this, id, failed](std::variant<Changes, ProviderError> result) {
            if (const auto* error = std::get_if<ProviderError>(&result)) return failed(*error);
            const Changes& changes = std::get<Changes>(result);
            writer_.answerWithItems(Json{{"id", id}, {"deleted", changes.deleted}}, "updated", changes.updated, metadata_,
                                    Json{{"anchor", changes.anchor}, {"moreComing", changes.moreComing}, {"error", nullptr}});
        };
        std::get<std::shared_ptr<Enumerator>>(made)->enumerateChanges(
            std::make_shared<ChangesCollector>(std::move(answer), [this] { writer_.settle(); }), anchor);
    }

    void anchor(const Json& id, const std::string& container) {
        auto made = extension_.enumerator(container);
        // Counted once for both outcomes: either the error is answered here or the anchor's
        // callback answers, and no collector is involved to settle a second count.
        writer_.expect();
        if (const auto* error = std::get_if<ProviderError>(&made)) {
            writer_.answer(Json{{"id", id}, {"anchor", nullptr}, {"error", errorJson(*error)}});
            return;
        }
        std::get<std::shared_ptr<Enumerator>>(made)->currentSyncAnchor(
            [this, id](SyncAnchor anchor) { writer_.answer(Json{{"id", id}, {"anchor", anchor}}); });
    }

    FileProviderExtension& extension_;
    const LocalMetadata& metadata_;
    AnswerWriter& writer_;
};

// True for an empty line as well, and for the lone '\r' that getline leaves of an empty line
// ending in CRLF.
bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

int serve(FileProviderExtension& extension, std::istream& input, std::ostream& output) {
    // A stream tied to the output (std::cin is tied to std::cout) flushes it before every
    // read, on this thread and outside the writer's lock, while workers write answers: the
    // output's buffer would be flushed and written at once, and an answer can come out twice.
    // Only the writer touches the output.
    std::ostream* const tied = input.tie(nullptr);
    AnswerWriter writer(output);
    Host host(extension, writer);
    json::Parser parser;
    std::string line;
    while (std::getline(input, line)) {
        if (isBlank(line)) continue;
        auto call = parser.parseObject(line);
        // Read outside the try block so that the handler can still echo the id of a call whose
        // other members are bad. A line that did not parse has none and gets null.
        Json id = call ? echoedId(*call) : Json(nullptr);
        try {
            if (!call) throw BadCall{"not a JSON object"};
            host.start(*call, id);
        } catch (const BadCall& bad) {
            // Counted here because the failed call never was, and answer() lowers the count.
            writer.expect();
            writer.answer(Json{{"id", id}, {"error", Json{{"domain", "host"}, {"message", bad.message}}}});
        }
    }
    // Callbacks still hold pointers to the local host and writer, so neither may go out of scope
    // before the last of them has answered or settled.
    writer.waitForPending();
    // Put back only now that no pending answer is left to write, for the reason given where it was
    // taken off.
    input.tie(tied);
    return 0;
}

}  // namespace velk::files::host
