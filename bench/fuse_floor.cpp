// The floor under any FUSE listing and read: a file system that answers from a fixed table in
// memory, with the mount's own kernel cache settings and listing (every read of it carries
// each entry's node and attributes, by offset), and that reads a file by handing the kernel
// the descriptor of a local file to splice from, as the mount reads its cache. One folder
// "/Many" of COUNT empty files, and with FILE also "/file", FILE's content; no extended
// attributes. bench/mount_bench.sh lists and reads it beside the real mount and a local copy.
//   velk_fuse_floor MOUNTPOINT COUNT [FILE]     (runs in the foreground until unmounted)
#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long fileCount = 0;
const char* backingFile = nullptr;
off_t backingSize = 0;

void fillFile(struct stat& out, off_t size = 0) {
    out = {};
    out.st_mode = S_IFREG | 0444;
    out.st_nlink = 1;
    out.st_size = size;
}

void fillFolder(struct stat& out) {
    out = {};
    out.st_mode = S_IFDIR | 0555;
    out.st_nlink = 2;
}

void* onInit(fuse_conn_info* connection, fuse_config* config) {
    connection->want |= connection->capable & (FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    connection->want &= ~FUSE_CAP_SPLICE_READ;
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    config->entry_timeout = 1.0;
    config->attr_timeout = 1.0;
    config->negative_timeout = 0;
    return nullptr;
}

int onGetattr(const char* path, struct stat* out, fuse_file_info*) {
    const std::string_view name(path);
    if (name == "/" || name == "/Many") {
        fillFolder(*out);
        return 0;
    }
    if (name.starts_with("/Many/file-")) {
        fillFile(*out);
        return 0;
    }
    if (backingFile && name == "/file") {
        fillFile(*out, backingSize);
        return 0;
    }
    return -ENOENT;
}

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
              fuse_readdir_flags flags) {
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    const auto fillFlags = plus ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{};
    const bool root = std::string_view(path) == "/";
    const long count = root ? (backingFile ? 2 : 1) : fileCount;
    struct stat attributes {};
    char name[32];
    // "." is at offset 1, ".." at 2, the entries follow.
    for (long position = offset; position < count + 2; ++position) {
        int full = 0;
        if (position < 2) {
            full = fill(buffer, position == 0 ? "." : "..", nullptr, position + 1, fuse_fill_dir_flags{});
        } else if (root && position == 2) {
            fillFolder(attributes);
            full = fill(buffer, "Many", plus ? &attributes : nullptr, position + 1, fillFlags);
        } else if (root) {
            fillFile(attributes, backingSize);
            full = fill(buffer, "file", plus ? &attributes : nullptr, position + 1, fillFlags);
        } else {
            fillFile(attributes);
            std::snprintf(name, sizeof name, "file-%07ld.txt", position - 1);
            full = fill(buffer, name, plus ? &attributes : nullptr, position + 1, fillFlags);
        }
        if (full) break;
    }
    return 0;
}

int onOpen(const char* path, fuse_file_info* file) {
    if (!backingFile || std::string_view(path) != "/file") return std::string_view(path).starts_with("/Many/") ? 0 : -ENOENT;
    const int descriptor = ::open(backingFile, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return -errno;
    file->fh = static_cast<std::uint64_t>(descriptor);
    return 0;
}

int onReadBuf(const char*, fuse_bufvec** out, size_t size, off_t offset, fuse_file_info* file) {
    auto* buffers = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
    if (!buffers) return -ENOMEM;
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
    if (file->fh) ::close(static_cast<int>(file->fh));
    return 0;
}

int onGetxattr(const char*, const char*, char*, size_t) { return -ENOTSUP; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: velk_fuse_floor MOUNTPOINT COUNT [FILE]\n", stderr);
        return 2;
    }
    fileCount = std::atol(argv[2]);
    if (argc == 4) {
        backingFile = argv[3];
        struct stat info {};
        if (::stat(backingFile, &info) != 0) {
            std::perror(backingFile);
            return 1;
        }
        backingSize = info.st_size;
    }
    fuse_operations ops{};
    ops.init = onInit;
    ops.getattr = onGetattr;
    ops.readdir = onReaddir;
    ops.open = onOpen;
    ops.read_buf = onReadBuf;
    ops.release = onRelease;
    ops.getxattr = onGetxattr;
    char program[] = "velk_fuse_floor";
    char foreground[] = "-f";
    char* arguments[] = {program, foreground, argv[1], nullptr};
    return fuse_main(3, arguments, &ops, nullptr);
}
