// Builds the private root: a tmpfs holding one bind mount per top-level entry of the real
// root (symlinks copied), an overlay over /etc whose upper layer lives in the tmpfs, and an
// empty /sqlite_stmt_journals; then chroot into it and return to the same working folder.
#include "private_root.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string fail(const std::string& what) { return what + ": " + strerror(errno); }

} // namespace

std::string enter_private_root()
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd)))
        return fail("getcwd");
    if (unshare(CLONE_NEWNS) != 0)
        return fail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail("make / private");

    // One fixed, empty mount point serves every test process: each mounts its own tmpfs on
    // it inside its own namespace, and nothing is left behind.
    const char* build = getenv("ZJX_BUILD_DIR");
    std::string root = std::string(build && *build ? build : "/tmp") + "/camera3a-test-root";
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("mkdir " + root);
    if (mount("none", root.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return fail("tmpfs on " + root);

    DIR* top = opendir("/");
    if (!top)
        return fail("opendir /");
    std::string error;
    while (dirent* e = readdir(top)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == "etc")
            continue;
        std::string from = "/" + name, to = root + "/" + name;
        struct stat st { };
        if (lstat(from.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlink(from.c_str(), target, sizeof(target) - 1);
            if (n < 0)
                continue;
            target[n] = '\0';
            if (symlink(target, to.c_str()) != 0)
                error = fail("symlink " + to);
        } else if (S_ISDIR(st.st_mode)) {
            if (mkdir(to.c_str(), 0755) != 0
                || mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                error = fail("bind " + from);
        } else if (S_ISREG(st.st_mode)) {
            int fd = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
            if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
                error = fail("bind " + from);
        }
        if (!error.empty())
            break;
    }
    closedir(top);
    if (!error.empty())
        return error;

    std::string upper = root + "/.etc-upper", work = root + "/.etc-work", etc = root + "/etc";
    if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0
        || mkdir(etc.c_str(), 0755) != 0)
        return fail("overlay folders");
    std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", etc.c_str(), "overlay", 0, options.c_str()) != 0)
        return fail("overlay on /etc");
    if (mkdir((root + "/sqlite_stmt_journals").c_str(), 0770) != 0)
        return fail("mkdir /sqlite_stmt_journals");
    if (mkdir((root + "/etc/vadazed").c_str(), 0755) != 0 && errno != EEXIST)
        return fail("mkdir /etc/vadazed");

    if (chroot(root.c_str()) != 0)
        return fail("chroot");
    if (chdir(cwd) != 0 && chdir("/") != 0)
        return fail("chdir");
    return "";
}
