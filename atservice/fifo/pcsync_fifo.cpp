// The PC-sync FIFOs: word matching and creation.
#include "pcsync_fifo.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

bool pcsync_word_starts(const char* bytes, size_t length, const PcSyncFifoWord& word)
{
    return length >= word.length && memcmp(bytes, word.text, word.length) == 0;
}

int pcsync_create_fifo(const char* path)
{
    if (mkfifo(path, 0666) != 0) {
        return errno == EEXIST ? 0 : -errno;
    }
    // The daemon and the application run as different users: both need the FIFO whatever
    // the creator's umask took away.
    if (chmod(path, 0666) != 0) {
        return -errno;
    }
    return 0;
}
