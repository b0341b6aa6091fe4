// An installed shared library an acceptance test loads by path, as the phone's platform loads
// it (dlopen with the symbols kept local, unless the test names other flags), and the functions
// and objects of its interface looked up by name.
#ifndef ZJX_TESTING_INSTALLED_LIBRARY_H
#define ZJX_TESTING_INSTALLED_LIBRARY_H

#include <dlfcn.h>

#include <string>

namespace zjx::testing {

class InstalledLibrary {
public:
    explicit InstalledLibrary(const std::string& path, int flags = RTLD_NOW | RTLD_LOCAL)
        : path_(path), handle_(::dlopen(path.c_str(), flags))
    {
        if (handle_ == nullptr) {
            const char* why = ::dlerror();
            error_ = path + ": " + (why != nullptr ? why : "not loaded");
        }
    }
    ~InstalledLibrary()
    {
        if (handle_ != nullptr && !kept_)
            ::dlclose(handle_);
    }
    InstalledLibrary(const InstalledLibrary&) = delete;
    InstalledLibrary& operator=(const InstalledLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // Why the library did not load (the loader's message); empty when it did.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    // The loader's handle, for an interface that records it (a hardware module's `dso`).
    void* handle() const { return handle_; }
    // Leaves the library loaded for the rest of the process when this object goes, as a daemon
    // keeps what it loaded (threads or handlers of the library may outlive the test's scope).
    void keep() { kept_ = true; }

    // The function (or object) named, typed as F; null when the library does not export it.
    template <typename F> F* get(const char* name) const
    {
        return handle_ == nullptr ? nullptr : reinterpret_cast<F*>(::dlsym(handle_, name));
    }

private:
    std::string path_;
    void* handle_;
    std::string error_;
    bool kept_ = false;
};

} // namespace zjx::testing

// Declares `name`, the function of that name in the installed library `lib`, typed as the
// declaration of `::name` the test includes.
#define ZJX_INSTALLED_SYM(lib, name) auto* name = (lib).get<decltype(::name)>(#name)

#endif
