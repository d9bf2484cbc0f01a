#define FUSE_USE_VERSION 312
#include "files/fuse/fuse_mount.h"

#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/fuse.h>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/thread_pool.h"

namespace velk::files::fuse {

// An open folder: its listing as it stood when the kernel began reading it (shared with the
// tree, never copied), so that each later read of the same listing goes on where the last one
// stopped, and one look at the local metadata for all of them.
struct OpenFolder {
    std::mutex lock;
    std::shared_ptr<const FolderListing> listing;
    std::shared_ptr<const LocalMetadata::Entries> local;
};

// What the callbacks reach through the FUSE context: the caller's parts, and the handles
// the kernel holds open. libfuse frees a handle only when its release arrives, and a
// release still on its way when the connection ends never does: the open folders are
// owned here, so that they end with the mount whether or not their release came.
struct MountState {
    explicit MountState(MountContext context) : parts(context) {}

    OpenFolder& openFolder() {
        auto folder = std::make_unique<OpenFolder>();
        OpenFolder& opened = *folder;
        std::lock_guard guard(handlesLock);
        openFolders.emplace(&opened, std::move(folder));
        return opened;
    }
    void closeFolder(OpenFolder& folder) {
        std::lock_guard guard(handlesLock);
        openFolders.erase(&folder);
    }

    void opened() {
        std::lock_guard guard(handlesLock);
        ++openHandles;
    }
    void released() {
        {
            std::lock_guard guard(handlesLock);
            --openHandles;
        }
        handlesClosed.notify_all();
    }
    // Waits until the kernel handed every handle back, or `limit` passed.
    void awaitReleases(std::chrono::milliseconds limit) {
        std::unique_lock guard(handlesLock);
        handlesClosed.wait_for(guard, limit, [&] { return openHandles == 0; });
    }

    // Whether the kernel may keep what it cached of the file at `path`: the content version
    // last opened there is this one. Records this version as the one opened there.
    bool sameContentAsBefore(const std::string& path, const std::string& identifier, const std::string& version) {
        std::lock_guard guard(openedLock);
        auto& opened = openedContents[path];
        const bool same = opened.first == identifier && opened.second == version;
        opened = {identifier, version};
        return same;
    }
    // The kernel forgets the data of a stale path; the next open there must not rely on it.
    void forgetOpened(const std::string& path) {
        std::lock_guard guard(openedLock);
        openedContents.erase(path);
    }

    MountContext parts;
    std::mutex openedLock;
    // By path: the identifier and content version last opened there.
    std::unordered_map<std::string, std::pair<std::string, std::string>> openedContents;
    std::mutex handlesLock;
    std::condition_variable handlesClosed;
    int openHandles = 0;
    std::unordered_map<const OpenFolder*, std::unique_ptr<OpenFolder>> openFolders;
};

namespace {

// Short enough that a change the mount has not yet told the kernel about shows within a
// second. Longer would save no request in a listing: each one hands the kernel every
// entry's attributes afresh.
constexpr double kernelCacheSeconds = 1.0;
constexpr std::chrono::milliseconds staleDrainInterval{1'000};
// How long stop() lets the kernel hand back handles closed just before it.
constexpr std::chrono::milliseconds releaseGrace{1'000};
// Threads answering requests that may wait on the service: opens, which may download the
// whole file first, and everything else (look-ups and listings may fetch the catalog). Each
// kind has threads of its own, so that any number of first opens of large files holds up no
// listing; together as many as the library's own loop would start at most.
constexpr std::size_t openWorkers = 6;
constexpr std::size_t requestWorkers = 4;

MountState& state() { return *static_cast<MountState*>(fuse_get_context()->private_data); }
MountContext& context() { return state().parts; }

int errorNumber(Failure failure) {
    switch (failure) {
    case Failure::notFound: return ENOENT;
    case Failure::notFolder: return ENOTDIR;
    case Failure::unavailable: return EIO;
    }
    return EIO;
}

int errorNumber(const ProviderError& error) {
    if (error.domain == fileProviderErrorDomain && error.code == provider_errors::noSuchItemCode) return ENOENT;
    if (error.domain == cocoaErrorDomain && error.code == provider_errors::featureUnsupportedCode) return ENOTSUP;
    return EIO;
}

// In whole microseconds: the service's times are milliseconds, and clients that hand a
// time back (utimes, GLib) keep microseconds, so a time read and handed back compares equal.
timespec toTimespec(Date date) {
    // Far beyond any real date; also keeps a hostile value from overflowing the conversion.
    constexpr double limit = 1e12;
    const double seconds = std::isfinite(date.secondsSince1970) ? std::clamp(date.secondsSince1970, -limit, limit) : 0;
    const auto microseconds = std::llround(seconds * 1e6);
    auto whole = microseconds / 1'000'000;
    auto rest = microseconds % 1'000'000;
    if (rest < 0) {
        rest += 1'000'000;
        --whole;
    }
    return timespec{static_cast<time_t>(whole), static_cast<long>(rest * 1'000)};
}

// The modification time the mount shows: a file's latest version, a folder's newest file,
// the root's newest folder; 1970 when there is none.
Date shownModification(const Item& item) {
    if (const auto* folder = std::get_if<VelkFolder>(&item)) return folder->newestFile.value_or(Date{});
    return contentModificationDate(item).value_or(Date{});
}

// Whether a time handed in stands for the time shown: equal to the microsecond, which is
// all that a client that read the time as a double or as microseconds can give back.
bool sameTime(const timespec& given, const timespec& shown) {
    if (given.tv_nsec == UTIME_NOW || given.tv_nsec == UTIME_OMIT) return false;
    if (given.tv_sec < shown.tv_sec - 1 || given.tv_sec > shown.tv_sec + 1) return false;
    const std::int64_t difference = (static_cast<std::int64_t>(given.tv_sec) - shown.tv_sec) * 1'000'000'000 +
                                    (static_cast<std::int64_t>(given.tv_nsec) - shown.tv_nsec);
    return difference > -1'000 && difference < 1'000;
}

// The item's identifier as the provider knows it; the mount's root is the root container.
std::string identifierOf(const Item& item) { return itemIdentifier(item); }

// Everything belongs to the user who mounted. Asked once: a listing fills thousands of
// entries, and each question is a system call.
uid_t owner() {
    static const uid_t user = getuid();
    return user;
}
gid_t ownerGroup() {
    static const gid_t group = getgid();
    return group;
}

// `local` is a snapshot of the local metadata taken for a whole listing; without one the
// store is looked up for this item alone.
void fillStat(MountContext& mount, const Item& item, struct stat& out, const LocalMetadata::Entries* local = nullptr) {
    std::memset(&out, 0, sizeof out);
    out.st_uid = owner();
    out.st_gid = ownerGroup();
    const std::string identifier = identifierOf(item);
    if (isFolder(item)) {
        out.st_mode = S_IFDIR | 0555;
        out.st_nlink = 2;
    } else {
        out.st_mode = S_IFREG | 0444;
        out.st_nlink = 1;
        // Once the content is here its real size counts, whatever the catalog said.
        auto size = mount.store.size(identifier, itemVersion(item).contentVersion);
        if (!size) size = static_cast<std::uint64_t>(std::max<std::int64_t>(documentSize(item).value_or(0), 0));
        out.st_size = static_cast<off_t>(*size);
        out.st_blocks = (out.st_size + 511) / 512;
    }
    const Date modified = shownModification(item);
    out.st_mtim = toTimespec(modified);
    out.st_ctim = toTimespec(creationDate(item).value_or(modified));
    std::optional<Date> used;
    if (local) {
        if (auto found = local->find(identifier); found != local->end()) used = found->second.lastUsedDate;
    } else {
        used = mount.core.localMetadata().lastUsedDate(identifier);
    }
    out.st_atim = toTimespec(used.value_or(modified));
}

std::variant<Node, int> resolve(const char* path) {
    auto resolved = context().tree.resolve(path);
    if (auto* failure = std::get_if<Failure>(&resolved)) return errorNumber(*failure);
    return std::get<Node>(resolved);
}

void* onInit(fuse_conn_info* connection, fuse_config* config) {
    // Reads are answered from the cache file's descriptor, which the library can splice
    // to the kernel without copying.
    connection->want |= connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    // Nothing is written to this file system, so requests never come through a pipe.
    connection->want &= ~FUSE_CAP_SPLICE_READ;
    config->entry_timeout = kernelCacheSeconds;
    config->attr_timeout = kernelCacheSeconds;
    // Every read of a listing carries each entry's node and attributes, not just the first:
    // `ls -l` then needs no look-up per name, and a listing refreshes what the kernel holds
    // of every entry in it.
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    config->negative_timeout = 0;
    config->use_ino = 0;
    config->kernel_cache = 0;
    return fuse_get_context()->private_data;
}

int onGetattr(const char* path, struct stat* out, fuse_file_info*) {
    auto node = resolve(path);
    if (auto* error = std::get_if<int>(&node)) return -*error;
    fillStat(context(), std::get<Node>(node).item, *out);
    return 0;
}

// As the modes shown say: files 0444, folders 0555, and nothing written.
int onAccess(const char* path, int mask) {
    auto node = resolve(path);
    if (auto* error = std::get_if<int>(&node)) return -*error;
    if (mask & W_OK) return -EROFS;
    if ((mask & X_OK) && !isFolder(std::get<Node>(node).item)) return -EACCES;
    return 0;
}

OpenFolder& openFolder(fuse_file_info* file) { return *reinterpret_cast<OpenFolder*>(file->fh); }

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* file,
              fuse_readdir_flags flags) {
    MountContext& mount = context();
    OpenFolder& folder = openFolder(file);
    std::lock_guard guard(folder.lock);
    if (offset == 0 || !folder.listing) {
        auto listed = mount.tree.list(path);
        if (auto* failure = std::get_if<Failure>(&listed)) return -errorNumber(*failure);
        folder.listing = std::move(std::get<std::shared_ptr<const FolderListing>>(listed));
        folder.local = mount.core.localMetadata().snapshot();
    }
    const FolderListing& listing = *folder.listing;
    // Every entry carries its place as its offset: "." is 1, ".." 2, the entries follow. With
    // offsets the library hands the kernel each entry with its attributes and node, so the
    // kernel needs no look-up per name afterwards; it then asks for the listing page by page.
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    const auto fillFlags = plus ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{};
    struct stat attributes {};
    std::string name;
    for (auto position = static_cast<std::size_t>(std::max<off_t>(offset, 0));; ++position) {
        const auto next = static_cast<off_t>(position + 1);
        int full = 0;
        if (position < 2) {
            full = fill(buffer, position == 0 ? "." : "..", nullptr, next, fuse_fill_dir_flags{});
        } else if (position - 2 < listing.size()) {
            if (plus) fillStat(mount, listing.item(position - 2), attributes, folder.local.get());
            name.assign(listing.name(position - 2));
            full = fill(buffer, name.c_str(), plus ? &attributes : nullptr, next, fillFlags);
        } else {
            break;
        }
        if (full) break;
    }
    return 0;
}

int onOpen(const char* path, fuse_file_info* file) {
    if ((file->flags & O_ACCMODE) != O_RDONLY || (file->flags & O_TRUNC)) return -EROFS;
    auto node = resolve(path);
    if (auto* error = std::get_if<int>(&node)) return -*error;
    const Item& item = std::get<Node>(node).item;
    if (isFolder(item)) return -EISDIR;

    // By the item as listed: an open never waits for a fresh catalog.
    auto opened = context().store.open(std::get<VelkFile>(item));
    if (const auto* failure = std::get_if<ContentFailure>(&opened))
        return *failure == ContentFailure::noSpace ? -ENOSPC : -EIO;
    const int descriptor = std::get<int>(opened);
    file->fh = static_cast<std::uint64_t>(descriptor);
    state().opened();

    // The kernel sized the file by the catalog; when the content differs, reads must not
    // stop at that size.
    struct stat real {};
    if (fstat(descriptor, &real) == 0 && documentSize(item) != std::optional<std::int64_t>(real.st_size))
        file->direct_io = 1;
    // One content version never changes, so what the kernel cached of it at this path
    // stays good; another version (or another item under the name) is read anew.
    else if (state().sameContentAsBefore(path, identifierOf(item), itemVersion(item).contentVersion))
        file->keep_cache = 1;
    return 0;
}

int onRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    const ssize_t got = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

// The same read, handed to the library as the descriptor and position.
int onReadBuf(const char*, fuse_bufvec** out, size_t size, off_t offset, fuse_file_info* file) {
    auto* buffers = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
    if (!buffers) return -ENOMEM;
    // Spelled out rather than FUSE_BUFVEC_INIT, whose compound literal is not C++.
    *buffers = fuse_bufvec{};
    buffers->count = 1;
    buffers->buf[0].size = size;
    buffers->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buffers->buf[0].fd = static_cast<int>(file->fh);
    buffers->buf[0].pos = offset;
    *out = buffers;
    return 0;
}

int onRelease(const char*, fuse_file_info* file) {
    context().store.close(static_cast<int>(file->fh));
    state().released();
    return 0;
}

int onOpendir(const char*, fuse_file_info* file) {
    file->fh = reinterpret_cast<std::uint64_t>(&state().openFolder());
    state().opened();
    return 0;
}

int onReleasedir(const char*, fuse_file_info* file) {
    state().closeFolder(openFolder(file));
    state().released();
    return 0;
}

// The extended attributes the mount serves are the tags and the keep mark, both in the user
// namespace. Another user attribute is simply absent; other namespaces (a security label, an
// ACL) are not supported at all, which tells `ls` and its kind to stop asking for the whole
// device instead of asking for every file.
enum class Attribute { tags, keep, otherUser, unsupported };

Attribute attributeOf(std::string_view name) {
    if (name == tagsAttribute) return Attribute::tags;
    if (name == keepAttribute) return Attribute::keep;
    if (name.starts_with("user.")) return Attribute::otherUser;
    return Attribute::unsupported;
}

// Copies `bytes` out as the kernel asks: the size alone for a buffer of 0, else the bytes.
int answerAttribute(std::string_view bytes, char* value, size_t size) {
    if (size == 0) return static_cast<int>(bytes.size());
    if (size < bytes.size()) return -ERANGE;
    std::memcpy(value, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

int onGetxattr(const char* path, const char* name, char* value, size_t size) {
    const Attribute attribute = attributeOf(name);
    if (attribute == Attribute::unsupported) return -ENOTSUP;
    if (attribute == Attribute::otherUser) return -ENODATA;
    auto node = resolve(path);
    if (auto* error = std::get_if<int>(&node)) return -*error;
    const std::string identifier = identifierOf(std::get<Node>(node).item);
    if (attribute == Attribute::keep)
        return context().store.isKept(identifier) ? answerAttribute("1", value, size) : -ENODATA;
    auto tags = context().core.localMetadata().tagData(identifier);
    if (!tags) return -ENODATA;
    return answerAttribute(std::string_view(reinterpret_cast<const char*>(tags->data()), tags->size()), value, size);
}

int onListxattr(const char* path, char* list, size_t size) {
    auto node = resolve(path);
    if (auto* error = std::get_if<int>(&node)) return -*error;
    const std::string identifier = identifierOf(std::get<Node>(node).item);
    std::string names;
    if (context().core.localMetadata().tagData(identifier)) names.append(tagsAttribute).push_back('\0');
    if (context().store.isKept(identifier)) names.append(keepAttribute).push_back('\0');
    return answerAttribute(names, list, size);
}

int storeTags(const char* path, std::optional<Bytes> tags, int flags) {
    auto node = resolve(path);
    if (auto* error = std::get_if<int>(&node)) return -*error;
    MountContext& mount = context();
    const std::string identifier = identifierOf(std::get<Node>(node).item);
    const bool present = mount.core.localMetadata().tagData(identifier).has_value();
    if ((flags & XATTR_CREATE) && present) return -EEXIST;
    if (((flags & XATTR_REPLACE) || !tags) && !present) return -ENODATA;
    auto error = mount.core.saveLocalMetadata(HandedInItem{identifier, std::nullopt, std::move(tags)},
                                              item_fields::tagData);
    return error ? -errorNumber(*error) : 0;
}

// Keep on this device: "1" keeps the file, or every file of the folder, fetched and never
// evicted; removing the attribute lets it go.
int storeKeep(const char* path, bool keep, int flags) {
    auto node = resolve(path);
    if (auto* error = std::get_if<int>(&node)) return -*error;
    MountContext& mount = context();
    const Item& item = std::get<Node>(node).item;
    if (std::get<Node>(node).path == "/") return -ENOTSUP;
    const std::string identifier = identifierOf(item);
    const bool present = mount.store.isKept(identifier);
    if ((flags & XATTR_CREATE) && present) return -EEXIST;
    if (((flags & XATTR_REPLACE) || !keep) && !present) return -ENODATA;
    if (!keep) return mount.store.letGo(identifier) ? 0 : -EIO;
    if (!mount.store.keep(identifier)) return -EIO;
    if (auto catalog = mount.tree.shown()) mount.store.fetchKept(std::move(catalog));
    return 0;
}

int onSetxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    switch (attributeOf(name)) {
    case Attribute::tags: {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value);
        return storeTags(path, Bytes(bytes, bytes + size), flags);
    }
    case Attribute::keep:
        if (std::string_view(value, size) != "1") return -EINVAL;
        return storeKeep(path, true, flags);
    case Attribute::otherUser:
    case Attribute::unsupported: return -ENOTSUP;
    }
    return -ENOTSUP;
}

int onRemovexattr(const char* path, const char* name) {
    switch (attributeOf(name)) {
    case Attribute::tags: return storeTags(path, std::nullopt, 0);
    case Attribute::keep: return storeKeep(path, false, 0);
    case Attribute::otherUser: return -ENODATA;
    case Attribute::unsupported: return -ENOTSUP;
    }
    return -ENOTSUP;
}

int onUtimens(const char* path, const timespec times[2], fuse_file_info*) {
    auto node = resolve(path);
    if (auto* error = std::get_if<int>(&node)) return -*error;
    // Only the access time has a place to go: the last-used date. The modification time
    // belongs to the service; a client that sets only the access time often hands the
    // modification time back as it read it (Python's os.utime, GLib), which changes nothing.
    const Item& item = std::get<Node>(node).item;
    if (times[1].tv_nsec != UTIME_OMIT && !sameTime(times[1], toTimespec(shownModification(item)))) return -EROFS;
    if (times[0].tv_nsec == UTIME_OMIT) return 0;
    MountContext& mount = context();
    Date used;
    if (times[0].tv_nsec == UTIME_NOW) {
        used.secondsSince1970 =
            std::chrono::duration<double>(mount.clock.now().time_since_epoch()).count();
    } else {
        used.secondsSince1970 = static_cast<double>(times[0].tv_sec) + static_cast<double>(times[0].tv_nsec) / 1e9;
    }
    auto error = mount.core.saveLocalMetadata(HandedInItem{identifierOf(item), used, std::nullopt},
                                              item_fields::lastUsedDate);
    return error ? -errorNumber(*error) : 0;
}

// Every change to names, contents or modes is refused: the tree mirrors the service.
int refuseMknod(const char*, mode_t, dev_t) { return -EROFS; }
int refuseMkdir(const char*, mode_t) { return -EROFS; }
int refusePath(const char*) { return -EROFS; }
int refuseTwoPaths(const char*, const char*) { return -EROFS; }
int refuseRename(const char*, const char*, unsigned int) { return -EROFS; }
int refuseChmod(const char*, mode_t, fuse_file_info*) { return -EROFS; }
int refuseChown(const char*, uid_t, gid_t, fuse_file_info*) { return -EROFS; }
int refuseTruncate(const char*, off_t, fuse_file_info*) { return -EROFS; }
int refuseWrite(const char*, const char*, size_t, off_t, fuse_file_info*) { return -EROFS; }
int refuseCreate(const char*, mode_t, fuse_file_info*) { return -EROFS; }
int refuseFallocate(const char*, int, off_t, off_t, fuse_file_info*) { return -EROFS; }

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = onInit;
    ops.getattr = onGetattr;
    ops.access = onAccess;
    ops.opendir = onOpendir;
    ops.readdir = onReaddir;
    ops.releasedir = onReleasedir;
    ops.open = onOpen;
    ops.read = onRead;
    ops.read_buf = onReadBuf;
    ops.release = onRelease;
    ops.getxattr = onGetxattr;
    ops.listxattr = onListxattr;
    ops.setxattr = onSetxattr;
    ops.removexattr = onRemovexattr;
    ops.utimens = onUtimens;
    ops.mknod = refuseMknod;
    ops.mkdir = refuseMkdir;
    ops.unlink = refusePath;
    ops.rmdir = refusePath;
    ops.symlink = refuseTwoPaths;
    ops.link = refuseTwoPaths;
    ops.rename = refuseRename;
    ops.chmod = refuseChmod;
    ops.chown = refuseChown;
    ops.truncate = refuseTruncate;
    ops.write = refuseWrite;
    ops.create = refuseCreate;
    ops.fallocate = refuseFallocate;
    return ops;
}

// Whether a request is answered on the thread that read it: an extended-attribute query for
// a name the mount does not serve, which needs neither the tree nor the service (`ls -l`
// asks for two, once per device now that they are not supported; other clients ask for
// other user attributes per file): answering them where they were read spares a hand-over to
// another thread each, which costs more than the answer. Also a request whose data waits in
// a pipe (a write, refused at once): only the reading thread can take it from there.
bool answeredWhereRead(const fuse_buf& request) {
    if (request.flags & FUSE_BUF_IS_FD) return true;
    constexpr std::size_t nameAt = sizeof(fuse_in_header) + sizeof(fuse_getxattr_in);
    if (!request.mem || request.size <= nameAt) return false;
    const auto* bytes = static_cast<const char*>(request.mem);
    fuse_in_header header{};
    std::memcpy(&header, bytes, sizeof header);
    if (header.opcode != FUSE_GETXATTR) return false;
    const char* name = bytes + nameAt;
    const auto* end = static_cast<const char*>(std::memchr(name, '\0', request.size - nameAt));
    if (!end) return false;
    const Attribute attribute = attributeOf(std::string_view(name, static_cast<std::size_t>(end - name)));
    return attribute == Attribute::otherUser || attribute == Attribute::unsupported;
}

bool isOpen(const fuse_buf& request) {
    if (!request.mem || request.size < sizeof(fuse_in_header)) return false;
    fuse_in_header header{};
    std::memcpy(&header, request.mem, sizeof header);
    return header.opcode == FUSE_OPEN;
}

// Reads requests on the calling thread until the session ends, answering the quick ones
// there and handing the others to workers, so that a download holds up nothing else.
// Returns false when reading failed.
bool serveRequests(fuse_session* session) {
    std::optional<ThreadPool> opens, workers;
    {
        // Signals stay with the reading thread, whose read they interrupt.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        opens.emplace(openWorkers);
        workers.emplace(requestWorkers);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    fuse_buf buffer{};
    bool failed = false;
    while (!fuse_session_exited(session)) {
        const int got = fuse_session_receive_buf(session, &buffer);
        if (got == -EINTR || got == -EAGAIN) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;  // 0: unmounted
        if (answeredWhereRead(buffer)) {
            fuse_session_process_buf(session, &buffer);
            continue;
        }
        const auto* bytes = static_cast<const char*>(buffer.mem);
        auto copy = std::make_shared<std::vector<char>>(bytes, bytes + got);
        (isOpen(buffer) ? opens : workers)->post([session, copy] {
            fuse_buf request{};
            request.size = copy->size();
            request.mem = copy->data();
            fuse_session_process_buf(session, &request);
        });
    }
    // Requests already taken are answered (or find the connection gone) before this returns.
    workers.reset();
    opens.reset();
    std::free(buffer.mem);
    return !failed;
}

}  // namespace

std::variant<std::unique_ptr<FuseMount>, std::string> FuseMount::mount(MountContext context,
                                                                       const std::filesystem::path& directory,
                                                                       MountOptions options) {
    auto owned = std::make_unique<MountState>(context);
    char program[] = "VelkMacFiles";
    char option[] = "-o";
    char names[] = "fsname=velk,subtype=velk";
    char* arguments[] = {program, option, names, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, arguments);
    const fuse_operations ops = operations();
    struct ::fuse* handle = fuse_new(&args, &ops, sizeof ops, owned.get());
    fuse_opt_free_args(&args);
    if (!handle) return std::string("the FUSE library could not be set up");
    if (fuse_mount(handle, directory.c_str()) != 0) {
        fuse_destroy(handle);
        struct stat device {};
        if (stat("/dev/fuse", &device) != 0)
            return "cannot mount on " + directory.string() + ": there is no /dev/fuse (is the fuse module loaded?)";
        return "cannot mount on " + directory.string() + ": the system refused (see the line above)";
    }
    return std::unique_ptr<FuseMount>(new FuseMount(std::move(owned), handle, directory, options));
}

FuseMount::FuseMount(std::unique_ptr<MountState> state, struct ::fuse* handle, std::filesystem::path directory,
                     MountOptions options)
    : state_(std::move(state)),
      fuse_(handle),
      directory_(std::move(directory)),
      options_(options),
      maintenance_([this] { maintain(); }) {}

FuseMount::~FuseMount() {
    {
        std::lock_guard guard(maintenanceLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (maintenance_.joinable()) maintenance_.join();
    unmountOnce();
    fuse_destroy(fuse_);
}

int FuseMount::run() {
    fuse_session* session = fuse_get_session(fuse_);
    const bool signals = options_.signals == Signals::handled;
    if (signals && fuse_set_signal_handlers(session) != 0) return 1;
    {
        std::lock_guard guard(maintenanceLock_);
        serving_ = true;
    }
    wake_.notify_all();
    const bool served = serveRequests(session);
    if (signals) fuse_remove_signal_handlers(session);
    {
        std::lock_guard guard(maintenanceLock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (maintenance_.joinable()) maintenance_.join();
    unmountOnce();
    // A signal and stop() are the clean ways out; both end the session.
    return served ? 0 : 1;
}

void FuseMount::stop() {
    state_->awaitReleases(releaseGrace);
    fuse_session_exit(fuse_get_session(fuse_));
    // The request thread sees the end between two requests, and a statfs always reaches it.
    // Once that is answered, run() joins the workers and only then closes the device:
    // unmounting from here would close it under a worker still writing its answer.
    struct statvfs ignored {};
    ::statvfs(directory_.c_str(), &ignored);
}

void FuseMount::unmountOnce() {
    std::lock_guard guard(unmountLock_);
    if (unmounted_) return;
    unmounted_ = true;
    fuse_unmount(fuse_);
}

void FuseMount::checkChanges() {
    state_->parts.tree.refreshAll();
    forgetStale();
}

void FuseMount::forgetStale() {
    std::lock_guard guard(unmountLock_);
    if (unmounted_) {
        for (const std::string& path : state_->parts.tree.takeStalePaths()) state_->forgetOpened(path);
        return;
    }
    // Not from inside a file-system callback: the kernel may wait on that very request.
    for (const std::string& path : state_->parts.tree.takeStalePaths()) {
        state_->forgetOpened(path);
        fuse_invalidate_path(fuse_, path.c_str());
    }
}

void FuseMount::maintain() {
    // Signals that end the mount must reach the thread that runs the loop.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock guard(maintenanceLock_);
    // Once the mount serves, the root is listed, so that the first look finds it ready and
    // a service that cannot be asked is reported when the mount starts, not at the first `ls`.
    wake_.wait(guard, [&] { return serving_ || stopping_; });
    if (!stopping_) {
        guard.unlock();
        (void)state_->parts.tree.list("/");
        guard.lock();
    }
    auto nextCheck = std::chrono::steady_clock::now() + options_.changeCheckInterval;
    while (!stopping_) {
        wake_.wait_for(guard, staleDrainInterval, [&] { return stopping_; });
        if (stopping_) break;
        guard.unlock();
        if (std::chrono::steady_clock::now() >= nextCheck) {
            state_->parts.tree.refreshAll();
            nextCheck = std::chrono::steady_clock::now() + options_.changeCheckInterval;
        }
        forgetStale();
        guard.lock();
    }
}

}  // namespace velk::files::fuse
