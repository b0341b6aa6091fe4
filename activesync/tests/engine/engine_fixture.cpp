// Fixture of the session half's in-process tests (see the header).
#include "engine_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zjx/base/fd.h>

#include <letterbase/letterbase.h>

#include "eas_dispatcher.h"
#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session.h"
#include "eas_session_data.h"
#include "eas_sync.h"

// An unset variable gives an empty string, which SetUp checks before it builds any path; otherwise
// the unlink calls would aim at the root directory.
std::string SessionTest::FilesDir()
{
    const char* dir = getenv("ASB_FILES_DIR");
    return dir ? dir : "";
}

// The stored files go before SessionDBAdapt_InitDB runs, so the database starts without remains of
// an earlier test. Results of unlink are ignored because a missing file is the normal case.
void SessionTest::SetUp()
{
    ASSERT_FALSE(FilesDir().empty()) << "ASB_FILES_DIR is not set";
    EASSession_BindModules();
    unlink((FilesDir() + "/session.eas").c_str());
    unlink((FilesDir() + "/uiconfig.eas").c_str());
    unlink((FilesDir() + "/pkg.dat").c_str());
    emEmailAccount_RemoveAll();
    ASSERT_GE(
        emEmailAccount_Add("127.0.0.1:9", 0, "alice", "s3cret", "CORP", EM_ACCOUNT_KIND_EAS), 0);
    SessionDBAdapt_InitDB();
    EASItemStore_Reset();
    EASEngine_LoadCmdTable();
    memset(g_stEmptyReq, 0, sizeof(int32_t) * 4);
    g_bSyncReqForMoreAvailable = 0;
    // Session globals that a finished session leaves reset.
    g_bFolderSync = 0;
    g_bFolderChange = 0;
    // No folder selected. Zero would not do, since folder indexes start there.
    g_nFolderDBIndex = -1;
    g_enReqCode = 0;
    g_bSyncRespEmptyCmd = 0;
}

// Derived fixtures must finish with g_pstSessionData before calling this.
void SessionTest::TearDown()
{
    EASMngr_FreeSessionData();
    EAS_freemem(&g_pcCollectionId);
    emEmailAccount_RemoveAll();
}

// The ASSERT keeps a failed load from being dereferenced, but it leaves only this function; the
// caller goes on.
void SessionTest::LoadSession(int32_t version)
{
    ASSERT_EQ(EASMngr_LoadSessionData(), 1);
    g_pstSessionData->enProtoVersion = version;
}

std::string SessionTest::Wbxml(const std::string& xml)
{
    std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE ActiveSync PUBLIC \"-//MICROSOFT//DTD "
                      "ActiveSync//EN\" "
                      "\"http://www.microsoft.com/\">\n"
        + xml;
    // The converter allocates with malloc, hence free and not EAS_freemem. The string is built
    // with an explicit length because WBXML can contain zero bytes.
    unsigned char* out = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(EASCvt_Xml2Wbxml(doc.c_str(), static_cast<uint32_t>(doc.size()), &out, &len), 0)
        << xml;
    std::string bytes(reinterpret_cast<char*>(out), len);
    free(out);
    return bytes;
}

EASXMLData* SessionTest::Doc(const std::string& xml)
{
    std::string bytes = Wbxml(xml);
    EASXMLData* d = EASCvt_WbxmlParser(
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    EXPECT_NE(d, nullptr) << xml;
    return d;
}

// An empty string stands for a failed conversion. Only blanks at the start of a line are dropped:
// "<A>", then "  <B>x y</B>" on the next line, become "<A><B>x y</B>".
std::string SessionTest::ToXml(const unsigned char* wbxml, uint32_t len)
{
    char* xml = nullptr;
    uint32_t n = 0;
    if (EASCvt_Wbxml2Xml(wbxml, len, &xml, &n, 1) != 0 || !xml)
        return std::string();
    // One line without the indentation, for plain substring checks.
    std::string out;
    bool lineStart = true;
    for (uint32_t i = 0; i < n; ++i) {
        if (xml[i] == '\n' || xml[i] == '\r') {
            lineStart = true;
            continue;
        }
        if (lineStart && (xml[i] == ' ' || xml[i] == '\t'))
            continue;
        lineStart = false;
        out += xml[i];
    }
    free(xml);
    return out;
}

int32_t SessionTest::AddFolder(const char* sid, const char* parent, const char* name, int32_t type)
{
    return FolderAdapt_AddFolder(sid, parent, name, type);
}

LoopbackServer::~LoopbackServer()
{
    // Also covers a failed fork, which leaves -1: kill with -1 would signal every process it may
    // reach. The wait reaps the child.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool LoopbackServer::Start()
{
    const char* script = getenv("ASB_SERVER");
    EXPECT_NE(script, nullptr) << "ASB_SERVER is not set";
    if (!script)
        return false;
    int out[2];
    if (pipe(out) != 0)
        return false;
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; this comparison catches one
        // that was gone before.
        if (getppid() != parent)
            _exit(1);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // The server is an outside program: it runs without the sanitizer runtime and the
        // device simulator this test process is loaded with.
        unsetenv("LD_PRELOAD");
        unsetenv("ZJX_DEVSIM");
        execlp("python3", "python3", script, "--mail", "1", static_cast<char*>(nullptr));
        // Reached only if python3 could not be started. _exit skips the exit handlers and buffered
        // output inherited from the test process.
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early shows up as end of file and not
    // as a ten-second wait.
    close(out[1]);
    zjx::unique_fd reader(out[0]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
        if (zjx::wait_fd(reader.get(), 10000) != 1 || read(reader.get(), &c, 1) != 1)
            break;
        line += c;
    }
    // The server's first line is its port; an empty line gives 0, which counts as not started.
    port_ = atoi(line.c_str());
    EXPECT_GT(port_, 0) << "the loopback server did not start (python3 missing?)";
    return port_ > 0;
}

// Returns the HTTP status, or 0 when no complete header arrived. "Connection: close" lets end of
// stream mark the end of the answer, so no length has to be parsed.
int LoopbackServer::Post(const std::string& path, const std::string& body, std::string* answer,
    const std::string& extraHeaders)
{
    zjx::unique_fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.get() < 0 || connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return 0;
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!zjx::send_fully(s.get(), req.data(), req.size()))
        return 0;
    std::string all;
    char buf[4096];
    for (;;) {
        if (zjx::wait_fd(s.get(), 10000) != 1)
            return 0; // a stalled server fails the request
        ssize_t n = read(s.get(), buf, sizeof(buf));
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos || all.compare(0, 9, "HTTP/1.1 ") != 0)
        return 0;
    if (answer)
        *answer = all.substr(split + 4);
    // The status follows the nine characters "HTTP/1.1 " checked above.
    return atoi(all.c_str() + 9);
}

bool LoopbackServer::Control(const std::string& json)
{
    std::string ignored;
    return Post("/control", json, &ignored) == 200;
}
