// The installed libpixmora_camera_func, loaded from out/lib for each case of the acceptance
// program; the cases look its interface up by name.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

class InstalledPixmora : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libpixmora_camera_func.so");
        lib_ = std::make_unique<zjx::testing::InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
    }
    std::unique_ptr<zjx::testing::InstalledLibrary> lib_;
};
