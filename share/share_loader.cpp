#include "share/share_loader.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <system_error>

#include "common/uniform_types.h"

namespace velk::share::ShareLoader {

namespace {

// The text after the last dot of a file name; empty when there is none. A name that only
// begins with a dot (".profile") has no extension.
std::string_view extensionOf(std::string_view fileName) {
    auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return fileName.substr(dot + 1);
}

// The text with its path extension removed, as from a plain name:
// only from the last component, and never the whole of a name that begins with a dot.
std::string withoutExtension(std::string_view name) {
    auto slash = name.rfind('/');
    std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot <= componentStart) return std::string(name);
    return std::string(name.substr(0, dot));
}

std::string lowercased(std::string_view text) {
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

bool isConvertedToJPEG(std::string_view ext) { return ext == "heic" || ext == "heif"; }

std::optional<Got> fileRepresentation(ItemProvider& provider, FileSystem& files, ImageConverter& images) {
    for (const std::string& identifier : provider.registeredTypeIdentifiers()) {
        auto type = uniform_types::typeForIdentifier(identifier);
        if (!type || !uniform_types::conformsTo(type->identifier, uniform_types::data)) continue;
        // Only the first data type is tried: a provider that fails it has failed.
        auto copied = copy(provider, identifier, files);
        if (!copied) return std::nullopt;
        return Got{picked(*copied, provider.suggestedName(), files, images)};
    }
    return std::nullopt;
}

}  // namespace

std::optional<Got> load(ItemProvider& provider, FileSystem& files, ImageConverter& images) {
    bool isFile = provider.hasItemConformingTo(uniform_types::fileURL);
    if (provider.hasItemConformingTo(uniform_types::url) && !isFile) {
        if (auto link = webURL(provider)) return Got{Got::Words{std::move(*link)}};
    }
    if (!isFile && !provider.hasItemConformingTo(uniform_types::image) &&
        provider.hasItemConformingTo(uniform_types::plainText)) {
        if (auto text = words(provider)) return Got{Got::Words{std::move(*text)}};
    }
    return fileRepresentation(provider, files, images);
}

std::optional<std::string> webURL(ItemProvider& provider) { return provider.loadURL(); }

std::optional<std::string> words(ItemProvider& provider) { return provider.loadText(); }

std::optional<std::filesystem::path> copy(ItemProvider& provider, std::string_view typeIdentifier, FileSystem& files) {
    std::optional<std::filesystem::path> result;
    // The delivered file lives only as long as the completion runs, so the copy is made there.
    provider.loadFileRepresentation(typeIdentifier, [&](const std::optional<std::filesystem::path>& delivered) {
        if (!delivered || !delivered->has_filename()) return;
        auto temporary = files.temporaryDirectory();
        if (!temporary) return;
        // A fresh folder per item, so two items with the same name never collide.
        auto folder = *temporary / newUUIDText();
        files.createDirectories(folder);
        auto target = folder / delivered->filename();
        if (files.copyItem(*delivered, target)) result = target;
    });
    return result;
}

Picked picked(const std::filesystem::path& url, const std::optional<std::string>& suggestedName, FileSystem& files,
              ImageConverter& images) {
    Picked record;
    record.url = url;
    record.ext = lowercased(extensionOf(url.filename().native()));

    if (isConvertedToJPEG(record.ext)) {
        if (auto jpeg = images.jpegData(url, 0, ImageExtent::WholeImage)) {
            auto converted = url;
            converted.replace_filename(withoutExtension(url.filename().native()) + ".jpg");
            std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
            if (files.writeAtomically(converted, bytes)) {
                record.url = converted;
                record.ext = "jpg";
            }
        }
    }

    record.name = suggestedName && !suggestedName->empty() ? withoutExtension(*suggestedName)
                                                            : withoutExtension(record.url.filename().native());
    // The conversion keeps the pixels as stored and drops the HEIF rotation, so the preview
    // is made from the copy as delivered, where the thumbnail can still turn it upright.
    record.preview = images.jpegData(url, previewPixelSize, ImageExtent::Thumbnail);
    // Only the conversion is shared from here on.
    if (record.url != url) {
        std::error_code ignored;
        std::filesystem::remove(url, ignored);
    }
    record.id = newUUIDText();
    return record;
}

std::optional<std::filesystem::path> privateFolder(const Picked& item, FileSystem& files) {
    auto temporary = files.temporaryDirectory();
    auto folder = item.url.parent_path();
    if (!temporary || folder.parent_path() != *temporary) return std::nullopt;
    return folder;
}

}  // namespace velk::share::ShareLoader
