// The remote phone of the video-call tests: a stand-in 3G-324M terminal built from the
// library's own embedded configuration, on the master side of a pty whose slave the library
// opens as its data channel. It answers what is opened, opens audio and H.263 video itself and
// moves one 160-byte slice each way per step, bit-reversed as the modem does. It keeps to the
// master's video codec: as master it refuses the other side's video in another codec with
// masterSlaveConflict; as slave, when the master refuses its video so, it opens the video again
// in the codec of the master's own video channel.
#ifndef VIDEOCALL_TESTS_STAND_IN_REMOTE_H
#define VIDEOCALL_TESTS_STAND_IN_REMOTE_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "KBTVTELS_Network.h"
#include "KBTVTELS_rval.h"
#include "h324m/rv3g324m.h"

namespace videocall_test {

inline M4OSA_UInt8 reverse(M4OSA_UInt8 b) { return KBTVTELS_App_3GNetReverseBits(b); }

// The remote phone: a stand-in terminal on the pty's master, answering what is opened and
// opening audio and H.263 video itself.
struct Remote {
    // One logical channel of the remote: its stack handle, name and direction.
    struct Channel {
        Remote* remote;
        HCHAN h;
        std::string name;
        bool outgoing;
        bool duplex = false; // an incoming channel both ways
        std::string reverse; // its reverse video codec, if any
    };
    std::deque<Channel> channels; // the channels' application handles point in here
    // SDUs received per channel name, and the SDUs sent and not yet given back by the stack.
    std::map<std::string, std::vector<std::vector<uint8_t>>> received;
    std::deque<std::vector<uint8_t>> inFlight;
    size_t released = 0;
    // Faults the remote can play: never answering the capability set, refusing every channel
    // offered to it (with that reject cause), damaging one byte in every nth slice it sends.
    bool ignoreCapabilities = false;
    bool ignoreMultiplexTables = false;
    std::string videoChannel = "h263VideoCapability";    // the video the remote sends
    std::string audioChannel = "genericAudioCapability"; // the audio the remote sends
    bool videoBothWays = false; // its video channel is bidirectional, the same codec back
    std::vector<std::string> rejectCauses; // of our rejects of its channels
    bool refuseConflicts = true;           // as master, refuses video in a codec other than its own
    std::vector<std::string> refused;      // the codecs of the channels it refused so
    std::vector<std::string> conflicted;   // its channels refused as conflicting, to open again
    std::vector<std::string> reopened;     // the codecs they were opened again with
    int rejectCause = -1;
    int corruptEvery = 0;
    bool silent = false;   // neither sends nor reads: a dead line
    bool openVideo = true; // opens its video channel as the call connects (else the test does)
    // Sends this AMR IF2 frame on its audio channel every 20 ms of real time while set (the
    // remote phone's microphone); how many went out.
    std::atomic<bool> sendAudio{false};
    std::vector<uint8_t> audioFrame;
    std::atomic<unsigned> audioSent{0};
    std::chrono::steady_clock::time_point audioSince{};
    unsigned slices = 0;
    // The raw bytes of the line as they passed the pty, both ways, while keepLine is set.
    bool keepLine = false;
    std::vector<uint8_t> lineOut, lineIn;
    std::vector<std::string> messages;                // kinds of the H.245 messages received
    std::map<std::string, RvInt32> openedMaxBitRates; // maxBitRate of each codec opened to it
    int fastUpdates = 0;                         // video fast update requests on the remote's video
    std::vector<std::pair<int, int>> gobUpdates; // first GOB and count of each GOB update
    KBTVTELS_rval_Context* rval = nullptr;
    HCALL call = nullptr;
    int fd = -1;
    std::vector<int> states;
    std::vector<std::string> connected;
    std::vector<std::string> userInputs;     // alphanumeric user input received
    std::vector<std::vector<int>> tables;    // entry numbers of each multiplex table received
    std::vector<std::vector<int>> entryAcks; // entry numbers of each requestMultiplexEntryAck
    static Remote* self(HAPPCALL h) { return reinterpret_cast<Remote*>(h); }

    explicit Remote(int master) : fd(master)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        EXPECT_EQ(KBTVTELS_rval_init(&rval), M4NO_ERROR);
        static Rv3G324mCallEvHandlers ce{};
        ce.Rv3G324mEvCallStateChanged = [](HAPPCALL a, HCALL, int state, int) {
            Remote* r = self(a);
            r->states.push_back(state);
            if (state == Rv3G324mCallStateConnected) {
                r->open(r->audioChannel.c_str(), false);
                if (r->openVideo)
                    r->open(r->videoChannel.c_str(), true);
                Rv3G324mCallSendMultiplexEntryTable(r->call);
            }
            return 0;
        };
        static cmChanEvent ch{};
        ch.cmEvChannelStateChanged = [](HAPPCHAN c, HCHAN h, int state, int) {
            if (state == cmChannelStateOffering) {
                Channel* k = reinterpret_cast<Channel*>(c);
                Remote* r = c ? k->remote : nullptr;
                RvInt32 reverse = -1;
                if (r && cmChannelIsDuplex(h)
                    && cmChannelGetParam(h, 1, &reverse, nullptr) == RV_OK) {
                    HPVT t = Rv3G324mGetValTree(r->rval->hStack);
                    k->duplex = true;
                    for (const char* codec : {"genericVideoCapability", "h263VideoCapability"})
                        if (pvtGetNodeIdByPath(
                                t, reverse, (std::string("videoData.") + codec).c_str())
                            >= 0)
                            k->reverse = codec;
                }
                if (r && r->rejectCause >= 0) {
                    cmChannelRejectReason(h, r->rejectCause);
                } else if (r && r->refuseConflicts && is_video(k->name)
                    && k->name != r->videoChannel
                    && cmCallMasterSlaveStatus(r->call) == cmMSMaster) {
                    r->refused.push_back(k->name);
                    cmChannelRejectReason(h, 10); // masterSlaveConflict
                } else {
                    cmChannelAnswer(h);
                }
            }
            if (state == cmChannelStateConnected && c)
                reinterpret_cast<Channel*>(c)->remote->connected.push_back("channel");
            return 0;
        };
        ch.cmEvChannelVideoFastUpdatePicture = [](HAPPCHAN c, HCHAN) {
            if (c)
                ++reinterpret_cast<Channel*>(c)->remote->fastUpdates;
            return 0;
        };
        ch.cmEvChannelVideoFastUpdateGOB = [](HAPPCHAN c, HCHAN, int first, int count) {
            if (c)
                reinterpret_cast<Channel*>(c)->remote->gobUpdates.emplace_back(first, count);
            return 0;
        };
        ch.cmEvChannelParameters = [](HAPPCHAN c, HCHAN, const char* name) {
            if (c && name)
                reinterpret_cast<Channel*>(c)->name = name;
            return 0;
        };
        ce.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt
            = [](HAPPCALL a, HCALL, HAPPCHAN c, HCHAN, RvUint8* data, RvUint32 size, RvInt32,
                  RvBool corrupted) {
                  if (c && !corrupted)
                      self(a)->received[reinterpret_cast<Channel*>(c)->name].emplace_back(
                          data, data + size);
                  return 0;
              };
        ce.Rv3G324mEvCallReceiveMessage = [](HAPPCALL a, HCALL, RvPvtNodeId message) {
            Remote* r = self(a);
            HPVT t = Rv3G324mGetValTree(r->rval->hStack);
            RvPvtNodeId kind = pvtChild(t, message);
            RvPstFieldId field = -1;
            char name[64] = {};
            if (kind >= 0 && pvtGet(t, pvtChild(t, kind), &field, nullptr, nullptr, nullptr) >= 0
                && pstGetFieldName(cmEmGetH245Syntax(r->rval->hStack), field, sizeof name, name)
                    >= 0)
                r->messages.emplace_back(name);
            for (const char* codec : {"videoData.genericVideoCapability",
                     "videoData.h263VideoCapability", "audioData.genericAudioCapability"}) {
                RvInt32 rate = -1;
                if (pvtGetByPath(t, message,
                        (std::string("request.openLogicalChannel.forwardLogicalChannelParameters."
                                     "dataType.")
                            + codec + ".maxBitRate")
                            .c_str(),
                        nullptr, &rate, nullptr)
                    >= 0)
                    r->openedMaxBitRates[std::strchr(codec, '.') + 1] = rate;
            }
            RvPvtNodeId cause
                = pvtGetNodeIdByPath(t, message, "response.openLogicalChannelReject.cause");
            if (cause >= 0 && pvtGet(t, pvtChild(t, cause), &field, nullptr, nullptr, nullptr) >= 0
                && pstGetFieldName(cmEmGetH245Syntax(r->rval->hStack), field, sizeof name, name)
                    >= 0)
                r->rejectCauses.emplace_back(name);
            // The master refused one of its channels as conflicting with its own choice: the
            // channel is opened again in the codec the master sends.
            RvInt32 lcn = -1;
            if (cause >= 0 && pvtGetNodeIdByPath(t, cause, "masterSlaveConflict") >= 0
                && pvtGetByPath(t, message,
                       "response.openLogicalChannelReject.forwardLogicalChannelNumber", nullptr,
                       &lcn, nullptr)
                    >= 0)
                for (const Channel& c : r->channels)
                    if (c.outgoing && c.h && cmChannelGetNumber(c.h) == lcn)
                        r->conflicted.push_back(c.name);
            // The entry numbers of every multiplex table and of every acknowledged request for
            // entries.
            const auto numbers = [&](const char* list, const char* field) {
                std::vector<int> out;
                RvPvtNodeId l = pvtGetNodeIdByPath(t, message, list);
                for (RvPvtNodeId e = l >= 0 ? pvtChild(t, l) : -1; e >= 0; e = pvtBrother(t, e)) {
                    RvInt32 v = -1;
                    if (field)
                        pvtGetByPath(t, e, field, nullptr, &v, nullptr);
                    else
                        pvtGet(t, e, nullptr, nullptr, &v, nullptr);
                    out.push_back(v);
                }
                return out;
            };
            if (pvtGetNodeIdByPath(t, message, "request.multiplexEntrySend") >= 0)
                r->tables.push_back(numbers("request.multiplexEntrySend.multiplexEntryDescriptors",
                    "multiplexTableEntryNumber"));
            if (pvtGetNodeIdByPath(t, message, "response.requestMultiplexEntryAck") >= 0)
                r->entryAcks.push_back(
                    numbers("response.requestMultiplexEntryAck.entryNumbers", nullptr));
            const bool tcs = pvtGetNodeIdByPath(t, message, "request.terminalCapabilitySet") >= 0;
            const bool mes = pvtGetNodeIdByPath(t, message, "request.multiplexEntrySend") >= 0;
            return (r->ignoreCapabilities && tcs) || (r->ignoreMultiplexTables && mes) ? 1 : 0;
        };
        ce.Rv3G324mEvCallLogicalChannelReleaseSendBuffer
            = [](HAPPCALL a, HCALL, HAPPCHAN, HCHAN, RvUint8*, RvUint32) {
                  ++self(a)->released;
                  return 0;
              };
        static cmControlEvent ctl{};
        // After master/slave determination the remote names its vendor (a T.35 code).
        ctl.cmEvCallMasterSlaveStatus = [](HAPPCALL a, HCALL h, RvUint32 status) {
            if (status == cmMSError)
                return 0;
            cmNonStandardIdentifier vendor{};
            vendor.t35CountryCode = 0xB5;
            vendor.t35Extension = 0;
            vendor.manufacturerCode = 0x4242;
            const RvUint8 product[] = "REMOTE-1";
            const RvUint8 version[] = "9.9";
            Rv3G324mCallSendVendorIdentification(h, &vendor, product, 8, version, 3);
            (void)a;
            return 0;
        };
        ctl.cmEvCallUserInput = [](HAPPCALL a, HCALL, RvPvtNodeId node) {
            Remote* r = self(a);
            cmUserInputIndication kind = cmUserInputUnknown;
            RvPvtNodeId detail = cmUserInputGetDetail(r->rval->hStack, node, &kind);
            if (kind == cmUserInputAlphanumeric) {
                char text[128] = {};
                RvInt32 n = pvtGetString(
                    Rv3G324mGetValTree(r->rval->hStack), detail, sizeof text - 1, text);
                r->userInputs.emplace_back(text, n > 0 ? static_cast<size_t>(n) : 0);
            }
            return 0;
        };
        ctl.cmEvCallNewChannel = [](HAPPCALL a, HCALL, HCHAN h, HAPPCHAN* out) {
            Remote* r = self(a);
            r->channels.push_back(Channel{r, h, "", false, false, ""});
            *out = reinterpret_cast<HAPPCHAN>(&r->channels.back());
            return 0;
        };
        // Its MPEG-4 channels carry a decoder configuration (simple profile, QCIF, 7.5 frames/s).
        static const char kDci[] = "\x00\x00\x01\xb0\x08\x00\x00\x01\xb5\x89\x13\x00\x00\x01"
                                   "\x00\x00\x00\x01\x20\x00\xc4\x90\x80\x07\xd0\x58\x41\x21"
                                   "\x46\x3f";
        set_mpeg4_decoder_configuration(kDci, 30);
        EXPECT_EQ(Rv3G324mCallSetEvHandlers(rval->hStack, &ce, 19), RV_OK);
        EXPECT_EQ(cmSetChannelEventHandler(rval->hStack, &ch, 18), RV_OK);
        EXPECT_EQ(cmSetControlEventHandler(rval->hStack, &ctl, 17), RV_OK);
        // A terminal type below the library's: the library is master unless a test changes it.
        EXPECT_EQ(KBTVTELS_rval_ForceTerminalType(rval, 40), M4NO_ERROR);
        EXPECT_EQ(
            Rv3G324mCallConstruct(rval->hStack, reinterpret_cast<HAPPCALL>(this), &call), RV_OK);
        Rv3G324mCallSetParam(call, Rv3G324mCallParamWnsrp, 1);
        Rv3G324mCallSetMuxLevel(call, Rv3G324mMuxLevel2, 160);
        EXPECT_EQ(Rv3G324mCallOpen(call), RV_OK);
    }
    ~Remote()
    {
        Rv3G324mCallDestruct(call);
        EXPECT_EQ(KBTVTELS_rval_cleanup(&rval), M4NO_ERROR);
    }
    static bool is_video(const std::string& name)
    {
        return name.find("Video") != std::string::npos;
    }
    // The decoder configuration its MPEG-4 channels carry.
    void set_mpeg4_decoder_configuration(const char* dci, RvInt32 length)
    {
        HPVT t = Rv3G324mGetValTree(rval->hStack);
        RvPvtNodeId list
            = pvtGetNodeIdByPath(t, cmGetH245ConfigurationHandle(rval->hStack), "channels");
        for (RvPvtNodeId ch = pvtChild(t, list); ch >= 0; ch = pvtBrother(t, ch)) {
            RvPvtNodeId generic
                = pvtGetNodeIdByPath(t, ch, "dataType.videoData.genericVideoCapability");
            RvPvtNodeId first
                = generic >= 0 ? pvtChild(t, pvtGetNodeIdByPath(t, generic, "nonCollapsing")) : -1;
            RvPvtNodeId third = first >= 0 ? pvtBrother(t, pvtBrother(t, first)) : -1;
            if (third >= 0) {
                EXPECT_GE(pvtSetByPath(t, third, "parameterValue.octetString", length, dci), 0);
            }
        }
    }
    // Opens each channel the master refused again, in the codec of the master's channel of that
    // medium, once that channel is here.
    void follow_master()
    {
        const size_t before = reopened.size();
        for (size_t k = 0; k < conflicted.size();) {
            const bool video = is_video(conflicted[k]);
            std::string codec;
            for (const Channel& c : channels)
                if (!c.outgoing && !c.name.empty() && is_video(c.name) == video)
                    codec = c.name;
            if (codec.empty()) {
                ++k;
                continue;
            }
            reopened.push_back(codec);
            conflicted.erase(conflicted.begin() + static_cast<long>(k));
            open(codec.c_str(), video);
        }
        // The new channel needs an entry of the multiplex table.
        if (reopened.size() != before)
            Rv3G324mCallSendMultiplexEntryTable(call);
    }
    bool send_user_input(const std::string& text)
    {
        RvPvtNodeId node = cmUserInputBuildAlphanumeric(
            rval->hStack, text.data(), static_cast<int>(text.size()));
        return node >= 0 && cmCallSendUserInput(call, node) == RV_OK;
    }
    void open(const char* name, bool video)
    {
        channels.push_back(Channel{this, nullptr, name, true, false, ""});
        HCHAN h = nullptr;
        if (cmChannelNew(call, reinterpret_cast<HAPPCHAN>(&channels.back()), &h) != RV_OK)
            return;
        channels.back().h = h;
        cmChannelSetParam(h, 1000, video ? 3 : 2, nullptr);
        cmChannelSetParam(h, video ? 1004 : 1003, 1, nullptr);
        cmChannelSetParam(h, 1001, video ? 1 : 0, nullptr);
        if (video && videoBothWays) {
            cmChannelSetParam(h, 1005, 512, nullptr);
            cmChannelDuplex(h);
        }
        cmChannelOpen(h, name, nullptr, nullptr);
    }
    // The stack channel of that name and direction.
    HCHAN channel(const std::string& name, bool outgoing) const
    {
        for (const Channel& c : channels)
            if (c.outgoing == outgoing && c.name == name && c.h)
                return c.h;
        return nullptr;
    }
    bool has_message(const std::string& name) const
    {
        for (const auto& m : messages)
            if (m == name)
                return true;
        return false;
    }
    // Sends a command built by the caller under a new MultimediaSystemControlMessage.
    bool send_command(std::initializer_list<std::pair<const char*, RvInt32>> fields)
    {
        HPVT t = Rv3G324mGetValTree(rval->hStack);
        RvPvtNodeId root = pvtAddRoot(t, cmEmGetH245Syntax(rval->hStack), 0, nullptr);
        bool ok = root >= 0;
        for (const auto& f : fields)
            ok = ok && pvtSetByPath(t, root, f.first, f.second, nullptr) >= 0;
        ok = ok && Rv3G324mCallSendMessage(call, root) == RV_OK;
        if (root >= 0)
            pvtDelete(t, root);
        return ok;
    }
    // Asks for the multiplex entries of those numbers (requestMultiplexEntry).
    bool request_entries(const std::vector<int>& entries)
    {
        HPVT t = Rv3G324mGetValTree(rval->hStack);
        RvPvtNodeId root = pvtAddRoot(t, cmEmGetH245Syntax(rval->hStack), 0, nullptr);
        RvPvtNodeId list = root >= 0
            ? pvtSetByPath(t, root, "request.requestMultiplexEntry.entryNumbers", 0, nullptr)
            : -1;
        bool ok = list >= 0;
        for (int e : entries)
            ok = ok && pvtAdd(t, list, -1, e, nullptr, nullptr) >= 0;
        ok = ok && Rv3G324mCallSendMessage(call, root) == RV_OK;
        if (root >= 0)
            pvtDelete(t, root);
        return ok;
    }
    // Queues one SDU on the remote's own channel of that name (the bytes stay alive until the
    // stack gives them back).
    bool send_sdu(const std::string& name, const std::vector<uint8_t>& sdu)
    {
        for (Channel& c : channels)
            if (c.outgoing && c.name == name && c.h) {
                inFlight.push_back(sdu);
                return Rv3G324mCallLogicalChannelSendData(
                           call, c.h, inFlight.back().data(), static_cast<RvUint16>(sdu.size()))
                    == RV_OK;
            }
        return false;
    }
    // One 20 ms slice out and whatever has arrived in, bit-reversed as the modem does.
    void step()
    {
        if (silent)
            return;
        follow_master();
        if (sendAudio && !audioFrame.empty()) {
            const auto now = std::chrono::steady_clock::now();
            if (audioSince == std::chrono::steady_clock::time_point{})
                audioSince = now;
            const auto due
                = static_cast<unsigned>((now - audioSince) / std::chrono::milliseconds(20));
            while (audioSent < due && send_sdu("genericAudioCapability", audioFrame))
                ++audioSent;
        }
        uint8_t slice[160];
        RvUint32 n = sizeof slice;
        Rv3G324mCallSend(call, slice, &n);
        for (RvUint32 k = 0; k < n; ++k)
            slice[k] = reverse(slice[k]);
        if (corruptEvery > 0 && n > 0 && ++slices % static_cast<unsigned>(corruptEvery) == 0)
            slice[(slices * 37) % n] ^= 0x5A;
        if (n) {
            const ssize_t w = ::write(fd, slice, n);
            if (keepLine && w > 0)
                lineOut.insert(lineOut.end(), slice, slice + w);
        }
        uint8_t in[512];
        ssize_t r;
        while ((r = ::read(fd, in, sizeof in)) > 0) {
            if (keepLine)
                lineIn.insert(lineIn.end(), in, in + r);
            for (ssize_t k = 0; k < r; ++k)
                in[k] = reverse(in[k]);
            Rv3G324mCallReceive(call, in, static_cast<RvUint32>(r));
        }
        Rv3G324mProcessEvents(rval->hStack);
    }
    bool idle() const
    {
        for (int s : states)
            if (s == Rv3G324mCallStateIdle)
                return true;
        return false;
    }
};

} // namespace videocall_test

#endif
