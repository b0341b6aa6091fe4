// The capabilities record: filled once, on first use, from the host's capability bits, its
// screen entry and the FSCommand2 capability integer, with fixed texts for what the host is
// never asked.
#include "HNPlayer.h"
#include "vzHAL.h"

namespace {

using CapabilitiesFn = int32_t (*)(void* user);
using ScreenFn = int32_t (*)(
    void* user, int32_t* width, int32_t* height, int32_t* third, int32_t* orientation);

} // namespace

// Fills the record on the first call and returns at once on later ones. Two flag bytes gather what
// the host's bits grant plus a few features that are set unconditionally. The texts are constants,
// and the screen fields come last, from an optional host entry.
void YLCapabilities::initialize()
{
    if (flags[0] & kYLCapFilled)
        return;
    // Marked filled before the host is called, so a host callback that leads back here returns
    // instead of recursing.
    flags[0] |= kYLCapFilled;
    HNPlayer* p = player;
    const vzHALSpare bitsEntry = p->host.misc.capabilities;
    const uint32_t bits = bitsEntry != nullptr
        ? static_cast<uint32_t>(reinterpret_cast<CapabilitiesFn>(bitsEntry)(p->userData))
        : 0;
    flags[0] |= kYLCapMouse | kYLCapStylus | kYLCapStreamAudio;
    // Bits overlap on purpose: 0x05, for example, gives network and XMLSocket through 0x04, and
    // audio and MP3 through 0x01.
    if (bits & 0x0C)
        flags[0] |= kYLCapNetwork;
    if (bits & 0x04)
        flags[0] |= kYLCapXMLSocket;
    if (bits & 0x03)
        flags[0] |= kYLCapAudio;
    if (bits & 0x10)
        flags[0] |= kYLCapVideo;
    flags[1] |= kYLCapSharedObjects;
    if (bits & 0x01)
        flags[1] |= kYLCapMP3;
    capabilityInteger
        = hncb_FLNoArgReturnIntVZ(p, p->host.fsCommand2.entries[24], p->fsCommand2Table[31]);
    manufacturer = "FerroWright Unknown";
    operatingSystem = "Unknown OS";
    playerType = "StandAlone";
    screenColor = "color";
    version = "6.2.6";
    screenOrientation = nullptr;
    // -1 means unknown. It survives a missing screen entry, an answer of 0, or a size that is not
    // positive.
    screenWidth = screenHeight = screenThird = -1;
    if (p->host.misc.screen == nullptr)
        return;
    int32_t width = -1, height = -1, third = -1, orientation = -1;
    if (reinterpret_cast<ScreenFn>(p->host.misc.screen)(
            p->userData, &width, &height, &third, &orientation)
        == 0)
        return;
    if (width > 0)
        screenWidth = width;
    if (height > 0)
        screenHeight = height;
    if (third > 0)
        screenThird = third;
    switch (orientation) {
    case 0:
        screenOrientation = "normal";
        break;
    case 90:
        screenOrientation = "rotated90";
        break;
    case 180:
        screenOrientation = "rotated180";
        break;
    case 270:
        screenOrientation = "rotated270";
        break;
    default:
        break;
    }
}
