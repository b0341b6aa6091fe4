// fbgrabd: started by init with its "fbgrabd" socket; serves one framebuffer dump and exits.
#include "fbgrab.h"

int main() { return fbgrab_main(); }
