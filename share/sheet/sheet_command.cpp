#include "share/sheet/sheet_command.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <utility>

#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "share/host/host_items.h"
#include "share/host/left_out_member.h"
#include "share/port/extension_context.h"
#include "share/run_loop.h"
#include "share/share_view_controller.h"
#include "share/sheet/display_check.h"
#include "share/sheet/sheet_host.h"

namespace velk::share::sheet_command {
namespace {

// The request as this host sees it: all items in one extension item, and how it ended.
class SheetContext final : public ExtensionContext {
public:
    explicit SheetContext(std::vector<std::shared_ptr<ItemProvider>> providers) : providers_(std::move(providers)) {}

    std::vector<std::optional<ExtensionItem>> inputItems() override { return {ExtensionItem{providers_}}; }
    void completeRequest() override {
        if (!completed_ && !cancelled_) completed_ = true;
    }
    void cancelRequest(const ShareError& error) override {
        if (!completed_ && !cancelled_) cancelled_ = error;
    }

    bool completed() const { return completed_; }
    const std::optional<ShareError>& cancelled() const { return cancelled_; }

private:
    std::vector<std::shared_ptr<ItemProvider>> providers_;
    bool completed_ = false;
    std::optional<ShareError> cancelled_;
};

// While it lives, the ways Qt ends the process on its own end it as a failed share: a fatal
// message (a platform that fails after all, a window that cannot be made), and exit() when the
// connection to the display breaks (the X server or the compositor went away). Either way one
// line goes to `err`, the failed result to `out`, and the exit status is 1. What the share had
// copied is swept by the next one.
class FatalAsFailure {
public:
    FatalAsFailure(std::ostream& out, std::ostream& err) {
        static const bool registered = std::atexit(&exitedByQt) == 0;
        (void)registered;
        streams() = {&out, &err};
        previous() = qInstallMessageHandler(&handle);
    }
    ~FatalAsFailure() {
        qInstallMessageHandler(previous());
        streams() = {};
    }
    FatalAsFailure(const FatalAsFailure&) = delete;
    FatalAsFailure& operator=(const FatalAsFailure&) = delete;

private:
    static std::pair<std::ostream*, std::ostream*>& streams() {
        static std::pair<std::ostream*, std::ostream*> current;
        return current;
    }
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void fail(const std::string& why) {
        auto [out, err] = std::exchange(streams(), {});
        if (out == nullptr) return;
        *err << "VelkMacShare: " << why << "\n";
        *out << nlohmann::json{{"result", "failed"}}.dump() << std::endl;
        err->flush();
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type != QtFatalMsg || streams().first == nullptr) {
            if (previous() != nullptr) previous()(type, context, message);
            return;
        }
        fail("the share sheet cannot be shown: " + message.section(u'\n', 0, 0).toStdString());
        std::_Exit(static_cast<int>(share_host::ExitCode::failed));
    }
    static void exitedByQt() { fail("the share sheet lost its display"); }
};

sheet_strings::LeftOutCounts leftOutCounts(const std::vector<host_items::LeftOut>& leftOut) {
    sheet_strings::LeftOutCounts counts;
    counts.limit = static_cast<int>(ShareModel::maximumItems);
    for (const auto& item : leftOut) {
        ++(item.reason == host_items::LeftOut::Reason::folder ? counts.folders : counts.beyondLimit);
    }
    return counts;
}

}  // namespace

share_host::ExitCode run(int& argc, char** argv, const share_host::Options& options, const SheetOptions& sheetOptions,
                         const share_host::Ports& ports, const sheet_strings::SheetTexts& texts, std::istream& in,
                         std::ostream& out, std::ostream& err, QtTeardown teardown) {
    // Qt aborts the process when a window cannot be opened: find that out before anything
    // is loaded, and end like any other failed share.
    std::string windowPlatform;
    if (!sheetOptions.render) {
        auto chosen = display_check::choosePlatform(display_check::systemProbe());
        if (auto* problem = std::get_if<display_check::Problem>(&chosen)) {
            err << "VelkMacShare: " << problem->message << "\n";
            out << nlohmann::json{{"result", "failed"}}.dump() << std::endl;
            return share_host::ExitCode::failed;
        }
        windowPlatform = std::get<display_check::Platform>(chosen).entry;
    }
    // Whatever Qt still finds fatal ends the share as failed, not in an abort.
    const FatalAsFailure fatalAsFailure(out, err);
    auto described = share_host::describeItems(options, in);
    if (auto* problem = std::get_if<std::string>(&described)) {
        err << "VelkMacShare: " << *problem << "\n";
        return share_host::ExitCode::badUsage;
    }

    auto selection = host_items::select(std::move(std::get<std::vector<host_items::Description>>(described)),
                                        ShareModel::maximumItems);
    const auto display = sheetOptions.render ? QtShareHost::Display::Offscreen : QtShareHost::Display::Window;
    // The host's main thread outlives the background queue, whose last task may still post to it.
    QtShareHost host(argc, argv, display, ports.contract, texts, windowPlatform);
    // Looked at while the sheet loads: the first text read opens the bundles, which the sheet
    // reads next.
    if (!texts.installed()) {
        err << "VelkMacShare: the sheet's texts are not in " << texts.directory().string()
            << " (set VELK_SHARE_TEXTS to their folder); it shows their keys\n";
    }
    host.setLeftOut(leftOutCounts(selection.leftOut));
    SerialQueue background;
    std::vector<std::shared_ptr<ItemProvider>> providers;
    for (auto& description : selection.shared) {
        providers.push_back(std::make_shared<host_items::HostItemProvider>(std::move(description), ports.files));
    }
    SheetContext context(std::move(providers));
    auto controller = ShareViewController::create(
        {ports.contract, ports.files, ports.images, ports.launcher, host.mainThread(), background, ports.stop}, &context);
    ShareModel& model = controller->model();

    if (options.pick) {
        const auto& voices = model.voices();
        auto voice = std::find_if(voices.begin(), voices.end(), [&](const auto& v) { return v.slug == *options.pick; });
        if (voice == voices.end()) {
            err << "VelkMacShare: no voice \"" << *options.pick << "\" is offered; the voices are: " << share_host::slugList(voices)
                << "\n";
            return share_host::ExitCode::badUsage;
        }
        // Runs once the sheet is up and Qt's loop turns, like a tap during loading.
        host.mainThread().post([&model, chosen = *voice] { model.pick(chosen); });
    }
    if (options.cancel) host.mainThread().post([&model] { model.cancel(); });
    // Told to end: the share is cancelled as by the user, and its private copies go.
    std::stop_callback onStop(ports.stop, [&host, &model] { host.mainThread().post([&model] { model.cancel(); }); });

    const auto appearance = sheetOptions.dark ? std::optional(sheet_view::Appearance::Dark) : std::nullopt;
    if (sheetOptions.render) {
        if (!host.renderOnce(*controller, *sheetOptions.render, appearance.value_or(sheet_view::Appearance::Light))) {
            err << "VelkMacShare: cannot write the picture " << sheetOptions.render->string() << "\n";
            return share_host::ExitCode::failed;
        }
    } else if (!host.runWindow(*controller, appearance)) {
        err << "VelkMacShare: the share sheet cannot be shown\n";
        return share_host::ExitCode::failed;
    }

    nlohmann::json result;
    share_host::ExitCode code = share_host::ExitCode::failed;
    if (context.completed()) {
        result = {{"result", "completed"}, {"batch", model.handedOffBatch().value_or(std::filesystem::path()).string()}};
        code = share_host::ExitCode::completed;
    } else if (const auto& error = context.cancelled()) {
        result = {{"result", "cancelled"}, {"error", {{"domain", error->domain}, {"code", error->code}}}};
        code = share_host::ExitCode::cancelled;
    } else {
        result = {{"result", "failed"}};
    }
    if (auto line = share_host::leftOutLine(selection.leftOut, ShareModel::maximumItems); !line.empty()) {
        err << "VelkMacShare: " << line << "\n";
    }
    share_host::addLeftOut(result, selection.leftOut);
    out << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    if (teardown == QtTeardown::leftToProcessEnd) host.leaveToProcessEnd();
    return code;
}

}  // namespace velk::share::sheet_command
