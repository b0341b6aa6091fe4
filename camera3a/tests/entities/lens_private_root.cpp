// The lens tests' program enters a private root before any test runs (and before any thread
// starts): the lens-control thread's mailboxes are named pipes in /sqlite_stmt_journals. In
// that mount namespace the folder of the camera description gets a private folder mounted
// over it, so copies of the program running side by side each describe their own camera.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "private_root.h"

namespace {

class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(enter_private_root(), "") << "private mount namespace";
        std::string conf = getenv("ENTITIES_CAMERA_CONF");
        std::string folder = conf.substr(0, conf.rfind('/'));
        char scratch[] = "/tmp/lens_camera.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(scratch));
        scratch_ = scratch;
        folder_ = folder;
        // The device simulator's table lives in the same folder and may be read only after
        // the mount: the private folder gets a copy of it.
        if (const char* table = getenv("ZJX_DEVSIM"); table != nullptr && table[0] == '@') {
            const std::string path = table + 1;
            std::ifstream in(path, std::ios::binary);
            ASSERT_TRUE(in.good()) << path;
            std::ofstream out(scratch_ + path.substr(path.rfind('/')), std::ios::binary);
            out << in.rdbuf();
            ASSERT_TRUE(out.good());
        }
        ASSERT_EQ(0, mount(scratch, folder.c_str(), nullptr, MS_BIND, nullptr))
            << "a private camera description folder";
    }
    void TearDown() override
    {
        if (scratch_.empty())
            return;
        umount2(folder_.c_str(), MNT_DETACH);
        unlink((scratch_ + "/camera.conf").c_str());
        unlink((scratch_ + "/camera.table").c_str());
        rmdir(scratch_.c_str());
    }

private:
    std::string scratch_;
    std::string folder_;
};
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

} // namespace
