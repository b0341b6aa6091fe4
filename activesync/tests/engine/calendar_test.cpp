// Calendar items of Sync: an event with recurrence, exceptions, attendees, categories and a
// time zone goes into the store and comes back out as the same ApplicationData; required
// values, the exception walk's ending and the recurrence and attendee rules of the request.
#include <string.h>

#include <string>

#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"
#include "engine_fixture.h"

namespace {

class CalendarTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LoadSession(2);
        g_pstSessionData->bSupportBodyPrefElm = 1;
        folder_ = AddFolder("8", "0", "Calendar", 8);
    }
    std::string Body(EASWbxmlDoc* doc)
    {
        if (!doc)
            return "(none)";
        unsigned char* bytes = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(EASCvt_BuildWbxml(doc, &bytes, &len), 0);
        std::string xml = ToXml(bytes, len);
        free(bytes);
        return xml;
    }
    // Reads one ApplicationData block (the events' fields) with the add or change path.
    static int32_t Apply(const std::string& fields, bool add, const char* sid)
    {
        EASXMLData* d = Doc("<Sync xmlns=\"AirSync:\" xmlns:C=\"Calendar:\" "
                            "xmlns:B=\"AirSyncBase:\"><Add><ServerId>x</ServerId><ApplicationData>"
            + fields + "</ApplicationData></Add></Sync>");
        if (!d)
            return -1;
        int32_t pos = 0;
        while (pos < d->nCount && strcmp(d->pstElemInfo[pos].pcName, "ApplicationData") != 0)
            ++pos;
        ++pos;
        int32_t r
            = add ? Sync_AddCalendarData(d, &pos, sid, "8") : Sync_ChangeCalendarData(d, &pos, sid);
        EASXML_FreeXMLData(d);
        return r;
    }
    // The request body that uploads a change of the stored event.
    std::string Upload(const char* sid)
    {
        EASSyncNode node = {const_cast<char*>(sid), nullptr};
        EASSyncClientItems lists = {&node, nullptr, nullptr, nullptr};
        return Body(Sync_BuildReqBody(2, folder_, &lists));
    }
    // Central European time as the wire structure (bias -60, daylight from the last Sunday of
    // March 02:00 to the last Sunday of October 03:00), base64.
    static std::string BerlinZone()
    {
        uint8_t wire[172] = {};
        auto word = [&](int off, int32_t v) { memcpy(wire + off, &v, 4); };
        auto name = [&](int off, const char* s) {
            for (int i = 0; s[i]; ++i)
                wire[off + 2 * i] = static_cast<uint8_t>(s[i]);
        };
        auto date = [&](int off, uint16_t month, uint16_t day, uint16_t hour) {
            uint16_t st[8] = {0, month, 0, day, hour, 0, 0, 0};
            memcpy(wire + off, st, sizeof(st));
        };
        word(0, -60);
        name(4, "W. Europe Standard Time");
        date(68, 10, 5, 3);
        name(88, "W. Europe Daylight Time");
        date(152, 3, 5, 2);
        word(168, -60);
        char out[512] = {};
        int32_t len = 172;
        EXPECT_GT(EASEngine_EncodeB64(out, sizeof(out), wire, &len, nullptr, 1, nullptr), 0);
        return out;
    }
    int32_t folder_ = -1;
};

TEST_F(CalendarTest, EventWithEverythingComesBackAsSent)
{
    const std::string zone = BerlinZone();
    ASSERT_EQ(Apply("<C:TimeZone>" + zone
                      + "</C:TimeZone><C:DTStamp>20261201T100000Z</C:DTStamp>"
                        "<C:StartTime>20261207T090000Z</C:StartTime><C:Subject>Stand-up</C:Subject>"
                        "<C:UID>uid-42</C:UID><C:Organizer_Name>Bob</C:Organizer_Name>"
                        "<C:Organizer_Email>bob@example.test</C:Organizer_Email>"
                        "<C:Attendees><C:Attendee><C:Attendee_Email>ann@example.test"
                        "</C:Attendee_Email><C:Attendee_Name>Ann | A.</C:Attendee_Name>"
                        "<C:Attendee_Status>3</C:Attendee_Status><C:Attendee_Type>1"
                        "</C:Attendee_Type></C:Attendee><C:Attendee><C:Attendee_Email>"
                        "cy@example.test</C:Attendee_Email></C:Attendee></C:Attendees>"
                        "<C:Location>Room 4</C:Location><C:EndTime>20261207T091500Z</C:EndTime>"
                        "<C:Recurrence><C:Recurrence_Type>1</C:Recurrence_Type>"
                        "<C:Recurrence_Interval>1</C:Recurrence_Interval>"
                        "<C:Recurrence_DayOfWeek>62</C:Recurrence_DayOfWeek>"
                        "<C:Recurrence_Until>20261231T000000Z</C:Recurrence_Until></C:Recurrence>"
                        "<B:Body><B:Type>1</B:Type><B:Data>Daily 100% sync</B:Data></B:Body>"
                        "<C:Categories><C:Category>Team</C:Category></C:Categories>"
                        "<C:Sensitivity>0</C:Sensitivity><C:BusyStatus>2</C:BusyStatus>"
                        "<C:AllDayEvent>0</C:AllDayEvent><C:Reminder>10</C:Reminder>"
                        "<C:Exceptions><C:Exception><C:Exception_Deleted>1</C:Exception_Deleted>"
                        "<C:Exception_StartTime>20261208T090000Z</C:Exception_StartTime>"
                        "<C:Subject>ignored</C:Subject></C:Exception><C:Exception>"
                        "<C:Exception_Deleted>0</C:Exception_Deleted><C:Exception_StartTime>"
                        "20261209T090000Z</C:Exception_StartTime><C:StartTime>20261209T100000Z"
                        "</C:StartTime><C:EndTime>20261209T101500Z</C:EndTime><C:Subject>Late"
                        "</C:Subject></C:Exception></C:Exceptions>"
                        "<C:MeetingStatus>1</C:MeetingStatus>",
                  true, "8:7"),
        1);
    ASSERT_NE(EASItemStore_Get(1, "8:7"), nullptr);

    std::string body = Upload("8:7");
    auto has = [&](const std::string& part) {
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    };
    has("<TimeZone xmlns=\"Calendar:\">" + zone + "</TimeZone>");
    has("<Subject xmlns=\"Calendar:\">Stand-up</Subject><UID xmlns=\"Calendar:\">uid-42</UID>"
        "<Organizer_Name xmlns=\"Calendar:\">Bob</Organizer_Name>");
    has("<Attendees xmlns=\"Calendar:\"><Attendee><Attendee_Email>ann@example.test</Attendee_Email>"
        "<Attendee_Name>Ann | A.</Attendee_Name></Attendee><Attendee><Attendee_Email>"
        "cy@example.test</Attendee_Email></Attendee></Attendees>");
    has("<Recurrence xmlns=\"Calendar:\"><Recurrence_Type>1</Recurrence_Type><Recurrence_Interval>1"
        "</Recurrence_Interval><Recurrence_DayOfWeek>62</Recurrence_DayOfWeek><Recurrence_Until>"
        "20261231T000000Z</Recurrence_Until></Recurrence>");
    has("<Data>Daily 100% sync</Data>");
    has("<Categories xmlns=\"Calendar:\"><Category>Team</Category></Categories>");
    has("<Reminder xmlns=\"Calendar:\">10</Reminder>");
    // The deleted instance carries its start time alone.
    has("<Exception><Exception_Deleted>1</Exception_Deleted><Exception_StartTime>20261208T090000Z"
        "</Exception_StartTime></Exception><Exception><Exception_Deleted>0</Exception_Deleted>"
        "<Exception_StartTime>20261209T090000Z</Exception_StartTime><Subject>Late</Subject>");
    has("<MeetingStatus xmlns=\"Calendar:\">1</MeetingStatus></ApplicationData>");
    EXPECT_EQ(body.find("ignored"), std::string::npos);
    EXPECT_EQ(body.find("Attendee_Status"), std::string::npos); // status and type stay home

    // A change of the location alone keeps the rest of the stored event.
    ASSERT_EQ(Apply("<C:Location>Room 9</C:Location>", false, "8:7"), 1);
    body = Upload("8:7");
    has("<Location xmlns=\"Calendar:\">Room 9</Location>");
    has("<Recurrence_Type>1</Recurrence_Type>");
    has("<Attendee_Name>Ann | A.</Attendee_Name>");
}

TEST_F(CalendarTest, RequiredValuesAndTheExceptionWalk)
{
    const struct {
        const char* fields;
        int32_t result;
    } cases[] = {
        {"<C:StartTime/><C:Subject>x</C:Subject>", 5},
        {"<C:UID/>", 5},
        {"<C:Categories><C:Category/></C:Categories>", 5},
        {"<C:TimeZone>!!!!</C:TimeZone>", 6},
        {"<C:Subject>fine</C:Subject>", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(c.fields, true, "8:9"), c.result) << c.fields;
    EXPECT_EQ(EASItemStore_Count(1), 1); // only the good one

    // An unknown element among an exception's fields is skipped; a shallower one ends it.
    ASSERT_EQ(Apply("<C:Exceptions><C:Exception><C:Exception_StartTime>20261209T090000Z"
                    "</C:Exception_StartTime><C:Organizer_Name>x</C:Organizer_Name>"
                    "<C:Subject>Moved</C:Subject></C:Exception></C:Exceptions>"
                    "<C:Location>After</C:Location><C:Subject>Top</C:Subject>",
                  true, "8:10"),
        1);
    std::string body = Upload("8:10");
    EXPECT_NE(body.find("<Subject>Moved</Subject>"), std::string::npos) << body;
    EXPECT_NE(body.find("<Subject xmlns=\"Calendar:\">Top</Subject>"), std::string::npos) << body;
    EXPECT_NE(body.find("<Location xmlns=\"Calendar:\">After</Location>"), std::string::npos)
        << body;
}

TEST_F(CalendarTest, RecurrenceAndAttendeeRulesOfTheRequest)
{
    EASCalendarItem item;
    CalendarAdapt_InitCalElementData(&item);
    EASAttendee a1 = {nullptr, const_cast<char*>("a@x"), 0, 0};
    EASAttendee a3 = {nullptr, const_cast<char*>("c@x"), 0, 0};
    EASAttendee a5 = {nullptr, const_cast<char*>("e@x"), 0, 0};
    item.apstAttendees[1] = &a1;
    item.apstAttendees[3] = &a3;
    item.apstAttendees[5] = &a5;
    EASRespData w = {&item, nullptr, nullptr};
    auto build = [&](int32_t type, int32_t mode) {
        item.stRecurrence.nType = type;
        item.stRecurrence.nInterval = 1;
        item.stRecurrence.nDayOfMonth = 15;
        EASWbxmlDoc* doc = EASCvt_BuildWbxml_Init();
        EASDoc_Open(doc, "AirSync:Sync");
        Sync_BuildCalendarAppData(doc, &w, mode);
        EASDoc_Close(doc, "AirSync:Sync");
        return Body(doc);
    };
    std::string daily = build(0, 0);
    EXPECT_EQ(daily.find("Recurrence_DayOfMonth"), std::string::npos) << daily;
    std::string monthly = build(2, 0);
    EXPECT_NE(monthly.find("<Recurrence_DayOfMonth>15</Recurrence_DayOfMonth>"), std::string::npos)
        << monthly;
    // Attendees in slots 1, 3 and 5 only (the first slot is empty: none are sent).
    EXPECT_EQ(monthly.find("<Attendee>"), std::string::npos);
    item.apstAttendees[0] = &a1;
    std::string four = build(-1, 0);
    size_t n = 0;
    for (size_t p = four.find("<Attendee>"); p != std::string::npos;
         p = four.find("<Attendee>", p + 1))
        ++n;
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(four.find("<Recurrence"), std::string::npos);
    // A change without a body sends an empty AirSyncBase body; an add sends none.
    std::string change = build(-1, 2);
    EXPECT_NE(
        change.find("<Body xmlns=\"AirSyncBase:\"><Type>1</Type><Data/></Body>"), std::string::npos)
        << change;
    EXPECT_EQ(four.find("AirSyncBase"), std::string::npos);
    // So does each kept exception of a change that has no body of its own.
    EASCalException x;
    memset(&x, 0, sizeof(x));
    x.nBusyStatus = -1;
    x.pcExceptionStartTime = const_cast<char*>("20090105T090000Z");
    item.apstExceptions[0] = &x;
    std::string withException = build(-1, 2);
    size_t at = withException.find("<Exception>");
    ASSERT_NE(at, std::string::npos) << withException;
    std::string exception = withException.substr(at, withException.find("</Exception>", at) - at);
    EXPECT_NE(exception.find("<Body xmlns=\"AirSyncBase:\"><Type>1</Type><Data/></Body>"),
        std::string::npos)
        << exception;
    std::string added = build(-1, 0);
    at = added.find("<Exception>");
    ASSERT_NE(at, std::string::npos) << added;
    EXPECT_EQ(added.substr(at, added.find("</Exception>", at) - at).find("Body"), std::string::npos)
        << added;
    item.apstExceptions[0] = nullptr;
}

} // namespace
