// The exported interface of libp2plinksvc, the Wi-Fi Direct service layer that the platform's
// Wi-Fi Direct service calls: plain functions, texts as String8, one session per process.
#ifndef ZJX_WIFIDIRECT_WP2P_ZRV_H
#define ZJX_WIFIDIRECT_WP2P_ZRV_H

#include "wp2p_assoc.h"
#include "wp2p_discovery.h"
#include "wp2p_link.h"
#include "wp2p_notify.h"
#include "wp2p_session.h"

#endif
