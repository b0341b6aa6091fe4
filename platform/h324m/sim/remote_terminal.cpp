// The far end of a video call: a stand-in 3G-324M terminal on a tty (a pty it creates, or a
// device path), as the remote phone behind the modem's data channel. It sets the call up,
// opens an audio and a video channel, answers what the other side opens, echoes received media
// back when asked, prints one line per event and hangs up after a given time.
//
//   h324m_remote_terminal --config FILE (--pty PATHFILE | --device PATH) [--reverse-bits]
//       [--level 0-5] [--seconds N] [--hangup-after N] [--echo] [--send-audio]
//       [--send-uii TEXT] [--flow-control] [--video CODEC]
// With --send-uii it keys TEXT as alphanumeric user input once the call's channels are up, with
// --flow-control it asks the other side to limit its bit rate then; it prints the answers and
// the video fast update requests it gets. --video names the video it opens (h263VideoCapability
// unless given). It keeps to the master's video codec: as master it refuses the other side's
// video in another codec (masterSlaveConflict); as slave, when the master refuses its video so,
// it opens the video again in the codec of the master's video channel.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "h324m/rv3g324m.h"

namespace {

struct Terminal;

struct Chan {
    Terminal* owner = nullptr;
    HCHAN h = nullptr;
    bool outgoing = false;
    std::string name;
    int state = -1;
    size_t received = 0;
};

struct Terminal {
    HAPP app = nullptr;
    HCALL call = nullptr;
    std::list<Chan> chans;
    bool echo = false;
    bool idle = false;
    bool channels_up = false;
    std::vector<std::vector<uint8_t>> echo_buffers;
    std::string video = "h263VideoCapability";
    std::vector<std::string> conflicted; // its channels the master refused, to open again
};

bool is_video(const std::string& name) { return name.find("Video") != std::string::npos; }

Terminal* T(HAPPCALL h) { return reinterpret_cast<Terminal*>(h); }
Chan* K(HAPPCHAN h) { return reinterpret_cast<Chan*>(h); }

const char* call_state_name(int s)
{
    static const char* names[] = {"synchronized", "connected", "connected channels", "disconnected",
        "idle", "resetting", "lost synchronisation"};
    return s >= 0 && s <= 6 ? names[s] : "?";
}

const char* channel_state_name(int s)
{
    static const char* names[]
        = {"dialtone", "ringback", "connected", "disconnected", "idle", "offering"};
    return s >= 0 && s <= 5 ? names[s] : "?";
}

void open_channel(Terminal& t, const char* name, bool video)
{
    t.chans.emplace_back();
    Chan& c = t.chans.back();
    c.owner = &t;
    c.outgoing = true;
    c.name = name;
    if (cmChannelNew(t.call, reinterpret_cast<HAPPCHAN>(&c), &c.h) != 0)
        return;
    cmChannelSetParam(c.h, 1000, video ? 3 : 2, nullptr);
    cmChannelSetParam(c.h, video ? 1004 : 1003, 1, nullptr);
    cmChannelSetParam(c.h, 1001, video ? 1 : 0, nullptr);
    if (cmChannelOpen(c.h, name, nullptr, nullptr) != 0)
        std::printf("channel %s: cannot open\n", name);
}

int on_state(HAPPCALL a, HCALL, int state, int mode)
{
    Terminal* t = T(a);
    std::printf("call %s (mode %d)\n", call_state_name(state), mode);
    if (state == Rv3G324mCallStateConnected) {
        open_channel(*t, "genericAudioCapability", false);
        open_channel(*t, t->video.c_str(), true);
        Rv3G324mCallSendMultiplexEntryTable(t->call);
    }
    if (state == Rv3G324mCallStateIdle)
        t->idle = true;
    if (state == Rv3G324mCallStateConnectedChannels)
        t->channels_up = true;
    std::fflush(stdout);
    return 0;
}

int on_data(HAPPCALL a, HCALL, HAPPCHAN c, HCHAN, RvUint8* data, RvUint32 size, RvInt32, RvBool bad)
{
    Terminal* t = T(a);
    Chan* k = K(c);
    if (bad || !k)
        return 0;
    k->received += size;
    if (!t->echo)
        return 0;
    for (Chan& out : t->chans) {
        if (out.outgoing && out.state == cmChannelStateConnected && out.name == k->name) {
            t->echo_buffers.emplace_back(data, data + size);
            auto& b = t->echo_buffers.back();
            if (Rv3G324mCallLogicalChannelSendData(
                    t->call, out.h, b.data(), static_cast<RvUint16>(b.size()))
                != 0)
                t->echo_buffers.pop_back();
        }
    }
    return 0;
}

int on_release(HAPPCALL a, HCALL, HAPPCHAN, HCHAN, RvUint8* buffer, RvUint32)
{
    auto& v = T(a)->echo_buffers;
    for (auto it = v.begin(); it != v.end(); ++it)
        if (it->data() == buffer) {
            v.erase(it);
            break;
        }
    return 0;
}

int on_channel_state(HAPPCHAN c, HCHAN h, int state, int)
{
    Chan* k = K(c);
    k->state = state;
    std::printf("channel %s %s: %s\n", k->outgoing ? "out" : "in", k->name.c_str(),
        channel_state_name(state));
    std::fflush(stdout);
    if (state == cmChannelStateOffering) {
        Terminal* t = k->owner;
        if (t && is_video(k->name) && k->name != t->video
            && cmCallMasterSlaveStatus(t->call) == cmMSMaster) {
            std::printf(
                "channel in %s: refused, the master sends %s\n", k->name.c_str(), t->video.c_str());
            std::fflush(stdout);
            cmChannelRejectReason(h, 10); // masterSlaveConflict
        } else {
            cmChannelAnswer(h);
        }
    }
    return 0;
}

// Opens each channel the master refused again, in the codec of the master's channel of that
// medium once it is here, and sends a multiplex table that covers it. The phone's call control
// has a rule of its own for following the master; this program keeps its own on purpose: it
// stands for an independent remote phone, and a platform program links no library above the
// platform.
void follow_master(Terminal& t)
{
    bool opened = false;
    for (size_t k = 0; k < t.conflicted.size();) {
        const bool video = is_video(t.conflicted[k]);
        std::string codec;
        for (const Chan& c : t.chans)
            if (!c.outgoing && !c.name.empty() && is_video(c.name) == video)
                codec = c.name;
        if (codec.empty()) {
            ++k;
            continue;
        }
        std::printf("channel %s opened again as %s\n", t.conflicted[k].c_str(), codec.c_str());
        t.conflicted.erase(t.conflicted.begin() + static_cast<long>(k));
        open_channel(t, codec.c_str(), video);
        opened = true;
    }
    if (opened) {
        Rv3G324mCallSendMultiplexEntryTable(t.call);
        std::fflush(stdout);
    }
}

int on_fast_update(HAPPCHAN c, HCHAN)
{
    std::printf("video fast update requested on %s\n", K(c)->name.c_str());
    std::fflush(stdout);
    return 0;
}

int on_message(HAPPCALL a, HCALL, RvPvtNodeId message)
{
    HPVT t = Rv3G324mGetValTree(T(a)->app);
    if (pvtGetNodeIdByPath(t, message, "indication.functionNotSupported") >= 0) {
        std::printf("functionNotSupported received\n");
        std::fflush(stdout);
    }
    // The master refused one of our channels as conflicting with its choice.
    RvInt32 lcn = -1;
    if (pvtGetNodeIdByPath(
            t, message, "response.openLogicalChannelReject.cause.masterSlaveConflict")
            >= 0
        && pvtGetByPath(t, message, "response.openLogicalChannelReject.forwardLogicalChannelNumber",
               nullptr, &lcn, nullptr)
            >= 0) {
        for (const Chan& c : T(a)->chans)
            if (c.outgoing && c.h && cmChannelGetNumber(c.h) == lcn) {
                std::printf("channel out %s: refused by the master\n", c.name.c_str());
                T(a)->conflicted.push_back(c.name);
            }
        std::fflush(stdout);
    }
    return 0;
}

int on_parameters(HAPPCHAN c, HCHAN, const char* name)
{
    K(c)->name = name;
    return 0;
}

int on_new_channel(HAPPCALL a, HCALL, HCHAN h, HAPPCHAN* out)
{
    Terminal* t = T(a);
    t->chans.emplace_back();
    t->chans.back().owner = t;
    t->chans.back().h = h;
    *out = reinterpret_cast<HAPPCHAN>(&t->chans.back());
    return 0;
}

int on_ms_status(HAPPCALL, HCALL h, RvUint32 status)
{
    std::printf("master/slave: %s\n",
        status == cmMSMaster      ? "master"
            : status == cmMSSlave ? "slave"
                                  : "failed");
    // Once the roles are known the terminal names its vendor, as phones do.
    if (status != cmMSError) {
        cmNonStandardIdentifier vendor{};
        vendor.t35CountryCode = 0xB5;
        vendor.manufacturerCode = 0x3234;
        const char product[] = "REMOTE-TERMINAL";
        const char version[] = "1.0";
        if (Rv3G324mCallSendVendorIdentification(h, &vendor,
                reinterpret_cast<const RvUint8*>(product), sizeof product - 1,
                reinterpret_cast<const RvUint8*>(version), sizeof version - 1)
            == 0)
            std::printf("vendor identification sent\n");
    }
    std::fflush(stdout);
    return 0;
}

int on_caps_response(HAPPCALL, HCALL, RvUint32 status)
{
    std::printf("capabilities: %s\n", status == cmCapAccept ? "accepted" : "refused");
    std::fflush(stdout);
    return 0;
}

uint8_t reverse_bits(uint8_t b)
{
    b = static_cast<uint8_t>((b & 0xf0) >> 4 | (b & 0x0f) << 4);
    b = static_cast<uint8_t>((b & 0xcc) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xaa) >> 1 | (b & 0x55) << 1);
}

int usage()
{
    std::fprintf(stderr,
        "usage: h324m_remote_terminal --config FILE (--pty PATHFILE | --device PATH) "
        "[--reverse-bits]\n"
        "       [--level 0-5] [--seconds N] [--hangup-after N] [--echo] [--send-audio]\n"
        "       [--send-uii TEXT] [--flow-control] [--video CODEC]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string config, pty_file, device;
    bool reverse = false, echo = false, send_audio = false, flow_control = false;
    std::string uii, video = "h263VideoCapability";
    int level = Rv3G324mMuxLevel2;
    double seconds = 30, hangup_after = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--reverse-bits")
            reverse = true;
        else if (a == "--echo")
            echo = true;
        else if (a == "--send-audio")
            send_audio = true;
        else if (a == "--flow-control")
            flow_control = true;
        else if (a == "--send-uii" && (v = value()))
            uii = v;
        else if (a == "--video" && (v = value()))
            video = v;
        else if ((a == "--config" || a == "--pty" || a == "--device" || a == "--level"
                     || a == "--seconds" || a == "--hangup-after")
            && (v = value())) {
            if (a == "--config")
                config = v;
            else if (a == "--pty")
                pty_file = v;
            else if (a == "--device")
                device = v;
            else if (a == "--level")
                level = std::atoi(v);
            else if (a == "--seconds")
                seconds = std::atof(v);
            else
                hangup_after = std::atof(v);
        } else {
            return usage();
        }
    }
    if (config.empty() || pty_file.empty() == device.empty())
        return usage();

    int fd;
    if (!pty_file.empty()) {
        fd = posix_openpt(O_RDWR | O_NOCTTY);
        if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0)
            return std::perror("pty"), 1;
        // The line carries bytes, not text.
        const char* slave = ptsname(fd);
        int s = open(slave, O_RDWR | O_NOCTTY);
        termios tio{};
        if (s >= 0 && tcgetattr(s, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(s, TCSANOW, &tio);
        }
        if (s >= 0)
            close(s);
        FILE* f = std::fopen(pty_file.c_str(), "w");
        if (!f)
            return std::perror(pty_file.c_str()), 1;
        std::fprintf(f, "%s\n", slave);
        std::fclose(f);
    } else {
        fd = open(device.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0)
            return std::perror(device.c_str()), 1;
        termios tio{};
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(fd, TCSANOW, &tio);
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    Terminal t;
    t.echo = echo;
    t.video = video;
    if (Rv3G324mInit() != 0 || Rv3G324mConstruct(ciCreateFileSource(config.c_str()), &t.app) != 0) {
        std::fprintf(stderr, "cannot build the stack from %s\n", config.c_str());
        return 1;
    }
    Rv3G324mCallEvHandlers ce{};
    ce.Rv3G324mEvCallStateChanged = on_state;
    ce.Rv3G324mEvCallReceiveMessage = on_message;
    ce.Rv3G324mEvCallLogicalChannelReleaseSendBuffer = on_release;
    ce.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt = on_data;
    cmChanEvent ch{};
    ch.cmEvChannelStateChanged = on_channel_state;
    ch.cmEvChannelParameters = on_parameters;
    ch.cmEvChannelVideoFastUpdatePicture = on_fast_update;
    cmControlEvent ctl{};
    ctl.cmEvCallNewChannel = on_new_channel;
    ctl.cmEvCallMasterSlaveStatus = on_ms_status;
    ctl.cmEvCallCapabilitiesResponse = on_caps_response;
    Rv3G324mCallSetEvHandlers(t.app, &ce, 19);
    cmSetChannelEventHandler(t.app, &ch, 18);
    cmSetControlEventHandler(t.app, &ctl, 17);
    Rv3G324mCallConstruct(t.app, reinterpret_cast<HAPPCALL>(&t), &t.call);
    Rv3G324mCallSetParam(t.call, Rv3G324mCallParamMultipleMessagesInPdu, 1);
    Rv3G324mCallSetParam(t.call, Rv3G324mCallParamWnsrp, 1);
    Rv3G324mCallSetMuxLevel(t.call, level, 160);
    Rv3G324mCallOpen(t.call);

    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    auto next = start;
    bool dropped = false;
    while (!t.idle) {
        double elapsed = std::chrono::duration<double>(clock::now() - start).count();
        if (elapsed > seconds)
            break;
        if (hangup_after >= 0 && elapsed > hangup_after && !dropped) {
            std::printf("hanging up\n");
            std::fflush(stdout);
            Rv3G324mCallDrop(t.call);
            dropped = true;
        }
        // One 160-byte slice every 20 ms, and whatever has arrived.
        next += std::chrono::milliseconds(20);
        uint8_t slice[160];
        RvUint32 n = sizeof slice;
        Rv3G324mCallSend(t.call, slice, &n);
        if (reverse)
            for (RvUint32 k = 0; k < n; ++k)
                slice[k] = reverse_bits(slice[k]);
        if (n && write(fd, slice, n) < 0 && errno != EAGAIN && errno != EIO)
            break;
        uint8_t in[512];
        ssize_t r;
        while ((r = read(fd, in, sizeof in)) > 0) {
            if (reverse)
                for (ssize_t k = 0; k < r; ++k)
                    in[k] = reverse_bits(in[k]);
            Rv3G324mCallReceive(t.call, in, static_cast<RvUint32>(r));
        }
        for (int k = 0; k < 3; ++k)
            Rv3G324mProcessEvents(t.app);
        if (!dropped)
            follow_master(t);
        if (t.channels_up && !dropped && (!uii.empty() || flow_control)) {
            if (!uii.empty()) {
                RvPvtNodeId node
                    = cmUserInputBuildAlphanumeric(t.app, uii.data(), static_cast<int>(uii.size()));
                if (node >= 0 && cmCallSendUserInput(t.call, node) == 0)
                    std::printf("user input sent: %s\n", uii.c_str());
                uii.clear();
            }
            if (flow_control) {
                HPVT tree = Rv3G324mGetValTree(t.app);
                RvPvtNodeId root = pvtAddRoot(tree, cmEmGetH245Syntax(t.app), 0, nullptr);
                if (root >= 0
                    && pvtSetByPath(tree, root, "command.flowControlCommand.scope.wholeMultiplex",
                           0, nullptr)
                        >= 0
                    && pvtSetByPath(tree, root,
                           "command.flowControlCommand.restriction.maximumBitRate", 320, nullptr)
                        >= 0
                    && Rv3G324mCallSendMessage(t.call, root) == 0)
                    std::printf("flow control sent\n");
                if (root >= 0)
                    pvtDelete(tree, root);
                flow_control = false;
            }
            std::fflush(stdout);
        }
        // A 32-byte audio frame every 20 ms once the audio channel is up (kept until the
        // stack releases it).
        for (Chan& c : t.chans) {
            if (!send_audio || dropped || !c.outgoing || c.state != cmChannelStateConnected
                || c.name != "genericAudioCapability")
                continue;
            t.echo_buffers.emplace_back(32, static_cast<uint8_t>(0x3c));
            auto& b = t.echo_buffers.back();
            if (Rv3G324mCallLogicalChannelSendData(
                    t.call, c.h, b.data(), static_cast<RvUint16>(b.size()))
                != 0)
                t.echo_buffers.pop_back();
        }
        auto wait
            = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count();
        if (wait > 0)
            poll(nullptr, 0, static_cast<int>(wait));
    }
    for (const Chan& c : t.chans)
        if (!c.outgoing)
            std::printf("received on %s: %zu bytes\n", c.name.c_str(), c.received);
    Rv3G324mCallStatistics st{};
    Rv3G324mCallGetStatistics(t.call, &st);
    std::printf(
        "line: %u bytes out, %u bytes in, %u CRC errors\n", st.outBytes, st.inBytes, st.crcErrors);
    Rv3G324mCallDestruct(t.call);
    Rv3G324mDestruct(t.app);
    Rv3G324mEnd();
    close(fd);
    return t.idle || !dropped ? 0 : 1;
}
