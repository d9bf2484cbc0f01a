#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/contract.h"
#include "common/port/executor.h"
#include "common/port/file_system.h"
#include "share/port/app_launcher.h"
#include "share/port/extension_context.h"
#include "share/port/image_converter.h"
#include "share/port/sheet_host.h"
#include "share/share_model.h"

namespace velk::share {

// The error a share request is cancelled with: the user cancelled.
ShareError userCancelledError();

// The share extension's principal object: one per share request. It owns the model, shows
// the sheet and ends the request the way the model's `done` says.
class ShareViewController : public std::enable_shared_from_this<ShareViewController> {
public:
    struct Ports {
        ContractPorts contract;
        FileSystem& files;
        ImageConverter& images;
        AppLauncher& launcher;
        Executor& mainThread;
        Executor& background;
        // Set when the process is told to end.
        std::stop_token stop = {};
    };

    static constexpr int sheetWidth = 300;
    static constexpr int heightWithVoiceChosen = 96;
    static constexpr int pickerBaseHeight = 84;
    static constexpr int voiceRowHeight = 36;
    static constexpr std::size_t automaticChoiceBelow = 2;

    // Creates the controller and its model with the stored voices. `context` is the
    // request's context, or nullptr when there is none; it must outlive the controller.
    static std::shared_ptr<ShareViewController> create(Ports ports, ExtensionContext* context);

    // Wires `done`, chooses the only voice, hosts the sheet at its size and starts loading.
    void loadView(SheetHost& sheet);

    ShareModel& model() { return model_; }
    // Set once, in loadView; it does not follow later changes of the sheet.
    std::optional<ContentSize> preferredContentSize() const { return preferredContentSize_; }

private:
    ShareViewController(Ports ports, ExtensionContext* context);
    std::vector<std::shared_ptr<ItemProvider>> itemProviders() const;
    void finish(ShareEnd end);

    Ports ports_;
    ExtensionContext* context_;
    ShareModel model_;
    std::optional<ContentSize> preferredContentSize_;
};

}  // namespace velk::share
