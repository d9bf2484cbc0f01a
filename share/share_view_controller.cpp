/*
 * Ties one share request to its model: the stored voices and the request's attachments go in, and
 * the way the share ends comes out as a completed or cancelled request. Loading the view sets the
 * end handler and the voice first, sizes and hosts the sheet from them, and starts the loading
 * pass last.
 */
#include "share/share_view_controller.h"

#include "share/mac_share_inbox.h"

namespace velk::share {

ShareError userCancelledError() { return ShareError{"NSCocoaErrorDomain", 3072}; }

std::shared_ptr<ShareViewController> ShareViewController::create(Ports ports, ExtensionContext* context) {
    return std::shared_ptr<ShareViewController>(new ShareViewController(ports, context));
}

ShareViewController::ShareViewController(Ports ports, ExtensionContext* context)
    : ports_(ports),
      context_(context),
      model_(ShareModel::Ports{ports.contract, ports.files, ports.images, ports.mainThread, ports.background, ports.stop},
             MacShareInbox::readVoices(ports.contract)) {}

void ShareViewController::loadView(SheetHost& sheet) {
    std::weak_ptr<ShareViewController> weak = weak_from_this();
    // Held weakly because the controller owns the model that stores this handler: a strong pointer
    // would be a cycle keeping both alive.
    model_.setDone([weak](ShareEnd end) {
        if (auto self = weak.lock()) self->finish(end);
    });

    const auto& voices = model_.voices();
    if (voices.size() < automaticChoiceBelow) model_.setBot(voices.empty() ? std::string("velk") : voices.front().slug);

    // Depends on the choice just made: two voices leave the bot unset and give 84 + 36 * 2 = 156,
    // one voice gives 96.
    ContentSize size{sheetWidth, model_.bot() ? heightWithVoiceChosen
                                              : pickerBaseHeight + voiceRowHeight * static_cast<int>(voices.size())};
    sheet.host(model_, size);
    preferredContentSize_ = size;

    model_.load(itemProviders(), shared_from_this());
}

std::vector<std::shared_ptr<ItemProvider>> ShareViewController::itemProviders() const {
    std::vector<std::shared_ptr<ItemProvider>> providers;
    if (!context_) return providers;
    auto items = context_->inputItems();
    for (const auto& item : items) {
        // Unless every input item is an extension item, nothing is taken.
        if (!item) return {};
        providers.insert(providers.end(), item->attachments.begin(), item->attachments.end());
    }
    return providers;
}

void ShareViewController::finish(ShareEnd end) {
    if (end == ShareEnd::handedOff) {
        MacShareInbox::openMainApp(ports_.launcher);
        if (context_) context_->completeRequest();
    } else if (context_) {
        context_->cancelRequest(userCancelledError());
    }
}

}  // namespace velk::share
