// libp2plinksvc itself: the exported functions are those of wp2p_zrv.h, marked ZJX_EXPORT and
// compiled in the layer's core objects; this unit only anchors the shared object.
#include "wp2p_zrv.h"
