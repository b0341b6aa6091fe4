// The client's database files as plain files of one folder for the tests, replaced by rename
// when a write completes.
#include "LbsFileStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

// Tracks the open files in a map keyed by kind and index, and moves each through Open, then Read
// or Write, then Close. Reading uses the file itself, while writing goes to a ".new" file beside
// it that Close renames over the old one only if no step failed. The callbacks set by Bind carry
// the store's address as owner, so the store must outlive their use.
LbsFileStore::LbsFileStore(std::string folder) : folder_(std::move(folder)) { }

LbsFileStore::~LbsFileStore()
{
    // A write still open here was never closed whole, so its ".new" file is dropped and the
    // previous file stays.
    for (auto& [key, f] : open_) {
        f.fd.reset();
        if (f.mode == kLbsFileWrite)
            ::unlink((PathOf(key.first, key.second) + ".new").c_str());
    }
}

void LbsFileStore::Bind(LbsOsCallbacks& c)
{
    c.owner = this;
    c.cbLbsOsNvsFileOpen = [](void* o, int file, int index, int mode) {
        return static_cast<LbsFileStore*>(o)->Open(file, index, mode);
    };
    c.cbLbsOsNvsFileRead = [](void* o, int file, int index, uint8_t* b, int n) {
        return static_cast<LbsFileStore*>(o)->Read(file, index, b, n);
    };
    c.cbLbsOsNvsFileWrite = [](void* o, int file, int index, const uint8_t* b, int n) {
        return static_cast<LbsFileStore*>(o)->Write(file, index, b, n);
    };
    c.cbLbsOsNvsFileClose
        = [](void* o, int file, int index) { static_cast<LbsFileStore*>(o)->Close(file, index); };
}

std::string LbsFileStore::PathOf(int file, int index) const
{
    // With 32-bit ints the name takes at most 5 + 11 + 1 + 11 + 3 = 31 characters, so it fits.
    char name[64];
    std::snprintf(name, sizeof name, "/lbs_%d_%d.db", file, index);
    return folder_ + name;
}

int LbsFileStore::Open(int file, int index, int mode)
{
    auto key = std::make_pair(file, index);
    // One open per file at a time, in either mode: a second Open returns 0 until Close has run.
    if (open_.count(key) || (mode != kLbsFileRead && mode != kLbsFileWrite))
        return 0;
    std::string path = PathOf(file, index);
    zjx::unique_fd fd(mode == kLbsFileRead
            ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
            : ::open((path + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.ok())
        return 0;
    open_[key] = Open_{std::move(fd), mode, false};
    return 1;
}

int LbsFileStore::Read(int file, int index, uint8_t* buffer, int length)
{
    auto it = open_.find({file, index});
    if (it == open_.end() || it->second.mode != kLbsFileRead || !buffer || length <= 0)
        return 0;
    int total = 0;
    while (total < length) {
        ssize_t n
            = ::read(it->second.fd.get(), buffer + total, static_cast<size_t>(length - total));
        if (n <= 0)
            break;
        total += static_cast<int>(n);
    }
    return total;
}

int LbsFileStore::Write(int file, int index, const uint8_t* buffer, int length)
{
    auto it = open_.find({file, index});
    if (it == open_.end() || it->second.mode != kLbsFileWrite || !buffer || length < 0)
        return 0;
    int total = 0;
    while (total < length) {
        ssize_t n
            = ::write(it->second.fd.get(), buffer + total, static_cast<size_t>(length - total));
        if (n <= 0) {
            // Stays set until Close, so a later Write that succeeds cannot make the file count as
            // whole.
            it->second.failed = true;
            break;
        }
        total += static_cast<int>(n);
    }
    return total;
}

void LbsFileStore::Close(int file, int index)
{
    auto it = open_.find({file, index});
    if (it == open_.end())
        return;
    Open_ f = std::move(it->second);
    open_.erase(it);
    std::string path = PathOf(file, index);
    if (f.mode == kLbsFileRead)
        return; // closed with f
    // The new file replaces the old one only when it is whole on the disk (its close included).
    bool whole = !f.failed && ::fsync(f.fd.get()) == 0;
    // Release hands the descriptor over, so f cannot close it a second time. The close stands left
    // of && because it must run even when fsync failed.
    whole = ::close(f.fd.release()) == 0 && whole;
    if (!whole || ::rename((path + ".new").c_str(), path.c_str()) != 0)
        ::unlink((path + ".new").c_str());
}
