// Splits what the serial device sends into lines, inside one fixed buffer of 8192 characters
// and a terminating NUL: line breaks are CR or LF, the prompt "> " with nothing after it is a
// line by itself, NUL bytes inside the data become blanks, and an over-long line is dropped.
#ifndef ZJX_ATC_LINE_READER_H
#define ZJX_ATC_LINE_READER_H

#include <cstddef>

constexpr size_t ATC_MAX_LINE = 8192;

class AtcLineReader {
public:
    AtcLineReader();
    AtcLineReader(const AtcLineReader&) = delete;
    AtcLineReader& operator=(const AtcLineReader&) = delete;

    // The next line, cut in place (valid until the next call); null when the device ended, a
    // read failed or stopFd (when not negative) became readable.
    char* readLine(int fd, int stopFd);

    // Bytes taken from the device so far (NUL bytes dropped at the end of a chunk excluded).
    size_t bytesRead() const { return bytesRead_; }

private:
    // Reads one chunk after the data held; false when the reader must end.
    bool readMore(int fd, int stopFd);

    char buffer_[ATC_MAX_LINE + 1];
    size_t start_ = 0; // read cursor: first unread character
    size_t end_ = 0;   // end of the data held; buffer_[end_] is NUL
    size_t bytesRead_ = 0;
};

#endif
