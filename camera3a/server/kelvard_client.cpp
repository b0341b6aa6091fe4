// kelvard_client: a small camera client for the demo. Sends the commands named on its
// command line (init, start, stop, af, status, release, exit, or a number) to the server of
// one camera and prints each reply.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "icam_client.h"

namespace {

struct named_command {
    const char* name;
    uint32_t id;
    uint32_t word; // payload word 0, for RELEASE
};

const named_command kCommands[] = {
    {"init", ICAM_CMD_INIT, 0},
    {"release", ICAM_CMD_RELEASE, 0},
    {"exit", ICAM_CMD_RELEASE, 1},
    {"start", ICAM_CMD_START_AEWB, 0},
    {"stop", ICAM_CMD_STOP_AEWB, 0},
    {"af", ICAM_CMD_AF_START, 0},
    {"status", ICAM_CMD_READSTATUS, 0},
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s device command...\n", argv[0]);
        return 2;
    }
    icam_client client;
    if (icam_client_open(&client, argv[1], 5000) != 0) {
        fprintf(stderr, "cannot open the mailboxes of %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        named_command command{argv[i], uint32_t(strtoul(argv[i], nullptr, 0)), 0};
        for (const named_command& c : kCommands)
            if (strcmp(c.name, argv[i]) == 0)
                command = c;
        uint8_t payload[4] = {uint8_t(command.word), 0, 0, 0};
        icam_mbox_frame reply;
        if (icam_client_call(
                &client, command.id, payload, command.id == ICAM_CMD_RELEASE ? 4 : 0, &reply)
            != 0) {
            printf("%-8s -> no reply\n", argv[i]);
            ++failures;
            continue;
        }
        printf("%-8s -> %s (id %u, status %d)", argv[i], icam_command_name(reply.header.id),
            unsigned(reply.header.id), int(reply.header.status));
        if (reply.header.id == ICAM_CMD_READSTATUS && reply.header.status == 0
            && reply.header.payload_size == ICAM_STATUS_SIZE) {
            // The exposure part of the status: exposure time, analogue gain (tenths of a
            // stop), ISO.
            uint32_t exposure = 0;
            uint16_t gain = 0, iso = 0;
            memcpy(&exposure, reply.payload + 20, 4);
            memcpy(&gain, reply.payload + 16, 2);
            memcpy(&iso, reply.payload + 30, 2);
            printf(": exposure %u us, gain %u tenths of a stop, ISO %u", unsigned(exposure),
                unsigned(gain), unsigned(iso));
            // The white-balance part: the four gains (8.8, statistics order) and the
            // colour temperature.
            uint32_t awb[8];
            memcpy(awb, reply.payload + 48, sizeof(awb));
            printf("; white balance %u K, gains %u %u %u %u", unsigned(awb[7]), unsigned(awb[3]),
                unsigned(awb[4]), unsigned(awb[5]), unsigned(awb[6]));
        }
        printf("\n");
    }
    icam_client_close(&client);
    return failures ? 1 : 0;
}
