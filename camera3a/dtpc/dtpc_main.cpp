// dtpc: compiles a DTP tuning text into a DTP file (see dtp_author.h for the text).
#include <cstdio>
#include <string>

#include "dtp_author.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "Usage: dtpc TEXT_FILE DTP_FILE\n");
        return 2;
    }
    std::string error;
    if (!dtp_author_compile_file(argv[1], argv[2], &error)) {
        fprintf(stderr, "dtpc: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
