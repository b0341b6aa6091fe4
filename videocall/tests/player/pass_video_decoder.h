// A video decoder for the player's tests that decodes nothing: it pulls the access units due by
// the time from the reader as a shell does, and "draws" a unit by writing its time (whole ms)
// into the plane's top-left offset, so a presenter can tell which unit it was given. Hooks see
// every unit fetched and every unit taken as decoded.
#ifndef VIDEOCALL_TESTS_PLAYER_PASS_VIDEO_DECODER_H
#define VIDEOCALL_TESTS_PLAYER_PASS_VIDEO_DECODER_H

#include "M4VT_Glue.h"
#include "M4_MediaInterfaces.h"

#include <functional>

namespace playertest {

struct PassVideo {
    M4READER_DataInterface* reader = nullptr;
    M4_StreamHandler* stream = nullptr;
    M4_AccessUnit* au = nullptr;
    bool pending = false; // the unit fetched is due later
    bool ended = false;
    double decoded = -1.0, rendered = -1.0;
};

inline std::function<void(const M4_AccessUnit&)> onFetched = [](const M4_AccessUnit&) {};
inline std::function<void(const M4_AccessUnit&)> onDecoded = [](const M4_AccessUnit&) {};

inline PassVideo* newPassVideo(M4_StreamHandler* h, M4READER_DataInterface* r, M4_AccessUnit* au)
{
    auto* d = new PassVideo;
    d->reader = r;
    d->stream = h;
    d->au = au;
    return d;
}

inline M4OSA_ERR passDestroy(M4OSA_Context c)
{
    delete static_cast<PassVideo*>(c);
    return M4NO_ERROR;
}

// Every unit due by the time; the end once nothing is left.
inline M4OSA_ERR passDecode(M4OSA_Context c, M4OSA_Double* time, M4OSA_Bool jump)
{
    auto* d = static_cast<PassVideo*>(c);
    if (jump) {
        d->pending = false;
        d->ended = false;
    }
    bool any = false;
    for (;;) {
        if (!d->pending) {
            M4OSA_ERR err
                = d->reader->m_pFctGetNextAu(d->reader->m_readerContext, d->stream, d->au);
            if (err == M4WAR_NO_MORE_AU) {
                d->ended = true;
                break;
            }
            if (err != M4NO_ERROR) {
                return err;
            }
            d->pending = true;
            onFetched(*d->au);
        }
        if (d->au->m_CTS > *time) {
            break;
        }
        d->decoded = d->au->m_CTS;
        onDecoded(*d->au);
        d->pending = false;
        any = true;
    }
    if (!any && d->ended) {
        return M4WAR_NO_MORE_AU;
    }
    *time = d->decoded;
    return M4NO_ERROR;
}

inline M4OSA_ERR passRender(
    M4OSA_Context c, M4OSA_Double* time, M4VIFI_ImagePlane* plane, M4OSA_Bool force)
{
    auto* d = static_cast<PassVideo*>(c);
    if (d->decoded < 0.0 || (d->decoded == d->rendered && !force)) {
        return M4WAR_VIDEORENDERER_NO_NEW_FRAME;
    }
    d->rendered = d->decoded;
    *time = d->decoded;
    if (plane != nullptr) {
        plane->u_topleft = static_cast<M4OSA_UInt32>(d->decoded);
    }
    return M4NO_ERROR;
}

} // namespace playertest

#endif
