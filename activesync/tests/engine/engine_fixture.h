// Fixture of the session half's in-process tests: an ActiveSync account in the email core
// library, fresh session files (redirected by the device simulator) and a loaded session
// record; helpers turn XML into the decoded element list and request bodies back into XML.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <sys/types.h>

#include <zjx/testing/fast_clock.h>

#include "eas_wbxml.h"

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the session record with this protocol version (-1 unknown, 0 2.5 ... 3 14.0).
    static void LoadSession(int32_t version);
    // An answer document as the engine's reader yields it (caller frees with EASXML_FreeXMLData).
    static EASXMLData* Doc(const std::string& xml);
    static std::string Wbxml(const std::string& xml);
    static std::string ToXml(const unsigned char* wbxml, uint32_t len);
    // Adds a folder (server id, parent, name, type) and returns its store id.
    static int32_t AddFolder(const char* sid, const char* parent, const char* name, int32_t type);
    static std::string FilesDir();

private:
    // The engine's deliberate pauses (after a Ping answer, before each Provision request) pass
    // in protocol time; nothing else the engine does here reads that clock.
    zjx::testing::FastClock fast_{100};
};

// The loopback ActiveSync server (sim/eas_loopback_server.py) as a child process that dies
// with the test; requests go over a plain loopback socket with a bounded wait.
class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Starts the server; false (with a test failure) when it does not report its port.
    bool Start();
    int port() const { return port_; }
    // One POST; the answer's status (0 when none came) and body.
    int Post(const std::string& path, const std::string& body, std::string* answer,
        const std::string& extraHeaders = "");
    // Steers the server (POST /control with a JSON line).
    bool Control(const std::string& json);

private:
    pid_t pid_ = -1;
    int port_ = 0;
};
