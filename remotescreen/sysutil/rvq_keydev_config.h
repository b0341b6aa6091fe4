// USB identity that the virtual key device reports: the phone maker's vendor and product ids.
#pragma once

constexpr unsigned RVQ_KEYDEV_VENDOR_ID = 0x1D4A;
constexpr unsigned RVQ_KEYDEV_PRODUCT_ID = 0x6001;
