// Fixture of the tests that touch the engine's persisted files (see the header).
#include "files_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <letterbase/letterbase.h>
#include <zjx/base/byte_order.h>

#include "eas_dispatcher.h"
#include "eas_request.h"
#include "eas_session.h"
#include "eas_session_data.h"

namespace {
std::string FilesDir()
{
    // An unset variable gives an empty string, which the set-up turns into a failure.
    const char* dir = getenv("ASA_FILES_DIR");
    return dir ? dir : "";
}
} // namespace

std::string EngineFilesTest::SessionBacking() { return FilesDir() + "/session.eas"; }
std::string EngineFilesTest::UIBacking() { return FilesDir() + "/uiconfig.eas"; }

void EngineFilesTest::SetUp()
{
    // This fatal check stops the set-up before the deletions below; with an empty directory the
    // paths would point to the root of the file system.
    ASSERT_FALSE(FilesDir().empty()) << "ASA_FILES_DIR is not set";
    EASSession_BindModules();
    unlink(SessionBacking().c_str());
    unlink(UIBacking().c_str());
    emEmailAccount_RemoveAll();
    // The queue and the request globals outlive a test within one process, so they are cleared
    // here as well as at the end.
    ProcessEASFreeRequestQueue();
    g_bIsInSession = 0;
    g_nReqCode = 0;
    ProcessEASTakeOverCurrentReq(0, nullptr);
}

void EngineFilesTest::TearDown()
{
    ProcessEASFreeRequestQueue();
    // Releases a session record that a test loaded and did not save or free itself.
    EASMngr_FreeSessionData();
    g_bIsInSession = 0;
}

std::vector<uint8_t> EngineFilesTest::ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    // A missing file gives the same empty result as an empty one.
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    // Kept as int because EOF must differ from the byte 0xFF.
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

void EngineFilesTest::WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

int32_t EngineFilesTest::WordAt(const std::vector<uint8_t>& b, size_t off)
{
    EXPECT_LE(off + 4, b.size());
    // The expectation above records a failure but does not stop, so this check keeps the read
    // inside the image.
    if (off + 4 > b.size())
        return 0;
    return static_cast<int32_t>(zjx::load_le32(b.data() + off));
}

std::string EngineFilesTest::TextAt(const std::vector<uint8_t>& b, size_t off)
{
    // Reads up to the first zero byte from the offset.
    return std::string(reinterpret_cast<const char*>(b.data() + off));
}

void EngineFilesTest::AddAccount(const char* user, const char* password)
{
    ASSERT_EQ(
        emEmailAccount_Add("mail.example.test", 1, user, password, "CORP", EM_ACCOUNT_KIND_EAS), 0);
}
