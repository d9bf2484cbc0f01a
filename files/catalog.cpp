#include "files/catalog.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include "common/text.h"
#include "files/catalog_records.h"

namespace velk::files {

namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowerCase(std::string_view text) {
    if (isASCII(text)) {
        return text::loweredASCII(text);
    }
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    return lower;
}

bool endsWith(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// Whether `name` in lower case ends with "." + `ext` (itself lower case).
bool endsWithExtension(std::string_view name, std::string_view ext) {
    const std::size_t length = ext.size() + 1;
    if (name.size() >= length && isASCII(name.substr(name.size() - length))) {
        // Lower-casing maps each character on its own, so when the last bytes are ASCII
        // they alone decide the ending.
        std::string_view tail = name.substr(name.size() - length);
        if (tail.front() != '.') return false;
        for (std::size_t i = 0; i < ext.size(); ++i) {
            char c = tail[i + 1];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != ext[i]) return false;
        }
        return true;
    }
    return endsWith(lowerCase(name), "." + std::string(ext));
}

// A text in the pool's arena when there is one, made in place or copied.
template <typename Fill>
SharedText madeText(TextPool* pool, std::size_t size, Fill&& fill) {
    return pool ? pool->arena().made(size, std::forward<Fill>(fill)) : SharedText::made(size, std::forward<Fill>(fill));
}
SharedText textIn(TextPool* pool, std::string_view text) { return pool ? pool->arena().make(text) : SharedText(text); }

SharedText makeFilename(std::string_view name, std::string_view ext, TextPool* pool) {
    if (name.find('/') == std::string_view::npos) {
        // Nothing to replace, so the name's own ending decides, and the text is made in place.
        const bool append = !ext.empty() && !endsWithExtension(name, ext);
        return madeText(pool, name.size() + (append ? ext.size() + 1 : 0), [&](char* out) {
            std::memcpy(out, name.data(), name.size());
            if (!append) return;
            out[name.size()] = '.';
            std::memcpy(out + name.size() + 1, ext.data(), ext.size());
        });
    }
    std::string filename(name);
    std::replace(filename.begin(), filename.end(), '/', '-');
    if (!ext.empty() && !endsWithExtension(filename, ext)) filename.append(".").append(ext);
    return textIn(pool, filename);
}

// "archived" counts as true for the boolean true and for the number 1.
bool isArchived(const std::optional<json::Value>& value) {
    if (!value) return false;
    if (auto flag = value->flag()) return *flag;
    if (auto number = value->number()) return *number == 1.0;
    return false;
}

// The members readFileRecord reads, in the order of `Member`.
constexpr std::array<std::string_view, 8> recordMembers = {"file_id", "name",   "state",   "archived",
                                                          "ext",     "thread", "current", "versions"};
enum Member : std::size_t { fileIDMember, nameMember, stateMember, archivedMember, extMember, threadMember,
                            currentMember, versionsMember };

// Each of `recordMembers` at its first occurrence in `record`, as a look-up by key would
// find it, gathered in one pass over the record.
std::array<std::optional<json::Value>, recordMembers.size()> readMembers(const json::Object& record) {
    std::array<std::optional<json::Value>, recordMembers.size()> found;
    record.forEachMember([&](std::string_view key, const json::Value& value) {
        for (std::size_t index = 0; index < recordMembers.size(); ++index) {
            if (key != recordMembers[index]) continue;
            if (!found[index]) found[index] = value;
            return;
        }
    });
    return found;
}

std::optional<std::string_view> textOf(const std::optional<json::Value>& value) {
    return value ? value->text() : std::nullopt;
}

// Finder order: digits compare by value, letter case is ignored, accents are not. The root
// collation is asked for by name: the process locale would make the order depend on LANG,
// and under C or POSIX ICU collates by code point (every capital before every small letter).
class FolderOrder {
public:
    FolderOrder() {
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) collator_.reset();
        if (!collator_) return;
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        collator_->setStrength(icu::Collator::SECONDARY);
    }

    bool operator()(std::string_view a, std::string_view b) const {
        if (a == looseFolderName) return false;
        if (b == looseFolderName) return true;
        if (collator_) {
            UErrorCode status = U_ZERO_ERROR;
            auto order = collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                                                icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())),
                                                status);
            if (U_SUCCESS(status) && order != UCOL_EQUAL) return order == UCOL_LESS;
        }
        // Names the collator holds equal ("a" and "A") still get one fixed order.
        return a < b;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

namespace {

void appendFolderName(std::string& out, std::optional<std::string_view> thread) {
    std::string_view name = thread ? text::trimmed(*thread, text::Whitespace::horizontal) : std::string_view();
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    // Only "M" and "D" lower-case to "m" and "d", so a byte test is exact here.
    if (name.size() >= 3 && name[name.size() - 3] == '.' && (name[name.size() - 2] | 0x20) == 'm' &&
        (name[name.size() - 1] | 0x20) == 'd')
        name.remove_suffix(3);
    if (name.empty()) name = looseFolderName;
    const std::size_t start = out.size();
    out.append(name);
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), ':', '-');
}

// Appends "folder:" and the folder a thread files into.
void appendFolderIdentifier(std::string& out, std::optional<std::string_view> thread) {
    out.append(folderPrefix);
    appendFolderName(out, thread);
}

}  // namespace

std::string folderName(std::optional<std::string_view> thread) {
    std::string folder;
    appendFolderName(folder, thread);
    return folder;
}

std::string looseFolderTitle(const std::vector<std::string>& preferredLanguages) {
    // Both arms are views: a ternary of a literal and a std::string would make a temporary copy
    // that dies before the view is read.
    const std::string_view language =
        preferredLanguages.empty() ? std::string_view("en") : std::string_view(preferredLanguages.front());
    if (language.starts_with("zh-Hant") || language.starts_with("zh-TW") || language.starts_with("zh-HK"))
        return "散頁";
    if (language.starts_with("zh")) return "散页";
    if (language.starts_with("ja")) return "どこにも属さない";
    if (language.starts_with("ko")) return "따로 있는 것";
    return std::string(looseFolderName);
}

std::optional<VelkFile> readFileRecord(const json::Object& record) { return readFileRecord(record, nullptr); }

std::optional<VelkFile> readFileRecord(const json::Object& record, TextPool* pool) {
    const auto members = readMembers(record);
    auto fileID = textOf(members[fileIDMember]);
    if (!fileID) return std::nullopt;
    auto name = textOf(members[nameMember]);
    if (!name) return std::nullopt;
    if (textOf(members[stateMember]).value_or("active") != "active") return std::nullopt;
    if (isArchived(members[archivedMember])) return std::nullopt;
    // Identifiers travel as C strings through the settings suite and the mount: one that
    // holds NUL would come back cut short, a different item.
    if (fileID->find('\0') != std::string_view::npos) return std::nullopt;
    // Made again for every record; kept so that its room is allocated once per thread.
    thread_local std::string parent;
    parent.clear();
    appendFolderIdentifier(parent, textOf(members[threadMember]));
    if (parent.find('\0') != std::string::npos) return std::nullopt;
    const auto shared = [pool](std::string_view text) { return pool ? pool->intern(text) : SharedText(text); };

    VelkFile file;
    file.fileID = textIn(pool, *fileID);
    const std::string ext = lowerCase(textOf(members[extMember]).value_or(""));
    file.ext = shared(ext);
    file.filename = makeFilename(*name, ext, pool);
    file.parentItemIdentifier = shared(parent);
    file.version = members[currentMember] ? members[currentMember]->integer().value_or(1) : 1;
    if (auto versions = members[versionsMember] ? members[versionsMember]->array() : std::nullopt;
        versions && versions->size() > 0) {
        std::optional<json::Object> latest;
        if (versions->forEachObject([&](const json::Object& version) { latest = version; })) {
            file.size = latest->integer("size");
            if (auto at = latest->number("at")) file.modified = Date{*at / 1000.0};
        }
    }
    return file;
}

SharedText TextPool::intern(std::string_view text) {
    if (auto found = texts_.find(text); found != texts_.end()) return *found;
    return *texts_.insert(arena_.make(text)).first;
}

std::vector<VelkFolder> foldersFor(const std::vector<VelkFile>& files, const std::string& looseTitle) {
    std::unordered_map<std::string_view, std::optional<Date>> newest;
    std::vector<std::string_view> names;
    for (const VelkFile& file : files) {
        std::string_view name = std::string_view(file.parentItemIdentifier).substr(folderPrefix.size());
        auto [found, added] = newest.try_emplace(name, file.modified);
        if (added) names.push_back(name);
        else if (file.modified && (!found->second || found->second->secondsSince1970 < file.modified->secondsSince1970))
            found->second = file.modified;
    }
    const FolderOrder order;
    std::sort(names.begin(), names.end(), std::cref(order));

    std::vector<VelkFolder> folders;
    folders.reserve(names.size());
    for (std::string_view name : names) {
        folders.push_back(VelkFolder{std::string(folderPrefix).append(name), std::string(containers::root),
                                     name == looseFolderName ? looseTitle : std::string(name), newest[name]});
    }
    return folders;
}

namespace {

// Records per piece of a catalog being read: large enough to be few, small enough that the
// last one's spare room does not matter.
constexpr std::size_t filesPerPiece = 8192;

// The same file with its texts in `pool`, so that it holds nothing of another catalog.
VelkFile remade(const VelkFile& file, TextPool& pool) {
    VelkFile copy = file;
    copy.fileID = pool.arena().make(file.fileID);
    copy.filename = pool.arena().make(file.filename);
    copy.parentItemIdentifier = pool.intern(file.parentItemIdentifier);
    copy.ext = pool.intern(file.ext);
    return copy;
}

}  // namespace

CatalogReader::CatalogReader(std::shared_ptr<const VelkCatalog> likely)
    : likely_(std::move(likely)),
      records_(std::make_unique<CatalogRecordReader>(recordMembers, [this](const json::Object& record) {
          if (likely_ && !differs_) {
              // Made outside the pool: a repeated record is dropped at once.
              auto file = readFileRecord(record, nullptr);
              if (!file) return;
              if (repeated_ < likely_->files.size() && *file == likely_->files[repeated_]) {
                  ++repeated_;
                  return;
              }
              keepRepeated();
              take(remade(*file, pool_));
              return;
          }
          if (auto file = readFileRecord(record, &pool_)) take(std::move(*file));
      })) {}

CatalogReader::~CatalogReader() = default;

void CatalogReader::take(VelkFile file) {
    if (files_.empty() || files_.back().size() == filesPerPiece) {
        files_.emplace_back();
        files_.back().reserve(filesPerPiece);
    }
    files_.back().push_back(std::move(file));
    ++fileCount_;
}

void CatalogReader::keepRepeated() {
    differs_ = true;
    for (std::size_t index = 0; index < repeated_; ++index) take(remade(likely_->files[index], pool_));
    repeated_ = 0;
}

bool CatalogReader::feed(std::string_view bytes) { return records_->feed(bytes); }

std::optional<VelkCatalog> CatalogReader::finish(const std::vector<std::string>& preferredLanguages) {
    return build(records_->finish(), preferredLanguages);
}

std::shared_ptr<const VelkCatalog> CatalogReader::finishShared(const std::vector<std::string>& preferredLanguages) {
    const RecordWalk walk = records_->finish();
    if (walk == RecordWalk::walked && likely_ && !differs_ && repeated_ == likely_->files.size()) {
        auto folders = foldersFor(likely_->files, looseFolderTitle(preferredLanguages));
        if (folders == likely_->folders) return likely_;
        // The same files under another title of "Loose" (another language): the files are
        // shared with the likely catalog's, texts and all.
        return std::make_shared<const VelkCatalog>(VelkCatalog{std::move(folders), likely_->files});
    }
    auto read = build(walk, preferredLanguages);
    return read ? std::make_shared<const VelkCatalog>(std::move(*read)) : nullptr;
}

std::optional<VelkCatalog> CatalogReader::build(RecordWalk walk, const std::vector<std::string>& preferredLanguages) {
    if (walk == RecordWalk::unreadable) return std::nullopt;
    VelkCatalog catalog;
    if (walk == RecordWalk::walked) {
        if (likely_ && !differs_) keepRepeated();
        catalog.files.reserve(fileCount_);
        for (auto& piece : files_) {
            std::move(piece.begin(), piece.end(), std::back_inserter(catalog.files));
            std::vector<VelkFile>().swap(piece);  // its memory goes now, not with the last piece
        }
    }
    files_.clear();
    fileCount_ = 0;
    pool_ = {};
    catalog.folders = foldersFor(catalog.files, looseFolderTitle(preferredLanguages));
    return catalog;
}

std::optional<VelkCatalog> readCatalog(std::string_view body, const std::vector<std::string>& preferredLanguages) {
    // In pieces, as an answer arrives, so that the reader holds little more than one of them.
    constexpr std::size_t piece = 64 * 1024;
    CatalogReader reader;
    for (std::size_t offset = 0; offset < body.size(); offset += piece) {
        if (!reader.feed(body.substr(offset, piece))) return std::nullopt;
    }
    return reader.finish(preferredLanguages);
}

}  // namespace velk::files
