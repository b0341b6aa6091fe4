// The binder interface of the bridges service, which runs text commands for native programs,
// and its proxy. Clients reach the service by the name "bridges"; one call: sendCommand.
#ifndef ZJX_BRIDGES_IBRIDGESSERVICE_H
#define ZJX_BRIDGES_IBRIDGESSERVICE_H

#include <binder/IInterface.h>
#include <zjx/base/export.h>

namespace android {

class ZJX_EXPORT IBridgesService : public IInterface {
public:
    DECLARE_META_INTERFACE(BridgesService)

    enum {
        SEND_COMMAND = IBinder::FIRST_CALL_TRANSACTION,
    };

    // Runs command (zero-terminated UTF-8, not null) and returns the service's reply as
    // zero-terminated UTF-8. The text stays valid until the calling thread's next call; the
    // interface owns it.
    virtual const char* sendCommand(const char* command) = 0;
};

// Request: interface token, then the command as a String16.
// Reply: int32 status word (not used), then the reply as a String16.
class ZJX_EXPORT BpBridgesService : public BpInterface<IBridgesService> {
public:
    explicit BpBridgesService(const sp<IBinder>& impl);

    // A failed transaction yields the empty string.
    virtual const char* sendCommand(const char* command);
};

} // namespace android

#endif
