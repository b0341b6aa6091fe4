// The machine: limits of hostile scripts, the collector, the queue and the host's services.
#include "script_fixture.h"
