#include "files/host/answers.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>

#include "common/base64.h"
#include "files/host/json_writing.h"

namespace velk::files::host {

namespace {

using json_writing::appendInteger;
using json_writing::appendText;
using json_writing::isPlain;

void addLocal(Json& json, const std::optional<Date>& lastUsed, const std::optional<Bytes>& tags) {
    if (lastUsed) json["lastUsedDate"] = lastUsed->secondsSince1970;
    if (tags) json["tagData"] = base64::encode(*tags);
}

// A time in whole milliseconds (the service's unit) within some centuries of 1970, written
// from the integer: the shortest digits that read back as the value are then the seconds and
// the milliseconds without their trailing zeros, since neighbouring values of a double this
// size lie far closer together than a millisecond. False for any other value.
bool appendMilliseconds(std::string& out, double value) {
    if (!(value >= 0 && value < 8e9) || std::signbit(value)) return false;
    const std::int64_t milliseconds = std::llround(value * 1000);
    if (static_cast<double>(milliseconds) / 1000 != value) return false;
    appendInteger(out, milliseconds / 1000);
    const auto rest = static_cast<int>(milliseconds % 1000);
    const char digits[3] = {static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                            static_cast<char>('0' + rest % 10)};
    std::size_t count = 3;
    while (count > 1 && digits[count - 1] == '0') --count;
    out += '.';
    out.append(digits, count);
    return true;
}

// Both the library and to_chars write the shortest digits that read back as the value; in
// this range both write them without an exponent, and the library adds ".0" to a whole number.
void appendNumber(std::string& out, double value) {
    if (appendMilliseconds(out, value)) return;
    const double magnitude = std::fabs(value);
    if (!std::isfinite(value) || (magnitude != 0 && (magnitude < 1e-3 || magnitude >= 1e15))) {
        out += Json(value).dump();
        return;
    }
    char digits[40];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed).ptr;
    out.append(digits, end);
    if (std::string_view(digits, end).find('.') == std::string_view::npos) out += ".0";
}

void appendMember(std::string& out, std::string_view key) {
    out += ",\"";
    out += key;
    out += "\":";
}

// The members up to the versions for a file whose texts are all plain, the common case,
// written without building them first: the same bytes as the general path below.
bool appendPlainFileHead(std::string& out, const Item& item) {
    const auto* file = std::get_if<VelkFile>(&item);
    if (!file || !isPlain(file->fileID) || !isPlain(file->filename) || !isPlain(file->parentItemIdentifier)) return false;
    // Files of one listing mostly share a few extensions.
    thread_local std::string lastExtension;
    thread_local std::string_view lastType;
    if (lastType.empty() || lastExtension != file->ext.view()) {
        lastExtension = file->ext;
        lastType = contentType(item);
    }
    out += "{\"identifier\":\"";
    out += filePrefix;
    out += file->fileID;
    out += "\",\"parentIdentifier\":\"";
    out += file->parentItemIdentifier;
    out += "\",\"filename\":\"";
    out += file->filename;
    out += "\",\"contentType\":";
    appendText(out, lastType);
    appendMember(out, "capabilities");
    appendInteger(out, capabilities(item));
    out += ",\"contentVersion\":\"v";
    appendInteger(out, file->version);
    out += "\",\"metadataVersion\":\"";
    out += file->filename;
    out += '|';
    out += file->parentItemIdentifier;
    out += '"';
    return true;
}

}  // namespace

void appendItemJson(std::string& out, const Item& item, const LocalEntry* local) {
    if (!appendPlainFileHead(out, item)) {
        const ItemVersion version = itemVersion(item);
        out += "{\"identifier\":";
        appendText(out, itemIdentifier(item));
        appendMember(out, "parentIdentifier");
        appendText(out, parentItemIdentifier(item));
        appendMember(out, "filename");
        appendText(out, filename(item));
        appendMember(out, "contentType");
        appendText(out, contentType(item));
        appendMember(out, "capabilities");
        appendInteger(out, capabilities(item));
        appendMember(out, "contentVersion");
        appendText(out, version.contentVersion);
        appendMember(out, "metadataVersion");
        appendText(out, version.metadataVersion);
    }
    if (auto size = documentSize(item)) {
        appendMember(out, "documentSize");
        appendInteger(out, *size);
    }
    const auto modified = contentModificationDate(item);
    std::string modifiedDigits;
    if (modified) {
        appendMember(out, "contentModificationDate");
        const std::size_t start = out.size();
        appendNumber(out, modified->secondsSince1970);
        modifiedDigits.assign(out, start);
    }
    if (auto created = creationDate(item)) {
        appendMember(out, "creationDate");
        // Most often the same time, whose digits are already made.
        if (modified && std::bit_cast<std::uint64_t>(created->secondsSince1970) ==
                            std::bit_cast<std::uint64_t>(modified->secondsSince1970))
            out += modifiedDigits;
        else
            appendNumber(out, created->secondsSince1970);
    }
    if (local && local->lastUsedDate) {
        appendMember(out, "lastUsedDate");
        appendNumber(out, local->lastUsedDate->secondsSince1970);
    }
    if (local && local->tagData) {
        appendMember(out, "tagData");
        appendText(out, base64::encode(*local->tagData));
    }
    out += '}';
}

Json itemJson(const Item& item, const LocalMetadata& metadata) {
    const std::string identifier = itemIdentifier(item);
    const ItemVersion version = itemVersion(item);
    Json json{
        {"identifier", identifier},
        {"parentIdentifier", parentItemIdentifier(item)},
        {"filename", filename(item)},
        {"contentType", contentType(item)},
        {"capabilities", capabilities(item)},
        {"contentVersion", version.contentVersion},
        {"metadataVersion", version.metadataVersion},
    };
    if (auto size = documentSize(item)) json["documentSize"] = *size;
    if (auto modified = contentModificationDate(item)) json["contentModificationDate"] = modified->secondsSince1970;
    if (auto created = creationDate(item)) json["creationDate"] = created->secondsSince1970;
    // One look at the store for both local properties, so they come from the same state.
    if (auto entry = metadata.localEntry(identifier)) addLocal(json, entry->lastUsedDate, entry->tagData);
    return json;
}

Json changedItemJson(const ChangedItem& changed, const LocalMetadata& metadata) {
    if (const auto* item = std::get_if<Item>(&changed)) return itemJson(*item, metadata);
    const auto& handedIn = std::get<HandedInItem>(changed);
    Json json{
        {"identifier", handedIn.itemIdentifier},
        {"parentIdentifier", nullptr},
        {"filename", nullptr},
        {"contentType", nullptr},
        {"capabilities", nullptr},
        {"contentVersion", nullptr},
        {"metadataVersion", nullptr},
    };
    addLocal(json, handedIn.lastUsedDate, handedIn.tagData);
    return json;
}

Json errorJson(const std::optional<ProviderError>& error) {
    if (!error) return nullptr;
    Json json{{"domain", error->domain}, {"code", error->code}};
    if (error->identifier) json["identifier"] = *error->identifier;
    return json;
}

Json progressJson(const Progress& progress) {
    auto total = progress.total();
    return Json{{"total", total ? Json(*total) : Json(nullptr)}, {"completed", progress.completed()}};
}

Json itemsJson(const std::vector<Item>& items, const LocalMetadata& metadata) {
    Json list = Json::array();
    for (const Item& item : items) list.push_back(itemJson(item, metadata));
    return list;
}

}  // namespace velk::files::host
