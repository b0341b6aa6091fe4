// Task items of Sync: categories and the recurrence into the store and back out, the rules of
// a task's ApplicationData (completion date, reminder of a completed task, one Categories
// element a category, recurrence ranges) and an empty date refusing the task.
#include <string.h>

#include <string>

#include "eas_engine.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"
#include "engine_fixture.h"

namespace {

class TasksTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LoadSession(2);
        AddFolder("7", "0", "Tasks", 7);
    }
    static int32_t Apply(const std::string& fields, const char* sid)
    {
        EASXMLData* d
            = Doc("<Sync xmlns=\"AirSync:\" xmlns:T=\"Tasks:\"><Add><ServerId>x</ServerId>"
                  "<ApplicationData>"
                + fields + "</ApplicationData></Add></Sync>");
        if (!d)
            return -1;
        int32_t pos = 0;
        while (pos < d->nCount && strcmp(d->pstElemInfo[pos].pcName, "ApplicationData") != 0)
            ++pos;
        ++pos;
        int32_t r = Sync_AddTasksData(d, &pos, sid, "7");
        EASXML_FreeXMLData(d);
        return r;
    }
    static std::string Build(EASTaskItem* t)
    {
        EASRespData w = {t, nullptr, nullptr};
        EASWbxmlDoc* doc = EASCvt_BuildWbxml_Init();
        EASDoc_Open(doc, "AirSync:Sync");
        Sync_BuildTaskAppData(doc, &w);
        EASDoc_Close(doc, "AirSync:Sync");
        unsigned char* bytes = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(EASCvt_BuildWbxml(doc, &bytes, &len), 0);
        std::string xml = ToXml(bytes, len);
        free(bytes);
        return xml;
    }
    static std::string Stored(const char* sid)
    {
        EASRespData w = {EAS_malloc(sizeof(EASTaskItem)), EAS_strdup(sid), nullptr};
        EXPECT_EQ(TaskAdapt_FetchItem(&w), 1);
        std::string xml = Build(static_cast<EASTaskItem*>(w.pstItem));
        Sync_FreeTaskClassData(&w);
        return xml;
    }
};

TEST_F(TasksTest, RecurringTaskWithCategoriesRoundTrip)
{
    ASSERT_EQ(Apply("<T:Subject>Water plants</T:Subject><T:Categories><T:Category>Home"
                    "</T:Category><T:Category>Weekly|chores</T:Category><T:Category>Green"
                    "</T:Category></T:Categories><T:Importance>2</T:Importance>"
                    "<T:UTCStartDate>2026-12-07T08:00:00.000Z</T:UTCStartDate>"
                    "<T:StartDate>2026-12-07T09:00:00.000Z</T:StartDate>"
                    "<T:Recurrence><T:Recurrence_Type>1</T:Recurrence_Type><T:Recurrence_Start>"
                    "2026-12-07T08:00:00.000Z</T:Recurrence_Start><T:Recurrence_Interval>1"
                    "</T:Recurrence_Interval><T:Recurrence_DayOfWeek>2</T:Recurrence_DayOfWeek>"
                    "</T:Recurrence><T:Complete>0</T:Complete><T:ReminderSet>1</T:ReminderSet>",
                  "7:1"),
        1);
    std::string xml = Stored("7:1");
    auto has = [&](const std::string& part) {
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    };
    has("<Categories xmlns=\"Tasks:\"><Category>Home</Category></Categories><Categories "
        "xmlns=\"Tasks:\"><Category>Weekly|chores</Category></Categories>");
    has("<Importance xmlns=\"Tasks:\">2</Importance>");
    has("<Recurrence xmlns=\"Tasks:\"><Recurrence_Type>1</Recurrence_Type><Recurrence_Start>"
        "2026-12-07T08:00:00.000Z</Recurrence_Start><Recurrence_Interval>1</Recurrence_Interval>"
        "<Recurrence_DayOfWeek>2</Recurrence_DayOfWeek><Recurrence_Regenerate>0"
        "</Recurrence_Regenerate><Recurrence_DeadOccur>0</Recurrence_DeadOccur></Recurrence>");
    has("<Complete xmlns=\"Tasks:\">0</Complete>");
    has("<ReminderSet xmlns=\"Tasks:\">1</ReminderSet>");

    EXPECT_EQ(Apply("<T:Subject>x</T:Subject><T:DueDate/>", "7:2"), 5);
    EXPECT_EQ(EASItemStore_Get(2, "7:2"), nullptr);
}

TEST_F(TasksTest, CompletedTaskAndRecurrenceRanges)
{
    EASTaskItem t = {};
    t.nComplete = 1;
    t.nReminderSet = 1;
    t.nImportance = 5; // out of range: not sent
    t.pcStartDate = EAS_strdup("2010-05-06T10:20:00.000Z");
    t.stRecurrence.nType = 2;
    t.stRecurrence.nDayOfWeek = 65;
    t.stRecurrence.nDayOfMonth = 31;
    std::string xml = Build(&t);
    EXPECT_NE(xml.find("<DateCompleted xmlns=\"Tasks:\">2010-05-06T10:20:00.000Z</DateCompleted>"),
        std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<ReminderSet xmlns=\"Tasks:\">0</ReminderSet>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("Recurrence_DayOfWeek"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Recurrence_DayOfMonth>31</Recurrence_DayOfMonth>"), std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("Importance"), std::string::npos) << xml;
    EAS_freemem(&t.pcStartDate);
    EAS_freemem(&t.pcDateCompleted);
}

// The store keeps a task's text whole however long it is (a body past any fixed buffer), and
// the recurrence written after it.
TEST_F(TasksTest, LongTextsAreStoredWhole)
{
    std::string body;
    for (int i = 0; body.size() < 40000; ++i)
        body += "line " + std::to_string(i) + " of a long task note. ";
    body += "end";
    ASSERT_EQ(Apply("<T:Subject>Long</T:Subject><T:Body>" + body
                      + "</T:Body><T:Recurrence><T:Recurrence_Type>0</T:Recurrence_Type>"
                        "<T:Recurrence_Start>2026-12-07T08:00:00.000Z</T:Recurrence_Start>"
                        "<T:Recurrence_Interval>1</T:Recurrence_Interval></T:Recurrence>"
                        "<T:Complete>0</T:Complete>",
                  "7:9"),
        1);
    const char* text = EASItemStore_Get(2, "7:9");
    ASSERT_NE(text, nullptr);
    std::string stored = text;
    EXPECT_NE(stored.find("=" + body + "\n"), std::string::npos) << stored.size() << " bytes";
    EXPECT_NE(stored.find("Recurrence="), std::string::npos);
    std::string xml = Stored("7:9");
    EXPECT_NE(xml.find(body), std::string::npos);
}

} // namespace
