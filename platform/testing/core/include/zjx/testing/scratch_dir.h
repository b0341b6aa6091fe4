// A private folder for one test, removed with everything in it when the test ends.
#ifndef ZJX_TESTING_SCRATCH_DIR_H
#define ZJX_TESTING_SCRATCH_DIR_H

#include <string>

namespace zjx::testing {

class ScratchDir {
public:
    // Creates a fresh folder under $TMPDIR (or /tmp) named after prefix.
    explicit ScratchDir(const std::string& prefix = "zjx");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/name; the file itself is not created.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes content to path()/name (creating sub-folders) and returns the file's path; an empty
    // string when the write failed (reported as a test failure).
    std::string write(const std::string& name, const std::string& content) const;
    // Creates path()/name as a folder (with its parents) and returns its path.
    std::string mkdir(const std::string& name) const;

private:
    std::string path_;
};

} // namespace zjx::testing

#endif
