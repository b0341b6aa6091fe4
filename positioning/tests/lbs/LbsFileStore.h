// The client's database files for the tests: file (kind, index) is one file of a
// folder. A file opened for writing is written beside the old one and takes its place only
// when it is closed whole, so an interrupted write leaves the previous file as it was.
#ifndef TP_LBS_FILE_STORE_H
#define TP_LBS_FILE_STORE_H

#include <map>
#include <string>
#include <utility>

#include "LbsPlatform.h"
#include "zjx/base/fd.h"

class LbsFileStore {
public:
    explicit LbsFileStore(std::string folder);
    ~LbsFileStore();
    LbsFileStore(const LbsFileStore&) = delete;
    LbsFileStore& operator=(const LbsFileStore&) = delete;

    // The file operations of the platform callbacks, bound to this store.
    void Bind(LbsOsCallbacks& callbacks);
    std::string PathOf(int file, int index) const;

    int Open(int file, int index, int mode);
    int Read(int file, int index, uint8_t* buffer, int length);
    int Write(int file, int index, const uint8_t* buffer, int length);
    void Close(int file, int index);

private:
    struct Open_ {
        zjx::unique_fd fd;
        int mode = 0;
        bool failed = false;
    };
    std::string folder_;
    std::map<std::pair<int, int>, Open_> open_;
};

#endif
