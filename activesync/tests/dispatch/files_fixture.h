// Fixture of the tests that touch the engine's persisted files: the phone paths are redirected
// by the device simulator to files under ASA_FILES_DIR, which each test starts without; the
// email core library starts with no account.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

class EngineFilesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static std::string SessionBacking();
    static std::string UIBacking();
    static std::vector<uint8_t> ReadBytes(const std::string& path);
    static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
    static int32_t WordAt(const std::vector<uint8_t>& bytes, size_t off);
    static std::string TextAt(const std::vector<uint8_t>& bytes, size_t off);
    // Adds the ActiveSync account the engine looks for.
    static void AddAccount(const char* user = "alice", const char* password = "s3cret");
};
