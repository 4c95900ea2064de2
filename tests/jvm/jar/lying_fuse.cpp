// SPDX-License-Identifier: Apache-2.0
// Hostile FUSE file system for the JVM loader tests: it claims to be a user's private 0700
// directory holding iopelm/NAME, serves FIRST_FILE on the first open of NAME and THEN_FILE (zero
// padded) on every later open, so a loader that checks one open and loads through another gets
// caught.
//
// usage: lying_fuse MOUNTPOINT UID NAME FIRST_FILE THEN_FILE   (run as root)
#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::uint64_t kServeFirst = 0;
constexpr std::uint64_t kServeThen = 1;

uid_t owner;
const char* name;
std::string file_path;
std::time_t start_time;
std::size_t file_size;
// Both buffers are file_size long; the later one is zero padded so the size reported by getattr
// never changes between opens.
std::vector<unsigned char> content[2];
unsigned long open_count;

bool slurp(const char* path, std::vector<unsigned char>& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "lying_fuse: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    bool ok = false;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "lying_fuse: %s: not a regular file\n", path);
    } else {
        out.assign(static_cast<std::size_t>(st.st_size), 0);
        // An empty vector may have no storage to hand fread, and needs no read.
        if (!out.empty() && std::fread(out.data(), 1, out.size(), f) != out.size()) {
            std::fprintf(stderr, "lying_fuse: %s: short read\n", path);
        } else {
            ok = true;
        }
    }
    std::fclose(f);
    return ok;
}

void fill_common(struct stat* st) {
    st->st_uid = owner;
    st->st_gid = static_cast<gid_t>(owner);
    st->st_atime = st->st_mtime = st->st_ctime = start_time;
}

int lf_getattr(const char* path, struct stat* st, fuse_file_info*) {
    *st = {};
    fill_common(st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0700;
        st->st_nlink = 3;
    } else if (std::strcmp(path, "/iopelm") == 0) {
        st->st_mode = S_IFDIR | 0700;
        st->st_nlink = 2;
    } else if (file_path == path) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(file_size);
        st->st_blksize = 4096;
        st->st_blocks = static_cast<blkcnt_t>((file_size + 511) / 512);
    } else {
        return -ENOENT;
    }
    return 0;
}

int lf_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*, fuse_readdir_flags) {
    const char* child = nullptr;
    if (std::strcmp(path, "/") == 0) {
        child = "iopelm";
    } else if (std::strcmp(path, "/iopelm") == 0) {
        child = name;
    } else {
        return -ENOENT;
    }
    const auto no_flags = static_cast<fuse_fill_dir_flags>(0);
    filler(buf, ".", nullptr, 0, no_flags);
    filler(buf, "..", nullptr, 0, no_flags);
    filler(buf, child, nullptr, 0, no_flags);
    return 0;
}

int lf_open(const char* path, fuse_file_info* fi) {
    if (file_path != path) return -ENOENT;
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) return -EROFS;
    const std::uint64_t which = open_count == 0 ? kServeFirst : kServeThen;
    open_count++;
    fi->fh = which;
    // Dropping the page cache on every open is the point: the dynamic loader's mmap must fault its
    // pages in from this handle, not reuse what an earlier checker's read left behind.
    fi->keep_cache = 0;
    fi->direct_io = 0;
    std::fprintf(stderr, "lying_fuse: open %lu of %s: %s\n", open_count, name, which == kServeFirst ? "first" : "then");
    std::fflush(stderr);
    return 0;
}

int lf_read(const char*, char* buf, std::size_t size, off_t off, fuse_file_info* fi) {
    if (fi->fh > kServeThen) return -EBADF;
    if (off < 0) return -EINVAL;
    const auto start = static_cast<std::size_t>(off);
    if (start >= file_size) return 0;
    const std::size_t n = std::min(file_size - start, size);
    std::memcpy(buf, content[fi->fh].data() + start, n);
    return static_cast<int>(n);
}

int lf_release(const char*, fuse_file_info*) { return 0; }

// Explicit EROFS everywhere a caller could try to change something, so failures read as
// "read-only" rather than the vaguer ENOSYS.
int lf_mknod(const char*, mode_t, dev_t) { return -EROFS; }
int lf_mkdir(const char*, mode_t) { return -EROFS; }
int lf_unlink(const char*) { return -EROFS; }
int lf_rmdir(const char*) { return -EROFS; }
int lf_symlink(const char*, const char*) { return -EROFS; }
int lf_rename(const char*, const char*, unsigned int) { return -EROFS; }
int lf_link(const char*, const char*) { return -EROFS; }
int lf_chmod(const char*, mode_t, fuse_file_info*) { return -EROFS; }
int lf_chown(const char*, uid_t, gid_t, fuse_file_info*) { return -EROFS; }
int lf_truncate(const char*, off_t, fuse_file_info*) { return -EROFS; }
int lf_write(const char*, const char*, std::size_t, off_t, fuse_file_info*) { return -EROFS; }
int lf_create(const char*, mode_t, fuse_file_info*) { return -EROFS; }
int lf_utimens(const char*, const timespec*, fuse_file_info*) { return -EROFS; }
int lf_setxattr(const char*, const char*, const char*, std::size_t, int) { return -EROFS; }
int lf_removexattr(const char*, const char*) { return -EROFS; }

void* lf_init(fuse_conn_info*, fuse_config* cfg) {
    // Zero timeouts make the kernel ask again on every lookup, so no stale answer from before a
    // test step can hide what we serve.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    cfg->direct_io = 0;
    cfg->use_ino = 0;
    return nullptr;
}

fuse_operations make_operations() {
    fuse_operations ops{};
    ops.init = lf_init;
    ops.getattr = lf_getattr;
    ops.readdir = lf_readdir;
    ops.open = lf_open;
    ops.read = lf_read;
    ops.release = lf_release;
    ops.mknod = lf_mknod;
    ops.mkdir = lf_mkdir;
    ops.unlink = lf_unlink;
    ops.rmdir = lf_rmdir;
    ops.symlink = lf_symlink;
    ops.rename = lf_rename;
    ops.link = lf_link;
    ops.chmod = lf_chmod;
    ops.chown = lf_chown;
    ops.truncate = lf_truncate;
    ops.write = lf_write;
    ops.create = lf_create;
    ops.utimens = lf_utimens;
    ops.setxattr = lf_setxattr;
    ops.removexattr = lf_removexattr;
    return ops;
}

bool parse_uid(const char* text, uid_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long u = std::strtoul(text, &end, 10);
    // The largest uid_t is (uid_t)-1, which chown and friends read as "no change", never an owner.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || u >= std::numeric_limits<uid_t>::max()) {
        return false;
    }
    out = static_cast<uid_t>(u);
    return true;
}

bool valid_name(const char* text) {
    return *text != '\0' && std::strchr(text, '/') == nullptr && std::strcmp(text, ".") != 0 &&
           std::strcmp(text, "..") != 0;
}

int run(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s MOUNTPOINT UID NAME FIRST_FILE THEN_FILE\n", argv[0]);
        return 2;
    }
    const char* mountpoint = argv[1];

    if (!parse_uid(argv[2], owner)) {
        std::fprintf(stderr, "lying_fuse: bad UID '%s'\n", argv[2]);
        return 2;
    }

    name = argv[3];
    if (valid_name(name)) file_path = std::string("/iopelm/") + name;
    if (file_path.empty() || file_path.size() >= PATH_MAX) {
        std::fprintf(stderr, "lying_fuse: bad NAME '%s'\n", name);
        return 2;
    }

    if (!slurp(argv[4], content[kServeFirst])) return 2;
    file_size = content[kServeFirst].size();
    std::vector<unsigned char> then;
    if (!slurp(argv[5], then)) return 2;
    if (then.size() > file_size) {
        std::fprintf(stderr, "lying_fuse: THEN_FILE %s (%zu bytes) is larger than FIRST_FILE %s (%zu bytes)\n", argv[5],
                     then.size(), argv[4], file_size);
        return 2;
    }
    then.resize(file_size, 0);
    content[kServeThen] = std::move(then);
    start_time = std::time(nullptr);

    // No default_permissions: the kernel then defers every access check to us, and we allow all,
    // whoever asks.
    char option_flag[] = "-o";
    char options[] = "allow_other,fsname=lying_fuse,subtype=lying";
    char* fuse_argv[] = {argv[0], option_flag, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);

    const fuse_operations ops = make_operations();
    fuse* f = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (f == nullptr) {
        fuse_opt_free_args(&args);
        return 1;
    }
    int rc = 1;
    if (fuse_mount(f, mountpoint) == 0) {
        if (fuse_set_signal_handlers(fuse_get_session(f)) == 0) {
            // A signal-triggered exit returns the signal number: that is our normal way to stop, not
            // a failure.
            rc = fuse_loop(f) < 0 ? 1 : 0;
            fuse_remove_signal_handlers(fuse_get_session(f));
        }
        fuse_unmount(f);
    }
    fuse_destroy(f);
    fuse_opt_free_args(&args);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "lying_fuse: out of memory\n");
        return 2;
    }
}
