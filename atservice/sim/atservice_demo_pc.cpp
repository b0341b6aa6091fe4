// Demo helper: plays the PC on the simulated USB serial port and the PC-sync application on
// the FIFOs for one short session with atserviced, printing each exchange.
//   atservice_demo_pc ATSERVICED PRELOAD SCRATCH_DIRECTORY
#include "atservice_rig.h"
#include "zjx/base/base64.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int WAIT_MS = 10000;

std::string printable(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

bool exchange(atservice_rig* rig, const std::string& command, const std::string& expected_end)
{
    std::string answer;
    // The demo waits for the answer, which a lost write never brings.
    (void)rig->send(command);
    bool ok = rig->read_until(expected_end, WAIT_MS, &answer);
    printf("  PC> %-24s phone> %s%s\n", printable(command).c_str(), printable(answer).c_str(),
        ok ? "" : "   <-- unexpected");
    return ok;
}

std::string identity_partition()
{
    std::string image(8192, '\0');
    image.replace(4096, 16, "356938035643809\n");
    image.replace(6656, 15, "ZJK418_V10c_07\n");
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: atservice_demo_pc ATSERVICED PRELOAD SCRATCH_DIRECTORY\n");
        return 2;
    }
    atservice_rig rig;
    rig.daemon = argv[1];
    rig.preload = argv[2];
    rig.directory = argv[3];
    if (!atservice_write_file(rig.path("mmcblk0p11"), identity_partition())) {
        fprintf(stderr, "atservice demo: cannot write the identity partition\n");
        return 1;
    }
    std::string error;
    if (rig.start(&error) != 0) {
        fprintf(stderr, "atservice demo: %s\n", error.c_str());
        rig.stop();
        return 1;
    }
    rig.set_property("gsm.baseband.imsi", "450050123456789");
    printf("atserviced owns /dev/ttyGS0 (a pty); the PC sends AT commands:\n");
    bool ok = exchange(&rig, "AT\r", "OK\r\n") && exchange(&rig, "AT+CGMI\r", "\r\nOK\r\n")
        && exchange(&rig, "AT+GMM\r", "OK\r\n") && exchange(&rig, "AT%IMEI\r", "\r\nOK\r\n")
        && exchange(&rig, "AT%SWV\r", "\r\nOK\r\n") && exchange(&rig, "AT+CIMI\r", "\r\nOK\r\n")
        && exchange(&rig, "AT+FOO\r", "ERROR\r\n");
    const uint8_t geometry_request[] = {0xF0, 0x00};
    ok = ok
        && exchange(&rig, "AT+WRQ=" + zjx::base64_encode(geometry_request) + "\r\n", "\r\nOK\r\n");

    printf("PC-sync: the PC asks for an object-exchange session; the application answers on the "
           "FIFOs:\n");
    // The demo waits for the answer, which a lost write never brings.
    (void)rig.send("AT$ZJAPP=1\r");
    mkfifo(rig.path("conup").c_str(), 0666);
    mkfifo(rig.path("condn").c_str(), 0666);
    int command = open(rig.path("conup").c_str(), O_RDWR | O_CLOEXEC);
    int answer = open(rig.path("condn").c_str(), O_RDWR | O_CLOEXEC);
    std::string app_seen;
    ok = ok && atservice_read_fd_until(command, "obex-start", WAIT_MS, &app_seen);
    printf("  application reads \"%s\" from conup, answers \"response\"\n",
        printable(app_seen).c_str());
    ok = ok && write(answer, "response", 8) == 8;
    std::string pc_seen;
    ok = ok && rig.read_until("\r\nOK\r\n", WAIT_MS, &pc_seen);
    printf("  PC receives %s\n", printable(pc_seen).c_str());
    const std::string connect("\x80\x00\x07\x10\x00\x20\x00", 7);
    // The demo waits for the answer, which a lost write never brings.
    (void)rig.send(connect);
    app_seen.clear();
    ok = ok && atservice_read_fd_until(command, connect, WAIT_MS, &app_seen);
    printf("  PC> OBEX connect %s   application reads %s\n", printable(connect).c_str(),
        printable(app_seen).c_str());
    const std::string success("\xA0\x00\x07\x10\x00\x20\x00", 7);
    ok = ok && write(answer, success.data(), success.size()) == 7;
    pc_seen.clear();
    ok = ok && rig.read_until(success, WAIT_MS, &pc_seen);
    printf("  application answers %s   PC receives %s\n", printable(success).c_str(),
        printable(pc_seen).c_str());
    ok = ok && write(answer, "obex-stop", 9) == 9;
    printf("  application writes \"obex-stop\": the port goes back to AT commands\n");
    // Nothing tells the PC when the relay has let go of the port: it repeats "AT" until answered.
    bool back = false;
    for (int attempt = 0; ok && !back && attempt < 5; attempt++) {
        std::string seen;
        // The demo waits for the answer, which a lost write never brings.
        (void)rig.send("AT\r");
        back = rig.read_until("\r\nOK\r\n", 2000, &seen);
        printf("  PC> %-24s phone> %s\n", "AT\\r",
            back ? printable(seen).c_str() : "(relay still has the port)");
    }
    ok = ok && back;
    close(command);
    close(answer);
    rig.stop();
    printf("%s\n",
        ok ? "atservice demo: PC session and PC-sync relay as expected" : "atservice demo: FAILED");
    return ok ? 0 : 1;
}
