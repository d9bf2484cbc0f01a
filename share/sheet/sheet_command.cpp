#include "share/sheet/sheet_command.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "share/host/host_items.h"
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

}  // namespace

share_host::ExitCode run(int& argc, char** argv, const share_host::Options& options, const SheetOptions& sheetOptions,
                         const share_host::Ports& ports, const sheet_strings::SheetTexts& texts, std::istream& in,
                         std::ostream& out, std::ostream& err) {
    // Qt aborts the process when a window cannot be opened: find that out before anything
    // is loaded, and end like any other failed share.
    if (!sheetOptions.render) {
        if (auto problem = display_check::problem()) {
            err << "VelkMacShare: " << *problem << "\n";
            out << nlohmann::json{{"result", "failed"}}.dump() << std::endl;
            return share_host::ExitCode::failed;
        }
    }
    auto described = share_host::describeItems(options, in);
    if (auto* problem = std::get_if<std::string>(&described)) {
        err << "VelkMacShare: " << *problem << "\n";
        return share_host::ExitCode::badUsage;
    }

    if (!texts.installed()) {
        err << "VelkMacShare: the sheet's texts are not in " << texts.directory().string()
            << " (set VELK_SHARE_TEXTS to their folder); it shows their keys\n";
    }
    const auto display = sheetOptions.render ? QtShareHost::Display::Offscreen : QtShareHost::Display::Window;
    // The host's main thread outlives the background queue, whose last task may still post to it.
    QtShareHost host(argc, argv, display, ports.contract, texts);
    SerialQueue background;
    std::vector<std::shared_ptr<ItemProvider>> providers;
    for (auto& description : std::get<std::vector<host_items::Description>>(described)) {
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
    out << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    return code;
}

}  // namespace velk::share::sheet_command
