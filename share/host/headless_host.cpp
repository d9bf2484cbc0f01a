/*
 * Carries one share request from command-line options to an exit code without drawing a window.
 * The options become item descriptions, a selection splits them into shared and left-out items,
 * and the shared ones reach the controller as providers held by a HostContext. A HeadlessSheet
 * posts the user's actions to the run loop, and runHeadless waits in that loop until the context
 * records how the request ended and stops it. The recorded ending then decides both the JSON line
 * and the exit code. Usage problems return before the loop runs and write no JSON.
 */
#include "share/host/headless_host.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/command_line.h"
#include "share/host/host_items.h"
#include "share/host/left_out_member.h"
#include "share/port/extension_context.h"
#include "share/port/sheet_host.h"
#include "share/run_loop.h"
#include "share/share_view_controller.h"

namespace velk::share::share_host {

namespace {

enum class Result { completed, cancelled, failed };

// The request as the host sees it: all items in one extension item, and the way it ended.
class HostContext final : public ExtensionContext {
public:
    HostContext(std::vector<std::shared_ptr<ItemProvider>> providers, RunLoop& loop)
        : providers_(std::move(providers)), loop_(loop) {}

    std::vector<std::optional<ExtensionItem>> inputItems() override { return {ExtensionItem{providers_}}; }
    void completeRequest() override { end(Result::completed); }
    void cancelRequest(const ShareError& error) override {
        // Checked before end() records the result, so a cancel that comes after another ending
        // cannot leave its error behind.
        if (!result_) error_ = error;
        end(Result::cancelled);
    }

    // The failure message shows; the user can then only cancel, which the host does.
    void failed() { end(Result::failed); }

    const std::optional<Result>& result() const { return result_; }
    // Meaningful when result() is cancelled; after another ending it still has its default value.
    const ShareError& error() const { return error_; }

private:
    // The first ending wins and later ones are ignored. The failure path relies on this: the
    // observer in runHeadless calls failed() and then cancels the model, and the result must stay
    // failed.
    void end(Result result) {
        if (result_) return;
        result_ = result;
        loop_.stop();
    }

    std::vector<std::shared_ptr<ItemProvider>> providers_;
    // Not owned: the loop has to outlive this context, which is why runHeadless declares it first.
    RunLoop& loop_;
    std::optional<Result> result_;
    ShareError error_;
};

// Acts for the user as soon as the sheet is shown.
class HeadlessSheet final : public SheetHost {
public:
    HeadlessSheet(const Options& options, RunLoop& loop) : options_(options), loop_(loop) {}

    // The actions are posted instead of being called here, so they run as tasks of the loop and
    // not in the middle of showing the view. With both options set the pick is queued ahead of the
    // cancel.
    void host(ShareModel& model, const ContentSize&) override {
        if (options_.pick) {
            auto voices = model.voices();
            auto voice = std::find_if(voices.begin(), voices.end(),
                                      [&](const MacShareInbox::Voice& v) { return v.slug == *options_.pick; });
            // The voice is copied into the task because `voices` is a local copy that is gone when
            // the task runs. The model is captured by reference and must live until then.
            if (voice != voices.end()) loop_.post([&model, chosen = *voice] { model.pick(chosen); });
        }
        if (options_.cancel) loop_.post([&model] { model.cancel(); });
    }

private:
    const Options& options_;
    RunLoop& loop_;
};

// An empty stream gives an empty string, not nullopt: inserting no characters marks `bytes` as
// failed, while the check looks at `stream`.
std::optional<std::string> readAll(std::istream& stream) {
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad()) return std::nullopt;
    return std::move(bytes).str();
}

}  // namespace

std::variant<std::vector<host_items::Description>, std::string> describeItems(const Options& options, std::istream& in) {
    std::vector<host_items::Description> descriptions;
    if (options.itemsFile) {
        std::optional<std::string> json;
        if (*options.itemsFile == "-") {
            json = readAll(in);
        } else {
            std::ifstream file(*options.itemsFile, std::ios::binary);
            // A file that does not open leaves `json` empty and so ends in the message below.
            if (file) json = readAll(file);
        }
        if (!json) return "cannot read the item list " + *options.itemsFile;
        auto listed = host_items::describeList(*json);
        if (auto* problem = std::get_if<host_items::Problem>(&listed)) return problem->message;
        descriptions = std::move(std::get<std::vector<host_items::Description>>(listed));
    }
    // The first argument that cannot be described ends the call, and the descriptions gathered so
    // far are dropped. The order built here matters later: it decides which items fall past the
    // limit and the index each left-out item is reported with.
    for (const std::string& argument : options.items) {
        auto described = host_items::describeArgument(argument);
        if (auto* problem = std::get_if<host_items::Problem>(&described)) return problem->message;
        descriptions.push_back(std::move(std::get<host_items::Description>(described)));
    }
    return descriptions;
}

std::string slugList(const std::vector<MacShareInbox::Voice>& voices) {
    std::string list;
    for (const auto& voice : voices) list += (list.empty() ? "" : ", ") + voice.slug;
    return list;
}

std::string leftOutLine(const std::vector<host_items::LeftOut>& leftOut, std::size_t limit) {
    using Reason = host_items::LeftOut::Reason;
    constexpr std::size_t namedAtMost = 3;
    // Builds the part of the line for one reason, or an empty string when no item has it. Four
    // folders a, b, c and d give "4 folders (only files are shared): a, b, c and 1 more"; with
    // three, all are named and the tail is dropped.
    auto group = [&](Reason reason, const std::string& one, const std::string& several, const std::string& why) {
        std::vector<std::string> names;
        for (const auto& item : leftOut) {
            // select() leaves the name empty for an item without a file, URL or suggested name,
            // and such an item still needs something to be called by.
            if (item.reason == reason) names.push_back(item.item.empty() ? "a text" : item.item);
        }
        if (names.empty()) return std::string();
        std::string text = std::to_string(names.size()) + " " + (names.size() == 1 ? one : several) + why + ": ";
        for (std::size_t index = 0; index < std::min(names.size(), namedAtMost); ++index) {
            text += (index == 0 ? "" : ", ") + names[index];
        }
        if (names.size() > namedAtMost) text += " and " + std::to_string(names.size() - namedAtMost) + " more";
        return text;
    };
    const std::string folders = group(Reason::folder, "folder", "folders", " (only files are shared)");
    const std::string beyond = group(Reason::beyondLimit, "item", "items", " past the first " + std::to_string(limit));
    if (folders.empty() && beyond.empty()) return {};
    return "left out " + folders + (folders.empty() || beyond.empty() ? "" : "; ") + beyond;
}

// The "leftOut" key is absent when nothing was left out, so a reader of the JSON must not expect
// it. Unlike the line for stderr, the array names all the items, each with its zero-based position
// in the list before selection.
void addLeftOut(nlohmann::json& result, const std::vector<host_items::LeftOut>& leftOut) {
    if (leftOut.empty()) return;
    auto& list = result["leftOut"] = nlohmann::json::array();
    for (const auto& item : leftOut) {
        list.push_back({{"index", item.index},
                        {"item", item.item},
                        {"reason", item.reason == host_items::LeftOut::Reason::folder ? "folder" : "limit"}});
    }
}

std::variant<Options, UsageError> parseArguments(const std::vector<std::string>& arguments) {
    Options options;
    bool onlyItems = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // Takes the next argument as the option's value and moves the index past it, so the loop
        // does not read it again. The value is not examined: in "--items -" the dash is consumed
        // here and never becomes an item.
        auto value = [&]() -> std::optional<std::string> {
            if (index + 1 >= arguments.size()) return std::nullopt;
            return arguments[++index];
        };
        // A lone "-" and an empty argument count as items, and after "--" everything does: "--
        // --pick" names an item called "--pick". This test has to come first for that to hold.
        if (onlyItems || argument.empty() || argument[0] != '-' || argument == "-") {
            options.items.push_back(argument);
        } else if (argument == "--") {
            onlyItems = true;
        } else if (argument == "--headless") {
            options.headless = true;
        } else if (argument == "--cancel") {
            options.cancel = true;
        } else if (argument == "--pick") {
            options.pick = value();
            if (!options.pick) return UsageError{"--pick needs a voice slug"};
        } else if (argument == "--items") {
            options.itemsFile = value();
            if (!options.itemsFile) return UsageError{"--items needs a file, or - for standard input"};
        } else {
            return UsageError{command_line::unknownOption(argument)};
        }
    }
    return options;
}

ExitCode runHeadless(const Options& options, const Ports& ports, std::istream& in, std::ostream& out, std::ostream& err) {
    auto described = describeItems(options, in);
    if (auto* problem = std::get_if<std::string>(&described)) {
        err << "VelkMacShare: " << *problem << "\n";
        return ExitCode::badUsage;
    }

    auto selection = host_items::select(std::move(std::get<std::vector<host_items::Description>>(described)),
                                        ShareModel::maximumItems);

    // The run loop outlives the background queue, whose last task may still post to it.
    RunLoop loop;
    SerialQueue background;
    std::vector<std::shared_ptr<ItemProvider>> providers;
    for (auto& description : selection.shared)
        providers.push_back(std::make_shared<host_items::HostItemProvider>(std::move(description), ports.files));
    HostContext context(std::move(providers), loop);

    auto controller =
        ShareViewController::create({ports.contract, ports.files, ports.images, ports.launcher, loop, background, ports.stop}, &context);
    ShareModel& model = controller->model();
    const auto& voices = model.voices();
    // HeadlessSheet posts nothing for a slug it cannot find, so an unknown one is refused here;
    // otherwise nobody would choose a voice and the loop could wait forever.
    if (options.pick && std::none_of(voices.begin(), voices.end(), [&](const auto& v) { return v.slug == *options.pick; })) {
        err << "VelkMacShare: no voice \"" << *options.pick << "\" is offered; the voices are: " << slugList(voices) << "\n";
        return ExitCode::badUsage;
    }
    // With this many voices someone has to choose, and without --pick there is nobody to do it.
    // The check does not look at --cancel, so that option alone is refused here too.
    if (!options.pick && voices.size() >= ShareViewController::automaticChoiceBelow) {
        err << "VelkMacShare: several voices are offered; choose one with --pick: " << slugList(voices) << "\n";
        return ExitCode::badUsage;
    }

    // Registered before loadView, so that a failure while the view loads is seen as well. The
    // order inside matters: failed() must record the result before cancel() can end the request as
    // cancelled.
    model.observe([&](ShareModel::Field field) {
        if (field != ShareModel::Field::state || model.state() != ShareModel::State::failed) return;
        context.failed();
        model.cancel();
    });

    HeadlessSheet sheet(options, loop);
    controller->loadView(sheet);
    // The callback may run on the thread that requests the stop, so it does nothing but post; if
    // the stop was requested already, it runs right here and the cancel waits for the loop to
    // start. Being declared last, it is destroyed first, while the loop and the model it refers to
    // still exist.
    std::stop_callback onStop(ports.stop, [&loop, &model] { loop.post([&model] { model.cancel(); }); });
    loop.run();

    nlohmann::json result;
    // A loop that ended without a recorded result counts as failed. The switch that picks the exit
    // code uses the same fallback, so the JSON and the code agree.
    switch (context.result().value_or(Result::failed)) {
    case Result::completed:
        // Without a handed-off batch, "batch" is an empty string and not a missing key.
        result = {{"result", "completed"}, {"batch", model.handedOffBatch().value_or(std::filesystem::path()).string()}};
        break;
    case Result::cancelled:
        result = {{"result", "cancelled"}, {"error", {{"domain", context.error().domain}, {"code", context.error().code}}}};
        break;
    case Result::failed:
        result = {{"result", "failed"}};
        break;
    }
    // Reported however the request ended, and on `err`, so that `out` carries nothing but the JSON
    // object.
    if (auto line = leftOutLine(selection.leftOut, ShareModel::maximumItems); !line.empty()) {
        err << "VelkMacShare: " << line << "\n";
    }
    addLeftOut(result, selection.leftOut);
    // Paths may hold bytes that are not valid UTF-8, on which dump() would throw by default;
    // `replace` writes the replacement character instead. The indent of -1 keeps the object on one
    // line.
    out << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    switch (context.result().value_or(Result::failed)) {
    case Result::completed: return ExitCode::completed;
    case Result::cancelled: return ExitCode::cancelled;
    case Result::failed: return ExitCode::failed;
    }
    return ExitCode::failed;
}

}  // namespace velk::share::share_host
