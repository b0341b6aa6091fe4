// libp2plinksvc itself: the exported functions are those of wp2p_zrv.h, all linked in whole
// from the layer's core library; this unit only anchors the shared object.
#include "wp2p_zrv.h"
