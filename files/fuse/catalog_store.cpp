/*
 * Writes a catalog out as JSON in pieces, reads such a file back, and holds the catalog in use in
 * memory. A first look takes it from the kept file unless a fetch came before; a refresh puts the
 * service's answer in its place, and keeping carries it back to disk. A digest joins the two ends:
 * it is taken over the raw bytes read and over the text about to be written, so equal values spare
 * a write. One mutex covers the members and is released around requests, parsing and writing; a
 * second one admits one writer at a time.
 */
#include "files/fuse/catalog_store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "files/host/json_writing.h"

namespace velk::files::fuse {

namespace {

using json_writing::appendInteger;
using json_writing::appendText;

// FNV-1a over the document's bytes, piece by piece.
class Digest {
public:
    // The running value carries over from call to call, so the result depends on the bytes alone
    // and not on where they are cut. Blocks read from disk and pieces made by the writer can
    // therefore be compared.
    void add(std::string_view bytes) {
        for (const char byte : bytes) {
            value_ ^= static_cast<unsigned char>(byte);
            value_ *= 0x100000001b3ULL;
        }
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// The service's time is whole milliseconds, read back as that many thousandths of a second:
// written as the integer whenever that gives back the same time, else as the nearest number.
void appendMilliseconds(std::string& out, double seconds) {
    const double milliseconds = seconds * 1000;
    // Below 9e15, which is just under 2^53, a double holds every whole number exactly and llround
    // cannot overflow. 1.5 seconds gives 1500, which divided by 1000 is 1.5 again, so the integer
    // is written.
    if (std::isfinite(milliseconds) && std::fabs(milliseconds) < 9e15) {
        const auto whole = std::llround(milliseconds);
        if (static_cast<double>(whole) / 1000 == seconds) return appendInteger(out, whole);
    }
    // Half a millisecond, 0.0005 seconds, lands here: llround makes it 1, and 0.001 is not the
    // time given, so 0.5 is written. A time that is not finite comes out as null.
    out += nlohmann::json(milliseconds).dump();
}

// The thread that the reader files into exactly this folder: the name as the last path
// component, with an ending the reader takes off again, so that neither leading spaces nor
// a name ending in ".md" are changed on the way back.
std::string threadFor(std::string_view folderIdentifier) {
    // The prefix is cut off by length without being compared, so the identifier has to be at least
    // that long; substr throws otherwise.
    return "/" + std::string(folderIdentifier.substr(folderPrefix.size())) + ".md";
}

}  // namespace

// The same catalog gives the same bytes each time, which the digest comparison in keepCurrent()
// relies on. A piece is valid only during the call that receives it, as the buffer is reused. An
// empty catalog still yields one piece, the empty list.
void writeKeptCatalog(const VelkCatalog& catalog, const std::function<void(std::string_view)>& write) {
    constexpr std::size_t piece = 1 << 20;
    std::string text = "{\"files\":[";
    // The size is checked after a whole entry, so a piece runs somewhat over 1 MiB; the margin
    // usually spares a reallocation.
    text.reserve(piece + 4096);
    bool first = true;
    for (const VelkFile& file : catalog.files) {
        if (!first) text += ',';
        first = false;
        text += "{\"file_id\":";
        appendText(text, file.fileID);
        text += ",\"name\":";
        appendText(text, file.filename);
        text += ",\"thread\":";
        appendText(text, threadFor(file.parentItemIdentifier));
        if (!file.ext.empty()) {
            text += ",\"ext\":";
            appendText(text, file.ext);
        }
        text += ",\"current\":";
        appendInteger(text, file.version);
        if (file.size || file.modified) {
            text += ",\"versions\":[{";
            if (file.size) {
                text += "\"size\":";
                appendInteger(text, *file.size);
            }
            if (file.modified) {
                text += file.size ? ",\"at\":" : "\"at\":";
                appendMilliseconds(text, file.modified->secondsSince1970);
            }
            text += "}]";
        }
        text += '}';
        if (text.size() >= piece) {
            write(text);
            text.clear();
        }
    }
    text += "]}\n";
    write(text);
}

std::string keptCatalogDocument(const VelkCatalog& catalog) {
    std::string document;
    writeKeptCatalog(catalog, [&](std::string_view piece) { document += piece; });
    return document;
}

CatalogStore::CatalogStore(ProviderAPI& api, const PreferredLanguages& languages, const Clock& clock,
                           std::optional<std::filesystem::path> kept)
    : api_(api), languages_(languages), clock_(clock), kept_(std::move(kept)) {}

std::shared_ptr<const VelkCatalog> CatalogStore::current() {
    {
        // This lock must end before readKept(), which takes the same mutex itself. Two first
        // callers may thus both read the file; the later one then finds current_ set and returns
        // that.
        std::lock_guard guard(lock_);
        if (current_ || keptRead_ || !kept_) return current_;
    }
    auto read = readKept();
    // The service most likely answers with what was kept: an answer that does is not held a
    // second time beside it.
    if (read) api_.expectCatalog(read);
    std::lock_guard guard(lock_);
    // Set after a failed read too, so a missing or unreadable file is not tried again at each
    // call.
    keptRead_ = true;
    // A fetch that landed meanwhile is newer than anything kept.
    if (!current_) current_ = std::move(read);
    return current_;
}

bool CatalogStore::fresh() const {
    std::lock_guard guard(lock_);
    if (!fetchedAt_) return false;
    const auto age = clock_.now() - *fetchedAt_;
    // A negative age means the clock was set back since the fetch; the catalog then counts as
    // stale instead of staying fresh until the clock catches up.
    return age < catalogFreshness && age >= std::chrono::system_clock::duration::zero();
}

std::shared_ptr<const VelkCatalog> CatalogStore::refresh() {
    // Asked before the lock is taken, so current() and fresh() keep answering while the request
    // runs.
    auto fetched = api_.catalog();
    if (!fetched) return nullptr;
    std::lock_guard guard(lock_);
    current_ = fetched;
    fetchedAt_ = clock_.now();
    keptRead_ = true;
    return fetched;
}

// Expects kept_ to be set and lock_ not to be held. When the file cannot be used, keptDigest_
// stays as it was, so with none recorded the next keepCurrent() writes the file anew.
std::shared_ptr<const VelkCatalog> CatalogStore::readKept() {
    const int descriptor = ::open(kept_->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat info {};
    std::shared_ptr<const VelkCatalog> catalog;
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= catalogByteLimit) {
        CatalogReader reader;
        Digest digest;
        std::string buffer(1 << 20, '\0');
        bool readable = true;
        std::uint64_t total = 0;
        for (;;) {
            const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) readable = false;
            if (got <= 0) break;
            total += static_cast<std::uint64_t>(got);
            const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
            digest.add(piece);
            // The bytes are counted again because the file may grow after fstat reported its size.
            if (total > catalogByteLimit || !reader.feed(piece)) {
                readable = false;
                break;
            }
        }
        if (readable) {
            if (auto read = reader.finish(languages_.languages())) {
                catalog = std::make_shared<const VelkCatalog>(std::move(*read));
                std::lock_guard guard(lock_);
                keptDigest_ = digest.value();
                keptCatalog_ = catalog;
            }
        }
    }
    ::close(descriptor);
    return catalog;
}

bool CatalogStore::keepCurrent() {
    if (!kept_) return true;
    std::lock_guard writing(writeLock_);
    std::shared_ptr<const VelkCatalog> catalog;
    std::optional<std::uint64_t> keptDigest;
    {
        std::lock_guard guard(lock_);
        catalog = current_;
        keptDigest = keptDigest_;
    }
    if (!catalog) return true;
    {
        // The very catalog that is kept (an answer that repeated it gives it back): nothing
        // to compare.
        std::lock_guard guard(lock_);
        // If the catalog last kept is gone, the weak pointer gives null, which cannot equal the
        // non-null catalog here.
        if (keptCatalog_.lock() == catalog) return true;
    }
    // The first pass only computes the digest and touches no disk; a second pass writes, and only
    // when the digests differ.
    Digest digest;
    writeKeptCatalog(*catalog, [&](std::string_view piece) { digest.add(piece); });
    if (keptDigest == digest.value()) {
        std::lock_guard guard(lock_);
        keptCatalog_ = catalog;
        return true;
    }

    // In the same folder, so that the rename stays within one file system. mkostemp puts the real
    // name into pattern, which the rename and the unlink then use.
    std::string pattern = (kept_->parent_path() / ".catalog-XXXXXX").string();
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0) return false;
    bool written = true;
    writeKeptCatalog(*catalog, [&](std::string_view piece) {
        // The writer cannot be stopped from here, so after a failure the remaining pieces are
        // passed over.
        while (written && !piece.empty()) {
            const ssize_t done = ::write(descriptor, piece.data(), piece.size());
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                written = false;
                break;
            }
            piece.remove_prefix(static_cast<std::size_t>(done));
        }
    });
    written = written && ::fsync(descriptor) == 0;
    // close() stands first so that it runs even when writing failed.
    written = ::close(descriptor) == 0 && written;
    if (!written || ::rename(pattern.c_str(), kept_->c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    std::lock_guard guard(lock_);
    keptDigest_ = digest.value();
    keptCatalog_ = catalog;
    return true;
}

}  // namespace velk::files::fuse
