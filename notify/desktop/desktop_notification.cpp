/*
 * Maps a notification's content to the fields and hints the desktop server takes, with a separate
 * path for message-styled content. Decoding goes through a function pointer, and a null one just
 * means no picture.
 */
#include "notify/desktop/desktop_notification.h"

#include "common/identifiers.h"

namespace velk::notify::desktop {

DesktopNotification fromContent(const NotificationContent& content,
                                std::optional<ImageData> (*decode)(const Bytes&)) {
    DesktopNotification notification;
    notification.appName = std::string(appName);
    // A sender without a name leaves the title as summary, but the message category and picture
    // below still apply.
    const bool message = content.communication && !content.communication->sender.displayName.empty();
    notification.summary = message ? content.communication->sender.displayName : content.title;
    // The newline is added only when both texts exist, so no blank line appears.
    if (!content.subtitle.empty() && !content.body.empty()) notification.body = content.subtitle + "\n" + content.body;
    else notification.body = content.subtitle.empty() ? content.body : content.subtitle;
    notification.desktopEntry = identifiers::mainApplication();
    notification.velkCategory = content.categoryIdentifier;
    if (content.communication) notification.category = std::string(messageCategory);
    if (content.communication && content.communication->sender.image && decode)
        notification.image = decode(*content.communication->sender.image);
    return notification;
}

}  // namespace velk::notify::desktop
