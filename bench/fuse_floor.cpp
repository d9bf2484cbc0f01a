// The floor under any FUSE listing: a file system that answers from a fixed table in memory,
// with the mount's own kernel cache settings and listing (every read of it carries each
// entry's node and attributes, by offset). One folder "/Many" of COUNT empty files; no
// extended attributes. bench/mount_bench.sh lists it beside the real mount and a local copy.
//   velk_fuse_floor MOUNTPOINT COUNT     (runs in the foreground until unmounted)
#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

long fileCount = 0;

void fillFile(struct stat& out) {
    out = {};
    out.st_mode = S_IFREG | 0444;
    out.st_nlink = 1;
}

void fillFolder(struct stat& out) {
    out = {};
    out.st_mode = S_IFDIR | 0555;
    out.st_nlink = 2;
}

void* onInit(fuse_conn_info* connection, fuse_config* config) {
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
    return -ENOENT;
}

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info*,
              fuse_readdir_flags flags) {
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    const auto fillFlags = plus ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{};
    const long count = std::string_view(path) == "/" ? 1 : fileCount;
    struct stat attributes {};
    char name[32];
    // "." is at offset 1, ".." at 2, the entries follow.
    for (long position = offset; position < count + 2; ++position) {
        int full = 0;
        if (position < 2) {
            full = fill(buffer, position == 0 ? "." : "..", nullptr, position + 1, fuse_fill_dir_flags{});
        } else if (count == 1 && std::string_view(path) == "/") {
            fillFolder(attributes);
            full = fill(buffer, "Many", plus ? &attributes : nullptr, position + 1, fillFlags);
        } else {
            fillFile(attributes);
            std::snprintf(name, sizeof name, "file-%05ld.txt", position - 1);
            full = fill(buffer, name, plus ? &attributes : nullptr, position + 1, fillFlags);
        }
        if (full) break;
    }
    return 0;
}

int onGetxattr(const char*, const char*, char*, size_t) { return -ENODATA; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: velk_fuse_floor MOUNTPOINT COUNT\n", stderr);
        return 2;
    }
    fileCount = std::atol(argv[2]);
    fuse_operations ops{};
    ops.init = onInit;
    ops.getattr = onGetattr;
    ops.readdir = onReaddir;
    ops.getxattr = onGetxattr;
    char program[] = "velk_fuse_floor";
    char foreground[] = "-f";
    char* arguments[] = {program, foreground, argv[1], nullptr};
    return fuse_main(3, arguments, &ops, nullptr);
}
