// A small native client of the bridges service for the demo: sends each argument as one
// command through libbridges and prints the reply.
//
// Usage: bridges_send COMMAND...   (exit status 1 when any command found no service)
#include "bridges_client.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COMMAND...\n", argv[0]);
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; i++) {
        const char* reply = sendCommand(argv[i]);
        if (reply == nullptr) {
            std::printf("sendCommand(\"%s\") -> null (no service \"bridges\")\n", argv[i]);
            status = 1;
        } else {
            std::printf("sendCommand(\"%s\") -> \"%s\"\n", argv[i], reply);
        }
    }
    return status;
}
