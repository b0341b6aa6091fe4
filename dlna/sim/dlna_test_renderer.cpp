// A media renderer for the tests, built on libupnp as a device: AVTransport, RenderingControl
// and ConnectionManager. It records every action it gets as one line in a log file
// ("<Action> <arg>=<value> ..."), events its transport state and volume through LastChange,
// fetches the URI it is told to play over HTTP into "<dir>/fetched.bin" (logging "FETCHED <n>"),
// answers Seek to "99:99:99" with UPnP error 711, and sends byebye when it gets SIGTERM.
//
// Usage: dlna_test_renderer <scratch dir> <friendly name>
#include <upnp/ActionRequest.h>
#include <upnp/SubscriptionRequest.h>
#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Writes its device and service descriptions into the scratch folder, lets libupnp serve that
// folder over HTTP, and then answers control requests and subscriptions through one callback until
// a signal ends the process. An action is logged first, then changes the shared transport or
// volume state, gets its answer, and last sends the changed state to subscribers. Play hands the
// stored URI to a thread of its own, which downloads it and logs the outcome. The folder must be
// set before anything is written or logged, and the descriptions must exist before the device is
// registered, because registration reads them by URL.
std::string g_dir;
// Default identity; a third command line argument replaces it before desc.xml is written, so the
// description and the UDN given to UpnpNotify agree.
std::string g_udn = "uuid:5e1f0000-0000-4000-8000-00000000d1a5";
// Filled in by UpnpRegisterRootDevice; events, accepted subscriptions and the final unregistering
// all need it.
UpnpDevice_Handle g_device = -1;
// Held only by record, so that lines from libupnp's callbacks, the fetch threads and main do not
// mix in calls.log.
std::mutex g_mutex;
// The UPnP TransportState value. It follows the requested actions alone: the end of a fetch does
// not change it.
std::string g_state = "NO_MEDIA_PRESENT";
// Kept across Stop and Pause, so each later Play fetches the same URI again until
// SetAVTransportURI replaces it.
std::string g_uri;
int g_volume = 20;
int g_mute = 0;

// Opens the log anew for each line. The stream is declared after the lock and so destroyed before
// it: the line is flushed and the file closed while the mutex is still held, and a test polling
// the file can see it at once.
void record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::ofstream log(g_dir + "/calls.log", std::ios::app);
    log << line << "\n";
}

// Plain XML; both users pass it through escaped before libupnp gets it. It carries state and URI
// together whichever of them changed, so the same document also serves as the first event of a new
// subscription.
std::string avt_lastchange()
{
    return "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
           "<TransportState val=\""
        + g_state + "\"/><AVTransportURI val=\"" + g_uri + "\"/></InstanceID></Event>";
}

// Counterpart of avt_lastchange for volume and mute: with the start values it reports Master
// volume 20 and mute 0.
std::string rcs_lastchange()
{
    return "<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/RCS/\"><InstanceID val=\"0\">"
           "<Volume channel=\"Master\" val=\""
        + std::to_string(g_volume) + "\"/><Mute channel=\"Master\" val=\"" + std::to_string(g_mute)
        + "\"/></InstanceID></Event>";
}

// libupnp writes evented values as they are: the LastChange document goes escaped.
std::string escaped(const std::string& text)
{
    // Each input character is looked at once, so the ampersand of an inserted entity is not
    // escaped again: a<b becomes a&lt;b.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void notify(const char* service_id, const std::string& lastchange)
{
    // Held in a named local because values points into its buffer for the whole UpnpNotify call.
    const std::string value = escaped(lastchange);
    const char* names[] = {"LastChange"};
    const char* values[] = {value.c_str()};
    UpnpNotify(g_device, g_udn.c_str(), service_id, names, values, 1);
}

// Takes the first element of that name anywhere in the request and copies its first text node. A
// missing element and an empty one both give an empty string, so callers cannot tell them apart.
std::string argument(IXML_Document* request, const char* name)
{
    IXML_NodeList* list = ixmlDocument_getElementsByTagName(request, name);
    std::string value;
    if (list != nullptr) {
        // The item is null when no element has the name, and an empty element has no first child;
        // both cases leave value empty.
        IXML_Node* node = ixmlNodeList_item(list, 0);
        IXML_Node* text = node != nullptr ? ixmlNode_getFirstChild(node) : nullptr;
        if (text != nullptr && ixmlNode_getNodeValue(text) != nullptr)
            value = ixmlNode_getNodeValue(text);
        // Frees the list alone; the nodes belong to the request document.
        ixmlNodeList_free(list);
    }
    return value;
}

// Plain HTTP/1.0 GET of an http://host:port/path URL; the body into fetched.bin.
void fetch(std::string url)
{
    // rfind with position 0 tests the prefix only. Anything else, including the empty URI of a
    // Play that comes before any SetAVTransportURI, ends here without a line in the log.
    if (url.rfind("http://", 0) != 0)
        return;
    // Skips the seven characters of the scheme. A rest of host:8200/a.mp3 splits into host_port
    // host:8200 and path /a.mp3, then host and port 8200. Without a slash or colon, substr up to
    // npos takes the whole string, and path / or port 80 fills the gap.
    const std::string rest = url.substr(7);
    const size_t slash = rest.find('/');
    const std::string host_port = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = host_port.find(':');
    const std::string host = host_port.substr(0, colon);
    const int port = colon == std::string::npos ? 80 : std::atoi(host_port.c_str() + colon + 1);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton reads dotted IPv4 numbers and looks up no names. The wildcard address names no
    // particular host to connect to, so the loopback takes its place.
    inet_pton(AF_INET, host == "0.0.0.0" ? "127.0.0.1" : host.c_str(), &address.sin_addr);
    // Ten seconds for each recv, not for the whole transfer; a server that falls silent ends the
    // receive loop just as a closed connection does.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        record("FETCHFAILED connect");
        return;
    }
    // HTTP/1.0 without keep-alive lets the server mark the end of the body by closing the
    // connection. The loop below depends on that, as it reads no Content-Length.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host_port + "\r\n\r\n";
    // With MSG_NOSIGNAL a peer that has already closed causes an error return instead of a
    // SIGPIPE, which would end the whole renderer.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        // Zero is the server's close; a negative value is an error or the timeout.
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // Index of the blank line that ends the head, so the body starts four characters later.
    const size_t body = answer.find("\r\n\r\n");
    const std::string status = answer.substr(0, answer.find("\r\n"));
    // The spaces around 200 keep it from matching inside a longer number. Redirects and partial
    // content count as failures too, and an empty answer is logged with an empty status.
    if (body == std::string::npos || status.find(" 200 ") == std::string::npos) {
        record("FETCHFAILED " + status);
        return;
    }
    // Keeps the response head, blank line included, beside the body so that a test can look at the
    // headers. The temporary stream closes at the end of this statement.
    std::ofstream(g_dir + "/fetched.head", std::ios::binary | std::ios::trunc)
        << answer.substr(0, body + 4);
    std::ofstream out(g_dir + "/fetched.bin", std::ios::binary | std::ios::trunc);
    out.write(answer.data() + body + 4, static_cast<std::streamsize>(answer.size() - body - 4));
    // Closed before the log line is written: whoever sees FETCHED can read the complete file.
    out.close();
    // The count is body bytes only: a 15-character status line, the 4-character separator and abc
    // make 22 in all, and 22 - 15 - 4 gives 3.
    record("FETCHED " + std::to_string(answer.size() - body - 4));
}

// Handles the actions of all three services by name. Failure is reported through the request's
// error code, while the return value is 0 on every path.
int on_action(UpnpActionRequest* request)
{
    const std::string name = UpnpActionRequest_get_ActionName_cstr(request);
    const std::string service = UpnpActionRequest_get_ServiceID_cstr(request);
    IXML_Document* in = UpnpActionRequest_get_ActionRequest(request);
    // Chosen by a part of the service id, with ConnectionManager as the fallback;
    // urn:upnp-org:serviceId:RenderingControl gives the RenderingControl type. It becomes the
    // namespace of the response element.
    const char* type = service.find("AVTransport") != std::string::npos
        ? "urn:schemas-upnp-org:service:AVTransport:1"
        : service.find("RenderingControl") != std::string::npos
        ? "urn:schemas-upnp-org:service:RenderingControl:1"
        : "urn:schemas-upnp-org:service:ConnectionManager:1";
    // Starts null because UpnpAddToActionResponse creates the document on its first call and
    // extends it on later ones.
    IXML_Document* out = nullptr;
    auto answer = [&](const char* arg, const std::string& value) {
        UpnpAddToActionResponse(&out, name.c_str(), type, arg, value.c_str());
    };
    std::string line = name;
    // The log follows this order, not that of the request, so expected lines are stable: Seek
    // InstanceID=0 Unit=REL_TIME Target=0:01:00.
    static const char* const kArgs[] = {"InstanceID", "CurrentURI", "CurrentURIMetaData", "Speed",
        "Unit", "Target", "Channel", "DesiredVolume", "DesiredMute"};
    for (const char* arg : kArgs) {
        // Missing and empty arguments both leave no trace in the line.
        const std::string value = argument(in, arg);
        if (!value.empty())
            line += std::string(" ") + arg + "=" + value;
    }
    // Logged before the action is carried out, so rejected seeks and unknown actions appear too,
    // and a Play line comes before the FETCHED line it leads to.
    record(line);
    // The branches only mark what changed; the events go out at the end, once state and answer are
    // complete.
    bool avt_changed = false;
    bool rcs_changed = false;
    if (name == "SetAVTransportURI") {
        g_uri = argument(in, "CurrentURI");
        g_state = "STOPPED";
        avt_changed = true;
        out = UpnpMakeActionResponse(name.c_str(), type, 0, nullptr);
    } else if (name == "Play") {
        g_state = "PLAYING";
        avt_changed = true;
        // std::thread copies g_uri, so a later SetAVTransportURI does not affect this download.
        // Detached, it lets the action be answered without waiting for the transfer.
        std::thread(fetch, g_uri).detach();
        out = UpnpMakeActionResponse(name.c_str(), type, 0, nullptr);
    } else if (name == "Pause" || name == "Stop") {
        // Changes the reported state only; a fetch already running goes on to its end.
        g_state = name == "Pause" ? "PAUSED_PLAYBACK" : "STOPPED";
        avt_changed = true;
        out = UpnpMakeActionResponse(name.c_str(), type, 0, nullptr);
    } else if (name == "Seek") {
        // Returns before any result is set, so the controller gets the UPnP error.
        if (argument(in, "Target") == "99:99:99") {
            UpnpActionRequest_set_ErrCode(request, 711);
            UpnpActionRequest_strcpy_ErrStr(request, "Illegal seek target");
            return 0;
        }
        // An accepted seek moves nothing: GetPositionInfo goes on reporting 0:01:05.
        out = UpnpMakeActionResponse(name.c_str(), type, 0, nullptr);
    } else if (name == "GetTransportInfo") {
        answer("CurrentTransportState", g_state);
        answer("CurrentTransportStatus", "OK");
        answer("CurrentSpeed", "1");
    } else if (name == "GetPositionInfo") {
        // Apart from the URI these are constants, the same in every transport state, so a test can
        // expect 65 seconds into a track of 180.
        answer("Track", "1");
        answer("TrackDuration", "0:03:00");
        answer("TrackMetaData", "NOT_IMPLEMENTED");
        answer("TrackURI", g_uri);
        answer("RelTime", "0:01:05");
        answer("AbsTime", "NOT_IMPLEMENTED");
        answer("RelCount", "2147483647");
        answer("AbsCount", "NOT_IMPLEMENTED");
    } else if (name == "GetMediaInfo") {
        answer("NrTracks", "1");
        answer("MediaDuration", "0:03:00");
        answer("CurrentURI", g_uri);
        answer("CurrentURIMetaData", "NOT_IMPLEMENTED");
        answer("NextURI", "");
        answer("NextURIMetaData", "NOT_IMPLEMENTED");
        answer("PlayMedium", "NETWORK");
        answer("RecordMedium", "NOT_IMPLEMENTED");
        answer("WriteStatus", "NOT_IMPLEMENTED");
    } else if (name == "GetVolume") {
        answer("CurrentVolume", std::to_string(g_volume));
    } else if (name == "SetVolume") {
        // atoi turns a missing or non-numeric argument into 0.
        g_volume = std::atoi(argument(in, "DesiredVolume").c_str());
        rcs_changed = true;
        out = UpnpMakeActionResponse(name.c_str(), type, 0, nullptr);
    } else if (name == "GetMute") {
        answer("CurrentMute", std::to_string(g_mute));
    } else if (name == "SetMute") {
        g_mute = std::atoi(argument(in, "DesiredMute").c_str());
        rcs_changed = true;
        out = UpnpMakeActionResponse(name.c_str(), type, 0, nullptr);
    } else if (name == "GetProtocolInfo") {
        answer("Source", "");
        // Two comma-separated entries of protocol, network, MIME type and extra field: MP3 with a
        // DLNA profile name, MP4 with a wildcard.
        answer("Sink", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3,http-get:*:video/mp4:*");
    } else {
        UpnpActionRequest_set_ErrCode(request, 401);
        UpnpActionRequest_strcpy_ErrStr(request, "Invalid Action");
        return 0;
    }
    if (out == nullptr)
        out = UpnpMakeActionResponse(name.c_str(), type, 0, nullptr);
    UpnpActionRequest_set_ErrCode(request, UPNP_E_SUCCESS);
    // libupnp takes over the document and frees it after sending, so it is not freed here.
    UpnpActionRequest_set_ActionResult(request, out);
    // The answer leaves when this callback returns, so a subscriber may see the event before the
    // controller sees the answer.
    if (avt_changed)
        notify("urn:upnp-org:serviceId:AVTransport", avt_lastchange());
    if (rcs_changed)
        notify("urn:upnp-org:serviceId:RenderingControl", rcs_lastchange());
    return 0;
}

// Called by libupnp on its own threads; the type decides what event points to. Other event types
// are ignored.
int on_event(Upnp_EventType type, const void* event, void*)
{
    if (type == UPNP_CONTROL_ACTION_REQUEST)
        return on_action(static_cast<UpnpActionRequest*>(const_cast<void*>(event)));
    if (type == UPNP_EVENT_SUBSCRIPTION_REQUEST) {
        auto* request = static_cast<const UpnpSubscriptionRequest*>(event);
        const std::string service = UpnpSubscriptionRequest_get_ServiceId_cstr(request);
        record("SUBSCRIBE " + service);
        // A subscriber first receives the current values, so accepting needs a complete event:
        // LastChange for the first two services, an empty SourceProtocolInfo for
        // ConnectionManager.
        std::string value
            = escaped(service.find("AVTransport") != std::string::npos      ? avt_lastchange()
                    : service.find("RenderingControl") != std::string::npos ? rcs_lastchange()
                                                                            : std::string());
        const char* names[]
            = {service.find("ConnectionManager") != std::string::npos ? "SourceProtocolInfo"
                                                                      : "LastChange"};
        const char* values[] = {value.c_str()};
        UpnpAcceptSubscription(g_device, UpnpSubscriptionRequest_get_UDN_cstr(request),
            service.c_str(), names, values, 1, UpnpSubscriptionRequest_get_SID_cstr(request));
    }
    return 0;
}

void write_file(const std::string& name, const std::string& text)
{
    // Replaces an existing file; the temporary stream has written and closed it when the statement
    // ends.
    std::ofstream(g_dir + "/" + name) << text;
}

// Outermost of the text builders: arg results are joined into action, and action and var results
// into this. The pieces are inserted as they are, so they must already be valid XML.
std::string scpd(const std::string& actions, const std::string& variables)
{
    return "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>"
        + actions + "</actionList><serviceStateTable>" + variables + "</serviceStateTable></scpd>";
}

std::string action(const std::string& name, const std::string& arguments)
{
    return "<action><name>" + name + "</name><argumentList>" + arguments
        + "</argumentList></action>";
}

// The variable must also be declared with var in the same document, since the argument takes its
// data type from there.
std::string arg(const std::string& name, const char* direction, const std::string& variable)
{
    return "<argument><name>" + name + "</name><direction>" + direction
        + "</direction><relatedStateVariable>" + variable + "</relatedStateVariable></argument>";
}

// The extra text goes right after the data type, where an allowed value list or range belongs.
std::string var(
    const std::string& name, const char* type, const std::string& extra = "", bool evented = false)
{
    return std::string("<stateVariable sendEvents=\"") + (evented ? "yes" : "no") + "\"><name>"
        + name + "</name><dataType>" + type + "</dataType>" + extra + "</stateVariable>";
}

// Needs g_dir and g_udn in their final form. The name goes into desc.xml unescaped.
void write_description(const std::string& name)
{
    const std::string id = arg("InstanceID", "in", "A_ARG_TYPE_InstanceID");
    write_file("avt.xml",
        scpd(action("SetAVTransportURI",
                 id + arg("CurrentURI", "in", "AVTransportURI")
                     + arg("CurrentURIMetaData", "in", "AVTransportURIMetaData"))
                + action("Play", id + arg("Speed", "in", "TransportPlaySpeed"))
                + action("Pause", id) + action("Stop", id)
                + action("Seek",
                    id + arg("Unit", "in", "A_ARG_TYPE_SeekMode")
                        + arg("Target", "in", "A_ARG_TYPE_SeekTarget"))
                + action("GetTransportInfo",
                    id + arg("CurrentTransportState", "out", "TransportState")
                        + arg("CurrentTransportStatus", "out", "TransportStatus")
                        + arg("CurrentSpeed", "out", "TransportPlaySpeed"))
                + action("GetPositionInfo", id + arg("Track", "out", "CurrentTrack"))
                + action("GetMediaInfo", id + arg("NrTracks", "out", "NumberOfTracks")),
            var("A_ARG_TYPE_InstanceID", "ui4") + var("AVTransportURI", "string")
                + var("AVTransportURIMetaData", "string")
                + var("TransportPlaySpeed", "string",
                    "<allowedValueList><allowedValue>1</allowedValue></allowedValueList>")
                + var("TransportState", "string") + var("TransportStatus", "string")
                + var("A_ARG_TYPE_SeekMode", "string") + var("A_ARG_TYPE_SeekTarget", "string")
                + var("CurrentTrack", "ui4") + var("NumberOfTracks", "ui4")
                + var("LastChange", "string", "", true)));
    // Volume and mute are not evented themselves; subscribers learn of them inside LastChange.
    write_file("rcs.xml",
        scpd(action("GetVolume",
                 id + arg("Channel", "in", "A_ARG_TYPE_Channel")
                     + arg("CurrentVolume", "out", "Volume"))
                + action("SetVolume",
                    id + arg("Channel", "in", "A_ARG_TYPE_Channel")
                        + arg("DesiredVolume", "in", "Volume"))
                + action("GetMute",
                    id + arg("Channel", "in", "A_ARG_TYPE_Channel")
                        + arg("CurrentMute", "out", "Mute"))
                + action("SetMute",
                    id + arg("Channel", "in", "A_ARG_TYPE_Channel")
                        + arg("DesiredMute", "in", "Mute")),
            var("A_ARG_TYPE_InstanceID", "ui4") + var("A_ARG_TYPE_Channel", "string")
                + var("Volume", "ui2",
                    "<allowedValueRange><minimum>0</minimum><maximum>100</maximum><step>1</step>"
                    "</allowedValueRange>")
                + var("Mute", "boolean") + var("LastChange", "string", "", true)));
    write_file("cms.xml",
        scpd(action("GetProtocolInfo",
                 arg("Source", "out", "SourceProtocolInfo")
                     + arg("Sink", "out", "SinkProtocolInfo")),
            var("SourceProtocolInfo", "string", "", true)
                + var("SinkProtocolInfo", "string", "", true)));
    // The id given here comes back as the service id in requests and subscriptions, where
    // on_action and on_event search for it, and it must match the ids passed to notify.
    auto service = [](const char* type, const char* id, const char* file) {
        return std::string("<service><serviceType>urn:schemas-upnp-org:service:") + type
            + ":1</serviceType><serviceId>urn:upnp-org:serviceId:" + id + "</serviceId><SCPDURL>/"
            + file + "</SCPDURL><controlURL>/ctl/" + id + "</controlURL><eventSubURL>/evt/" + id
            + "</eventSubURL></service>";
    };
    write_file("desc.xml",
        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
        "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\"><specVersion><major>1</major>"
        "<minor>0</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:"
        "MediaRenderer:1</deviceType><dlna:X_DLNADOC>DMR-1.50</dlna:X_DLNADOC><friendlyName>"
            + name
            + "</friendlyName><manufacturer>Test Bench</manufacturer><modelName>Recording "
              "Renderer</modelName><UDN>"
            + g_udn
            + "</UDN><iconList><icon><mimetype>image/png</mimetype><width>48</width><height>48"
              "</height><depth>24</depth><url>/icon.png</url></icon></iconList><serviceList>"
            + service("AVTransport", "AVTransport", "avt.xml")
            + service("RenderingControl", "RenderingControl", "rcs.xml")
            + service("ConnectionManager", "ConnectionManager", "cms.xml")
            + "</serviceList></device></root>");
}

} // namespace

// Exits with 2 for missing arguments, 1 when libupnp fails to start or register, and 0 after a
// stop signal.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <dir> <friendly name>\n", argv[0]);
        return 2;
    }
    g_dir = argv[1];
    if (argc > 3)
        g_udn = argv[3];
    // Before registration, which downloads and parses desc.xml.
    write_description(argv[2]);
    // Every thread inherits the blocked signals; the main thread takes them with sigwait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Has to come before UpnpInit starts the library's threads: a SIGTERM reaching a thread that
    // does not block it would end the process at once, without byebye.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Port 0 leaves the choice to the library; UpnpGetServerPort tells the result below.
    if (UpnpInit("127.0.0.1", 0) != UPNP_E_SUCCESS) {
#pragma GCC diagnostic pop
        std::fprintf(stderr, "renderer: UpnpInit failed\n");
        return 1;
    }
    // Must precede registration: the library fetches the description from this very web server.
    UpnpSetWebServerRootDir(g_dir.c_str());
    const std::string url = "http://127.0.0.1:" + std::to_string(UpnpGetServerPort()) + "/desc.xml";
    if (UpnpRegisterRootDevice(url.c_str(), on_event, nullptr, &g_device) != UPNP_E_SUCCESS) {
        std::fprintf(stderr, "renderer: register failed\n");
        UpnpFinish();
        return 1;
    }
    // The advertisement is valid for 100 seconds.
    UpnpSendAdvertisement(g_device, 100);
    // Written after registration, so a test that waits for this line gets a URL that already
    // works.
    record("READY " + url);
    int signal_number = 0;
    sigwait(&stop, &signal_number);
    // While the library is still running, since UpnpFinish shuts down what sends the message.
    UpnpUnRegisterRootDevice(g_device); // byebye
    UpnpFinish();
    return 0;
}
