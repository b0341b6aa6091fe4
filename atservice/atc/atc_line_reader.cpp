// The line reader of the AT channel: waits for the device (or the stop word of the channel's
// close) with poll, reads into the free end of its buffer and cuts lines in place, so that no
// memory is taken per received byte.
#include "atc_line_reader.h"

#include "atc_log.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

AtcLineReader::AtcLineReader() { buffer_[0] = '\0'; }

char* AtcLineReader::readLine(int fd, int stopFd)
{
    for (;;) {
        while (start_ < end_ && (buffer_[start_] == '\r' || buffer_[start_] == '\n')) {
            start_++;
        }
        if (start_ == end_) {
            start_ = end_ = 0;
            buffer_[0] = '\0';
        }
        char* line = buffer_ + start_;
        size_t length = strcspn(line, "\r\n");
        if (start_ + length < end_) {
            line[length] = '\0';
            start_ += length + 1;
            return line;
        }
        // The prompt for data: no line break follows it.
        if (end_ - start_ == 2 && line[0] == '>' && line[1] == ' ') {
            start_ = end_;
            return line;
        }
        if (start_ > 0) {
            memmove(buffer_, buffer_ + start_, end_ - start_ + 1);
            end_ -= start_;
            start_ = 0;
        }
        if (end_ >= ATC_MAX_LINE) {
            ATC_LOGE("ERROR: Input line exceeded buffer\n");
            start_ = end_ = 0;
            buffer_[0] = '\0';
        }
        if (!readMore(fd, stopFd)) {
            return nullptr;
        }
    }
}

bool AtcLineReader::readMore(int fd, int stopFd)
{
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        int ready = poll(watched, stopFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            ATC_LOGD("%s, atchannel: read error %s", "readline", strerror(errno));
            return false;
        }
        if (stopFd >= 0 && (watched[1].revents & POLLIN) != 0) {
            ATC_LOGD("%s, atchannel: channel closed", "readline");
            return false;
        }
        if (watched[0].revents == 0) {
            continue;
        }
        char* chunk = buffer_ + end_;
        ssize_t count = read(fd, chunk, ATC_MAX_LINE - end_);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count == 0) {
            ATC_LOGD("%s, atchannel: EOF reached", "readline");
            return false;
        }
        if (count < 0) {
            ATC_LOGD("%s, atchannel: read error %s", "readline", strerror(errno));
            return false;
        }
        size_t used = static_cast<size_t>(count);
        while (used > 0 && chunk[used - 1] == '\0') {
            used--;
        }
        for (size_t i = 0; i < used; i++) {
            if (chunk[i] == '\0') {
                chunk[i] = ' ';
                ATC_LOGD("%s, atchannel: NULL found. Replaced to SpaceBar", "readline");
            }
        }
        end_ += used;
        buffer_[end_] = '\0';
        bytesRead_ += used;
        return true;
    }
}
