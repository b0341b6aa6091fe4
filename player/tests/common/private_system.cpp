// The private root of the player tests: a tmpfs with one bind mount per top-level entry of the
// real root, and /system/etc and /mnt/sdcard of its own; then chroot and back to the same folder.
#include "private_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The text comes from errno as it stands, so call this straight after the failing call.
std::string fail(const std::string& what) { return what + ": " + strerror(errno); }

} // namespace

// Each step returns at its first failure and undoes nothing, so mounts already made stay in the
// process's namespace.
std::string enter_private_system()
{
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        return fail("getcwd");
    }
    if (unshare(CLONE_NEWNS) != 0) {
        return fail("unshare(CLONE_NEWNS)");
    }
    // The new namespace copies the propagation type of each mount; without this, mounts made below
    // a shared one would also appear outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail("make / private");
    }
    const char* build = getenv("ZJX_BUILD_DIR");
    std::string root
        = std::string(build != nullptr && *build != '\0' ? build : "/tmp") + "/player-test-root";
    // A folder left by an earlier run will do, since the tmpfs covers whatever it holds.
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail("mkdir " + root);
    }
    if (mount("none", root.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return fail("tmpfs on " + root);
    }
    DIR* top = opendir("/");
    if (top == nullptr) {
        return fail("opendir /");
    }
    std::string error;
    while (dirent* e = readdir(top)) {
        std::string name = e->d_name;
        // These two must stay absent here: the mkdir loop further down creates them and treats an
        // existing folder as an error.
        if (name == "." || name == ".." || name == "system" || name == "mnt") {
            continue;
        }
        std::string from = "/" + name;
        std::string to = root + "/" + name;
        struct stat st { };
        if (lstat(from.c_str(), &st) != 0) {
            continue;
        }
        // Links are recreated with the same text, because a bind mount would follow them; /bin
        // pointing to usr/bin then resolves inside the new root.
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
            if (n < 0) {
                continue;
            }
            target[n] = '\0';
            if (symlink(target, to.c_str()) != 0) {
                error = fail("symlink " + to);
            }
        } else if (S_ISDIR(st.st_mode)) {
            // MS_REC also brings the mounts below the entry, such as /dev/pts under /dev.
            if (mkdir(to.c_str(), 0755) != 0
                || mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                error = fail("bind " + from);
            }
        } else if (S_ISREG(st.st_mode)) {
            // A file can only be bound over an existing file, so an empty one is made first.
            int fd = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) {
                close(fd);
            }
            if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                error = fail("bind " + from);
            }
        }
        if (!error.empty()) {
            break;
        }
    }
    closedir(top);
    if (!error.empty()) {
        return error;
    }
    // Parents come before their children, as mkdir makes one level only.
    for (const char* dir : {"/system", "/system/etc", "/mnt", "/mnt/sdcard"}) {
        if (mkdir((root + dir).c_str(), 0755) != 0) {
            return fail(std::string("mkdir ") + dir);
        }
    }
    if (chroot(root.c_str()) != 0) {
        return fail("chroot");
    }
    // chroot leaves the working directory outside the new root; "/" serves when the old folder is
    // absent inside, for example one under /mnt.
    if (chdir(cwd) != 0 && chdir("/") != 0) {
        return fail("chdir");
    }
    return "";
}

bool write_private_file(const std::string& path, const std::string& content)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    // fclose comes first so that the file is closed even after a short write, and its flush can
    // itself fail.
    return fclose(f) == 0 && ok;
}
