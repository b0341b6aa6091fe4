// Simulated measurement chip: the far end of the daemon's chip link, on a pty (the daemon sees
// a serial device) or on a TCP socket (the daemon's "tcp:address:port" link). It records every
// byte the daemon writes, answers the first chunk with scripted bytes, and can hang up after a
// number of bytes to play a chip link that closes.
//
//   tpchip_sim (--pty PORTFILE | --tcp PORTFILE) [--record FILE] [--reply HEX] [--hangup-after N]
//
// With --hangup-after 0 on TCP the chip hangs up as soon as the daemon connects.
//
// PORTFILE receives, once the link is ready, the acPortName the daemon must use.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStop(int) { stopRequested = 1; }

bool WritePortFile(const char* path, const std::string& text)
{
    std::string temporary = std::string(path) + ".tmp";
    FILE* file = fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return false;
    fprintf(file, "%s\n", text.c_str());
    fclose(file);
    return rename(temporary.c_str(), path) == 0;
}

std::vector<unsigned char> DecodeHex(const char* hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], '\0'};
        bytes.push_back((unsigned char)strtoul(pair, nullptr, 16));
    }
    return bytes;
}

int Usage()
{
    fprintf(stderr,
        "usage: tpchip_sim (--pty PORTFILE | --tcp PORTFILE) [--record FILE] [--reply HEX] "
        "[--hangup-after N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* ptyFile = nullptr;
    const char* tcpFile = nullptr;
    const char* recordPath = nullptr;
    std::vector<unsigned char> reply;
    long hangupAfter = -1;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        if (option == "--pty")
            ptyFile = value;
        else if (option == "--tcp")
            tcpFile = value;
        else if (option == "--record")
            recordPath = value;
        else if (option == "--reply")
            reply = DecodeHex(value);
        else if (option == "--hangup-after")
            hangupAfter = strtol(value, nullptr, 10);
        else
            return Usage();
    }
    if ((ptyFile == nullptr) == (tcpFile == nullptr))
        return Usage();

    struct sigaction action = {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int link = -1;
    int keepSlave = -1;
    int listener = -1;
    if (ptyFile != nullptr) {
        char name[128];
        if (openpty(&link, &keepSlave, name, nullptr, nullptr) != 0) {
            perror("openpty");
            return 1;
        }
        struct termios raw;
        tcgetattr(keepSlave, &raw);
        cfmakeraw(&raw);
        tcsetattr(keepSlave, TCSANOW, &raw);
        if (!WritePortFile(ptyFile, name)) {
            perror("port file");
            return 1;
        }
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0
            || listen(listener, 1) != 0
            || getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
            perror("listen");
            return 1;
        }
        if (!WritePortFile(tcpFile, "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)))) {
            perror("port file");
            return 1;
        }
    }

    FILE* record = recordPath != nullptr ? fopen(recordPath, "ab") : nullptr;
    long received = 0;
    bool replied = reply.empty();
    while (!stopRequested) {
        struct pollfd watch = {link >= 0 ? link : listener, POLLIN, 0};
        int ready = poll(&watch, 1, 200);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        if (link < 0) {
            link = accept(listener, nullptr, nullptr);
            if (link >= 0 && hangupAfter == 0) {
                fprintf(stderr, "tpchip_sim: hanging up after %ld bytes\n", received);
                break;
            }
            continue;
        }
        unsigned char buffer[4096];
        ssize_t got = read(link, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO))
                continue; // a pty whose other side is not open yet
            break;        // the daemon closed the link
        }
        received += got;
        if (record != nullptr) {
            fwrite(buffer, 1, (size_t)got, record);
            fflush(record);
        }
        if (!replied) {
            replied = true;
            if (write(link, reply.data(), reply.size()) < 0)
                perror("reply");
        }
        if (hangupAfter >= 0 && received >= hangupAfter) {
            fprintf(stderr, "tpchip_sim: hanging up after %ld bytes\n", received);
            break;
        }
    }
    if (record != nullptr)
        fclose(record);
    if (link >= 0)
        close(link);
    if (keepSlave >= 0)
        close(keepSlave);
    if (listener >= 0)
        close(listener);
    return 0;
}
