// An installed shared library an acceptance test loads by path, as the phone's platform loads
// it (dlopen with the symbols kept local), and the functions of its interface looked up by name.
#ifndef ZJX_TESTING_INSTALLED_LIBRARY_H
#define ZJX_TESTING_INSTALLED_LIBRARY_H

#include <dlfcn.h>

#include <string>

namespace zjx::testing {

class InstalledLibrary {
public:
    explicit InstalledLibrary(const std::string& path)
        : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    { }
    ~InstalledLibrary()
    {
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }
    InstalledLibrary(const InstalledLibrary&) = delete;
    InstalledLibrary& operator=(const InstalledLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The function named, typed as F; null when the library does not export it.
    template <typename F> F* get(const char* name) const
    {
        return handle_ == nullptr ? nullptr : reinterpret_cast<F*>(::dlsym(handle_, name));
    }

private:
    void* handle_;
};

} // namespace zjx::testing

// Declares `name`, the function of that name in the installed library `lib`, typed as the
// declaration of `::name` the test includes.
#define ZJX_INSTALLED_SYM(lib, name) auto* name = (lib).get<decltype(::name)>(#name)

#endif
