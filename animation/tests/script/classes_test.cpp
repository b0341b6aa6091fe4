// The core classes through scripts.
#include "script_fixture.h"
