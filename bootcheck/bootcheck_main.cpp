// bootcheck: restarts into recovery unless the boot was marked complete. No arguments, no
// output; always ends with status -19.
#include "bootcheck.h"

int main() { return bootcheck_run(); }
