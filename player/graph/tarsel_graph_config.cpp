// Graph configuration file readers shared by the player and recorder builders.
#include "tarsel_graph_config.h"

#include <android/log.h>

#include <cstdlib>
#include <cstring>

namespace {

// Size passed to fileGetLine for one read. The line arrays are declared one byte larger, 134, so a
// terminator added after 133 characters still fits.
constexpr int kLineBuffer = 133;
// Upper limit for id_number_of_components: 15 is accepted, 16 reports failure before a component
// is added.
constexpr unsigned long kMaxComponents = 15;
// Ports of one direction a component may have. The files name one or two; a count past this
// (a corrupt file, a negative number) would have the reader create ports until memory ran out.
constexpr int kMaxPortsPerDirection = 32;
// Values in the component file start at this fixed column, whatever the first five characters
// spell. With 5, "abcdeXYZ" gives "XYZ".
constexpr size_t kValueColumn = 5;

// One row of a kind table. Rows are tried from the top and the first match wins.
struct KindName {
    const char* name;
    TARSEL_E_GRAPH_COMPONENT_TYPE type;
};

// clang-format off
const KindName kPlayerKinds[] = {
    {"demuxer", TARSEL_E_GRAPH_DEMUXER},           {"clock", TARSEL_E_GRAPH_CLOCK},
    {"video_decoder", TARSEL_E_GRAPH_VIDEO_DECODER}, {"video_processor", TARSEL_E_GRAPH_VIDEO_PROCESSOR},
    {"video_scheduler", TARSEL_E_GRAPH_VIDEO_SCHEDULER}, {"video_render", TARSEL_E_GRAPH_VIDEO_RENDER},
    {"audio_decoder", TARSEL_E_GRAPH_AUDIO_DECODER}, {"audio_processor", TARSEL_E_GRAPH_AUDIO_PROCESSOR},
    {"audio_render", TARSEL_E_GRAPH_AUDIO_RENDER},
};
// The two tables are separate: a kind listed for one builder is not tried for the other, so a kind
// both should know needs a row in each.
const KindName kRecorderKinds[] = {
    {"muxer", TARSEL_E_GRAPH_MUXER},               {"video_encoder", TARSEL_E_GRAPH_VIDEO_ENCODER},
    {"video_source", TARSEL_E_GRAPH_VIDEO_SOURCE}, {"audio_encoder", TARSEL_E_GRAPH_AUDIO_ENCODER},
    {"audio_source", TARSEL_E_GRAPH_AUDIO_SOURCE},
};
// clang-format on

void strip_line_end(char* line, const char* chars)
{
    // Cuts the whole run of trailing characters found in chars, not just one: "[abc]\r\n" with
    // "\r\n]" becomes "[abc". A line made up of such characters becomes empty.
    size_t n = strlen(line);
    while (n > 0 && strchr(chars, line[n - 1]) != nullptr) {
        line[--n] = '\0';
    }
}

// The log tag of the builder that reads a file.
const char* builder_tag(TarselGraphConfigOwner owner)
{
    return owner == TarselGraphConfigOwner::player ? "TarselGraph-PlayerBuilder"
                                                   : "TarselGraph-RecorderBuilder";
}

// The result points into the caller's line buffer, so it must be used before the next read
// overwrites it. A line of five characters or fewer gives an empty string, not null.
const char* value_of(const char* line)
{
    return strlen(line) > kValueColumn ? line + kValueColumn : "";
}

// Reads a file line by line through the OS layer, closing it whatever happens.
class LineReader {
public:
    // A null file layer or path leaves the handle null, just like a failed open, so callers need
    // the one test open(). next() uses file_ and handle_ unchecked and may be called after open()
    // has returned true.
    LineReader(TarselOA_FILE* file, const char* path)
        : file_(file),
          handle_(file != nullptr && path != nullptr ? file->fileOpen(path, TARSEL_FILE_READ, 0)
                                                     : nullptr)
    { }
    ~LineReader()
    {
        if (handle_ != nullptr) {
            file_->fileClose(handle_);
        }
    }
    // A copy would hold the same handle and close it a second time.
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    bool open() const { return handle_ != nullptr; }
    bool next(char* line) { return file_->fileGetLine(line, kLineBuffer, handle_) != nullptr; }

private:
    TarselOA_FILE* file_;
    TarselFileHandle handle_;
};

} // namespace

// The codec matters for the two play kinds with audio; the video and record kinds ignore it. The
// paths are string literals, so the caller must not free them.
const char* tarsel_connection_file(int32_t kind, int32_t audioCodec)
{
    const bool pcm = audioCodec == 2;
    switch (kind) {
    case TARSEL_E_GRAPH_PLAY_AUDIO:
        return pcm ? "/system/etc/tarselgraph_connect_pcmonly.cfg"
                   : "/system/etc/tarselgraph_connect_audioonly.cfg";
    case TARSEL_E_GRAPH_PLAY_VIDEO:
        return "/system/etc/tarselgraph_connect_videoonly.cfg";
    case TARSEL_E_GRAPH_PLAY_BOTH:
        return pcm ? "/system/etc/tarselgraph_connect_pcmvideo.cfg"
                   : "/system/etc/tarselgraph_connect_audiovideo.cfg";
    case TARSEL_E_GRAPH_RECORD_BOTH:
        return "/system/etc/tarselgraph_connect_recorder.cfg";
    case TARSEL_E_GRAPH_RECORD_AUDIO:
        return "/system/etc/tarselgraph_connect_recorder_audioonly.cfg";
    case TARSEL_E_GRAPH_RECORD_VIDEO:
        return "/system/etc/tarselgraph_connect_recorder_videoonly.cfg";
    default:
        return nullptr;
    }
}

TARSEL_E_GRAPH_COMPONENT_TYPE tarsel_component_kind(const char* name, TarselGraphConfigOwner owner)
{
    const KindName* list = owner == TarselGraphConfigOwner::player ? kPlayerKinds : kRecorderKinds;
    // The length is chosen by the same test as the table: the lists have 9 and 5 rows, and a
    // mismatched pair could read past the shorter one.
    size_t count = owner == TarselGraphConfigOwner::player ? std::size(kPlayerKinds)
                                                           : std::size(kRecorderKinds);
    for (size_t i = 0; i < count; ++i) {
        if (tarsel_name_matches(name, list[i].name)) {
            return list[i].type;
        }
    }
    return TARSEL_E_GRAPH_COMPONENT_NONE;
}

// Keys build on what earlier lines selected, so their order in the file matters: the component
// count, then for a component its index, port counts and type, then its ports one by one.
// Components and ports created before a failure stay in the graph; nothing is rolled back here.
int tarsel_load_graph_configure(TarselOA_FILE* file, const char* path, int32_t kind,
    TarselGraphOMX* graph, TarselGraphConfigOwner owner)
{
    if (kind == TARSEL_E_GRAPH_NONE || path == nullptr || graph == nullptr) {
        return 0;
    }
    LineReader reader(file, path);
    if (!reader.open()) {
        // A recorder logs the failed open; a player gets 0 without a log line.
        if (owner == TarselGraphConfigOwner::recorder) {
            __android_log_print(ANDROID_LOG_ERROR, builder_tag(owner), "TARSEL_NULL == hFile");
        }
        return 0;
    }
    // A file without a reporting key therefore counts as failed.
    int result = 0;
    bool failed = false;
    TarselGraphComponent* component = nullptr;
    TarselGraphPortPtr port;
    char line[kLineBuffer + 1];
    while (reader.next(line)) {
        if (strncmp(line, "id_", 3) != 0) {
            continue;
        }
        strip_line_end(line, "\r\n");
        // The last '=' splits the line, and it must stand at index 4 or later, so that at least
        // one character follows "id_". "id_=7" is skipped, "id_x=7" goes on.
        char* equals = strrchr(line, '=');
        if (equals == nullptr || equals - line < 4) {
            continue;
        }
        // After a failed key, the next well-formed id_ line ends the reading, so nothing further
        // is applied.
        if (failed) {
            break;
        }
        // The key keeps its '=', which is why the names compared below end in one. The match is
        // exact: "id_port_index =3" is an unknown key and is ignored.
        std::string key(line, static_cast<size_t>(equals - line) + 1);
        const char* value = equals + 1;
        // atoi gives 0 for text without leading digits, which is harmless for id_component_type,
        // as that key reads value instead.
        const int number = atoi(value);
        auto report = [&](bool ok) {
            result = ok ? 1 : 0;
            failed = !ok;
        };
        if (key == "id_graph_type=") {
            report(number == kind);
        } else if (key == "id_number_of_components=") {
            bool ok = number >= 0 && static_cast<unsigned long>(number) <= kMaxComponents;
            // A player's loop starts at 1, so its count includes index 0, which is not added here.
            // A count of 10 adds 1 to 9 for a player and 0 to 9 for a recorder.
            unsigned long first = owner == TarselGraphConfigOwner::player ? 1 : 0;
            for (unsigned long i = first; ok && i < static_cast<unsigned long>(number); ++i) {
                ok = graph->addComponent(i) == 0;
            }
            report(ok);
        } else if (key == "id_component_index=") {
            // An index the graph does not know leaves component null, and the count and type keys
            // then report failure. The port selected earlier stays selected, so a new
            // id_port_index must come before further port lines.
            component = graph->getComponent(static_cast<unsigned long>(number)).get();
        } else if (key == "id_number_of_inputports=") {
            // The range is checked before the cast, since -1 as uint32_t would be 4294967295.
            report(component != nullptr && number >= 0 && number <= kMaxPortsPerDirection
                && component->setInPortNum(static_cast<uint32_t>(number)) == 0);
        } else if (key == "id_number_of_outputports=") {
            report(component != nullptr && number >= 0 && number <= kMaxPortsPerDirection
                && component->setOutPortNum(static_cast<uint32_t>(number)) == 0);
        } else if (key == "id_component_type=") {
            bool ok = component != nullptr
                && component->setComponentType(tarsel_component_kind(value, owner)) == 0;
            // Ports are created here, with indexes from 0 to getPortNum() - 1, so the port counts
            // must stand above the type in the file and id_port_index below it.
            for (unsigned long p = 0; ok && component != nullptr && p < component->getPortNum();
                 ++p) {
                ok = component->addPort(p) == 0;
            }
            report(ok);
        } else if (key == "id_port_index=") {
            port = component != nullptr ? component->getPort(static_cast<unsigned long>(number))
                                        : nullptr;
            // This break leaves the read loop at once, while other failed keys let reading go on
            // to the next id_ line.
            if (port == nullptr) {
                report(false);
                break;
            }
            port->setPortIndex(static_cast<uint32_t>(number));
        } else if (key == "id_port_direction=") {
            if (port != nullptr) {
                port->setDirection(number);
            }
        } else if (key == "id_connectec_component_index=") {
            // Components are created together by the count key, so a port may be connected to one
            // whose own lines come further down.
            if (port != nullptr) {
                port->setConnectedComponent(
                    graph->getComponent(static_cast<unsigned long>(number)).get());
            }
        } else if (key == "id_connectec_port_index=") {
            if (port != nullptr) {
                port->setConnectedPortIndex(static_cast<uint32_t>(number));
            }
        } else if (key == "id_allocate_buffer=") {
            // Without a selected port this key reports failure, whereas the direction and
            // connection keys are skipped.
            report(port != nullptr && port->setIsAllocateBuffer(number) == 0);
        }
    }
    return result;
}

namespace {

// The section reader of the component file; wanted==null reads every section.
int read_sections(TarselOA_FILE* file, const char* path, const char* wanted,
    TarselGraphComponent* one, int* tunnel, TarselGraphOMX* graph, unsigned long first,
    const std::function<std::string(TarselGraphComponent*)>* tagOf, TarselGraphConfigOwner owner)
{
    LineReader reader(file, path);
    if (!reader.open()) {
        __android_log_print(
            ANDROID_LOG_ERROR, builder_tag(owner), "Failed to open priority file %s\n", path);
        return 0;
    }
    // State 0 looks for a section header, 1 waits for the role line, 2 for the name and 3 for the
    // tunnel flag. Lines are recognised by their first letter, so within a section they must come
    // in that order.
    int state = 0;
    TarselGraphComponent* current = nullptr;
    char line[kLineBuffer + 1];
    while (reader.next(line)) {
        // Dropping ']' along with the line end lets the text after '[' be compared directly as the
        // tag.
        strip_line_end(line, "\r\n]");
        const char c = line[0];
        if (state == 0) {
            if (c != '[') {
                continue;
            }
            const char* tag = line + 1;
            if (wanted != nullptr) {
                if (strcmp(tag, wanted) == 0) {
                    current = one;
                    state = 1;
                }
                continue;
            }
            // The first component with this tag takes the section. If none matches, the state
            // stays 0 and the section's lines are passed over.
            for (unsigned long i = first; i < graph->getComponentNum(); ++i) {
                TarselGraphComponentPtr candidate = graph->getComponent(i);
                if (candidate != nullptr && (*tagOf)(candidate.get()) == tag) {
                    current = candidate.get();
                    state = 1;
                    break;
                }
            }
            continue;
        }
        if (state == 1) {
            // A role line moves on even with an empty value; the name and flag lines need more
            // than five characters to count.
            if (c == 'r') {
                (void)current->setRoleName(value_of(line));
                state = 2;
            }
            continue;
        }
        if (state == 2) {
            // A new header or a second role line before the name means the section is broken,
            // which ends the read for both callers.
            if (c == '[' || c == 'r') {
                return 0;
            }
            if (c == 'n' && strlen(line) > kValueColumn) {
                (void)current->setComponentName(value_of(line));
                state = 3;
            }
            continue;
        }
        if (c == '[') {
            return 0;
        }
        if (c == 'c' && strlen(line) > kValueColumn) {
            int flag = atoi(value_of(line));
            if (tunnel != nullptr) {
                *tunnel = flag;
            }
            current->setTunnel(flag);
            // A single-section read is finished here; the other kind goes back to looking for a
            // header.
            if (wanted != nullptr) {
                return 1;
            }
            state = 0;
        }
    }
    // At the end of the file a single-section read has not completed its section, so it fails. A
    // read of the whole file succeeds even if no tag matched.
    return wanted != nullptr ? 0 : 1;
}

} // namespace

int tarsel_load_component_section(TarselOA_FILE* file, const char* path, const char* tag,
    TarselGraphComponent* component, int* tunnel, TarselGraphConfigOwner owner)
{
    if (tag == nullptr || component == nullptr) {
        return 0;
    }
    // The null graph and tagOf are not touched, because a non-null tag keeps read_sections out of
    // the component search.
    return read_sections(file, path, tag, component, tunnel, nullptr, 0, nullptr, owner);
}

int tarsel_load_all_component_sections(TarselOA_FILE* file, const char* path, TarselGraphOMX* graph,
    unsigned long first, const std::function<std::string(TarselGraphComponent*)>& tagOf,
    TarselGraphConfigOwner owner)
{
    // Components filled before a broken section keep their new role, name and flag even though the
    // result is 0.
    if (graph == nullptr) {
        return 0;
    }
    return read_sections(file, path, nullptr, nullptr, nullptr, graph, first, &tagOf, owner);
}
