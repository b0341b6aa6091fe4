// Demo helper: plays init and a client for fbgrabd. It creates the daemon's listening socket,
// starts the daemon with it (ANDROID_SOCKET_fbgrabd), takes one dump and describes it.
//   fbgrab_demo_client SOCKET_PATH [--compare FILE] [--save FILE] -- DAEMON [ARGUMENT...]
#include "fbgrab.h"
#include "sim_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool fill_address(const char* path, sockaddr_un* address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(address->sun_path)) {
        return false;
    }
    strcpy(address->sun_path, path);
    return true;
}

std::string read_all(int fd)
{
    std::string data;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            data.append(buffer, static_cast<size_t>(got));
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr,
            "usage: fbgrab_demo_client SOCKET_PATH [--compare FILE] [--save FILE] -- DAEMON "
            "[ARGUMENT...]\n");
        return 2;
    }
    const char* socket_path = argv[1];
    const char* compare_path = nullptr;
    const char* save_path = nullptr; // --save FILE: the dump's pixel bytes, for the tour's picture
    int index = 2;
    while (index + 1 < argc
        && (strcmp(argv[index], "--compare") == 0 || strcmp(argv[index], "--save") == 0)) {
        (strcmp(argv[index], "--compare") == 0 ? compare_path : save_path) = argv[index + 1];
        index += 2;
    }
    if (index >= argc || strcmp(argv[index], "--") != 0 || index + 1 >= argc) {
        fprintf(stderr, "fbgrab_demo_client: expected -- DAEMON\n");
        return 2;
    }
    sockaddr_un address;
    if (!fill_address(socket_path, &address)) {
        fprintf(stderr, "fbgrab_demo_client: socket path too long\n");
        return 2;
    }
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
        || listen(listener, 5) != 0) {
        fprintf(stderr, "fbgrab_demo_client: cannot create %s: %s\n", socket_path, strerror(errno));
        return 1;
    }
    sim_process_options options;
    options.argv.assign(argv + index + 1, argv + argc);
    options.environment = {"ANDROID_SOCKET_" FBGRAB_SOCKET_NAME "=" + std::to_string(listener)};
    options.inherit_fds = {listener};
    sim_process daemon;
    if (sim_process_start(options, &daemon) != 0) {
        fprintf(stderr, "fbgrab_demo_client: cannot start %s\n", options.argv[0].c_str());
        return 1;
    }
    close(listener);

    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string dump;
    timeval patience{20, 0}; // a daemon that never answers must not hang the demo
    if (client >= 0 && setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience)) == 0
        && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        dump = read_all(client);
    }
    if (client >= 0) {
        close(client);
    }
    sim_process_output output;
    int status = sim_process_finish(&daemon, 20000, &output);

    bool good = dump.size() >= FBGRAB_HEADER_SIZE;
    if (good) {
        const auto* header = reinterpret_cast<const unsigned char*>(dump.data());
        uint32_t count = uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16
            | uint32_t{header[2]} << 8 | header[3];
        printf("dump header: %02x %02x %02x %02x (%u bytes announced)\n", header[0], header[1],
            header[2], header[3], count);
        size_t received = dump.size() - FBGRAB_HEADER_SIZE;
        printf("pixel bytes received: %zu\n", received);
        good = received == count;
        if (save_path != nullptr) {
            std::ofstream out(save_path, std::ios::binary);
            out.write(dump.data() + FBGRAB_HEADER_SIZE, std::streamsize(received));
            good = good && out.good();
        }
        if (compare_path != nullptr) {
            std::ifstream in(compare_path, std::ios::binary);
            std::string expected(
                (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bool same = dump.compare(FBGRAB_HEADER_SIZE, std::string::npos, expected) == 0;
            printf("identical to the framebuffer contents: %s\n", same ? "yes" : "no");
            good = good && same;
        }
    } else {
        printf("no dump received (%zu bytes)\n", dump.size());
    }
    // The daemon's log (liblog writes to standard error here), without its blank lines.
    size_t start = 0;
    const std::string& log = output.standard_error;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        end = end == std::string::npos ? log.size() : end;
        if (end > start) {
            printf("  log: %.*s\n", static_cast<int>(end - start), log.data() + start);
        }
        start = end + 1;
    }
    printf("fbgrabd exit status: %d\n", status);
    return good && status == 0 ? 0 : 1;
}
