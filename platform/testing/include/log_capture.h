// Moved: include "zjx/testing/log_capture.h".
#include "zjx/testing/log_capture.h"
