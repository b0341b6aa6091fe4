// fbgrabd: started by init with its "fbgrabd" socket; serves framebuffer dumps and exits after
// the first one that goes out in full.
#include "fbgrab.h"

int main() { return fbgrab_main(); }
