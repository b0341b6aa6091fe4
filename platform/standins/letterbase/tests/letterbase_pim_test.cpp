// The application's item stores and sync queue in SQLite: queue order and duplicates, entries
// sent with a request coming back when the request failed, and everything still there after
// the database is closed and opened again (read from outside with the sqlite3 program too).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <zjx/testing/scratch_dir.h>
#include <zjx/testing/tools.h>

#include "letterbase/letterbase.h"
#include "letterbase/pimstore.h"

namespace {

class PimStoreTest : public ::testing::Test {
protected:
    void SetUp() override { emStorage_SetDataDir(dir_.path().c_str()); }
    void TearDown() override
    {
        emPimStore_Close();
        emStorage_SetDataDir(nullptr);
    }
    // Ids of the waiting entries of a folder and kind, oldest first, taking each one.
    std::vector<std::string> TakeAll(const char* parent, int kind)
    {
        std::vector<std::string> out;
        char id[64];
        int64_t seq = 0;
        while (emSyncQueue_Find(parent, kind, id, sizeof(id), &seq) == EM_OK) {
            out.push_back(id);
            if (emSyncQueue_MarkSent(seq) != EM_OK)
                break;
        }
        return out;
    }
    zjx::testing::ScratchDir dir_{"pimstore"};
};

TEST_F(PimStoreTest, QueueKeepsOrderAndSentEntriesUntilTheAnswer)
{
    ASSERT_EQ(emSyncQueue_Count(), 0);
    ASSERT_EQ(emSyncQueue_Add(1, "2", 2, "2:1"), EM_OK);
    ASSERT_EQ(emSyncQueue_Add(1, "2", 0, "c7"), EM_OK);
    ASSERT_EQ(emSyncQueue_Add(1, "2", 2, "2:5"), EM_OK);
    ASSERT_EQ(emSyncQueue_Add(1, "2", 2, "2:1"), EM_OK); // still waiting: not entered twice
    ASSERT_EQ(emSyncQueue_Add(3, "4", 2, "4:1"), EM_OK);
    EXPECT_EQ(emSyncQueue_Count(), 4);

    char id[8];
    EXPECT_EQ(emSyncQueue_Find("2", 1, id, sizeof(id), nullptr), EM_ERR_NOT_FOUND);
    EXPECT_EQ(emSyncQueue_Find("2", 2, id, 3, nullptr), EM_ERR_FAIL); // does not fit

    EXPECT_EQ(TakeAll("2", 2), (std::vector<std::string>{"2:1", "2:5"}));
    EXPECT_EQ(emSyncQueue_Count(), 2);
    EXPECT_EQ(emSyncQueue_SentCount(), 2);

    // The request failed: both wait again, in their old order.
    EXPECT_EQ(emSyncQueue_RestoreSent(), 2);
    EXPECT_EQ(TakeAll("2", 2), (std::vector<std::string>{"2:1", "2:5"}));
    // The answer came: they are gone, the rest stays.
    EXPECT_EQ(emSyncQueue_CommitSent(), 2);
    EXPECT_EQ(emSyncQueue_RestoreSent(), 0);
    EXPECT_EQ(emSyncQueue_Count(), 2);

    EXPECT_EQ(TakeAll("2", 0), std::vector<std::string>{"c7"});
    EXPECT_EQ(emSyncQueue_DropSent("c7"), EM_OK);
    EXPECT_EQ(emSyncQueue_DropSent("c7"), EM_ERR_NOT_FOUND);
    EXPECT_EQ(emSyncQueue_ClearClass(3), EM_OK);
    EXPECT_EQ(emSyncQueue_Count(), 0);
    EXPECT_EQ(emSyncQueue_Add(4, "2", 0, "x"), EM_ERR_INVALID_ARG);
    EXPECT_EQ(emSyncQueue_Add(1, "2", 4, "x"), EM_ERR_INVALID_ARG);
}

TEST_F(PimStoreTest, ItemsAndQueueSurviveReopening)
{
    ASSERT_EQ(emPimStore_Put(1, "c1", "", "Subject=Lunch\n"), EM_OK);
    ASSERT_EQ(emPimStore_Put(3, "4:1", "4", "FirstName=Ann\nLastName=O'Neil\n"), EM_OK);
    ASSERT_EQ(emSyncQueue_Add(1, "2", 0, "c1"), EM_OK);
    ASSERT_EQ(emSyncQueue_Add(1, "2", 2, "2:9"), EM_OK);
    int64_t seq = 0;
    ASSERT_EQ(emSyncQueue_FindId("2:9", &seq), EM_OK);
    ASSERT_EQ(emSyncQueue_MarkSent(seq), EM_OK);
    emPimStore_Close(); // as a restart of the process

    EXPECT_EQ(emSyncQueue_Count(), 1);
    EXPECT_EQ(emSyncQueue_SentCount(), 1); // the engine gives it back when it starts
    EXPECT_EQ(emPimStore_Rename(1, "c1", "2:10"), EM_OK);
    EXPECT_EQ(emPimStore_Rename(1, "c1", "2:11"), EM_ERR_NOT_FOUND);
    char* fields = nullptr;
    char* coll = nullptr;
    ASSERT_EQ(emPimStore_Get(1, "2:10", &fields, &coll), EM_OK);
    EXPECT_STREQ(fields, "Subject=Lunch\n");
    EXPECT_STREQ(coll, "");
    free(fields);
    free(coll);
    EXPECT_EQ(emPimStore_Get(3, "2:10", nullptr, nullptr), EM_ERR_NOT_FOUND);
    EXPECT_EQ(emPimStore_Count(1), 1);
    EXPECT_EQ(emPimStore_Count(2), 0);

    // The file is a real SQLite database.
    ZJX_REQUIRE_TOOL(sqlite3, "sqlite3", "sqlite3");
    std::string cmd = sqlite3 + " " + dir_.file("letterbase.db")
        + " \"SELECT class||' '||id||' '||collection FROM pim_items ORDER BY class;"
          " SELECT item||' '||sent FROM sync_queue ORDER BY seq;\"";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, "1 2:10 \n3 4:1 4\nc1 0\n2:9 1\n");

    EXPECT_EQ(emPimStore_Delete(3, "4:1"), EM_OK);
    EXPECT_EQ(emPimStore_Delete(3, "4:1"), EM_ERR_NOT_FOUND);
    EXPECT_EQ(emPimStore_Clear(1), EM_OK);
    EXPECT_EQ(emPimStore_Count(1), 0);
}

TEST_F(PimStoreTest, AnUnusableDataFolderReadsAsEmpty)
{
    emStorage_SetDataDir(dir_.file("missing/deeper").c_str());
    char id[8];
    EXPECT_EQ(emSyncQueue_Count(), -1);
    EXPECT_EQ(emPimStore_Count(1), -1);
    EXPECT_NE(emSyncQueue_Add(1, "2", 2, "2:1"), EM_OK);
    EXPECT_NE(emSyncQueue_Find("2", 2, id, sizeof(id), nullptr), EM_OK);
    EXPECT_NE(emPimStore_Put(1, "a", "", ""), EM_OK);
}

} // namespace
