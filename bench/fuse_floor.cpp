// The floor under any FUSE listing: a file system that answers from a fixed table in memory,
// with the mount's own kernel cache settings. One folder "/Many" of COUNT empty files; no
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

void* onInit(fuse_conn_info*, fuse_config* config) {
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

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags flags) {
    const bool plus = (flags & FUSE_READDIR_PLUS) != 0;
    struct stat attributes {};
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    if (std::string_view(path) == "/") {
        fillFolder(attributes);
        fill(buffer, "Many", plus ? &attributes : nullptr, 0, plus ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{});
        return 0;
    }
    fillFile(attributes);
    char name[32];
    for (long i = 1; i <= fileCount; ++i) {
        std::snprintf(name, sizeof name, "file-%05ld.txt", i);
        if (fill(buffer, name, plus ? &attributes : nullptr, 0, plus ? FUSE_FILL_DIR_PLUS : fuse_fill_dir_flags{}))
            break;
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
