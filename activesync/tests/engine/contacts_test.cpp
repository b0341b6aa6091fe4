// Contact items of Sync: category groups, children and the AirSyncBase body into the store and
// back out as the contact's ApplicationData, the empty elements of a change, and the checks
// that refuse a contact.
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

class ContactsTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LoadSession(2);
        g_pstSessionData->bSupportBodyPrefElm = 1;
        folder_ = AddFolder("9", "0", "Contacts", 9);
    }
    static int32_t Apply(const std::string& fields, bool add, const char* sid)
    {
        EASXMLData* d = Doc("<Sync xmlns=\"AirSync:\" xmlns:C=\"Contacts:\" xmlns:D=\"Contacts2:\" "
                            "xmlns:B=\"AirSyncBase:\"><Add><ServerId>x</ServerId><ApplicationData>"
            + fields + "</ApplicationData></Add></Sync>");
        if (!d)
            return -1;
        int32_t pos = 0;
        while (pos < d->nCount && strcmp(d->pstElemInfo[pos].pcName, "ApplicationData") != 0)
            ++pos;
        ++pos;
        int32_t r
            = add ? Sync_AddContactData(d, &pos, sid, "9") : Sync_ChangeContactData(d, &pos, sid);
        EASXML_FreeXMLData(d);
        return r;
    }
    // The ApplicationData the stored contact is uploaded with (mode 0 add, 2 change).
    std::string Upload(const char* sid, int32_t mode)
    {
        EASContactRespData w = {static_cast<EASContactItem*>(EAS_malloc(sizeof(EASContactItem))),
            static_cast<EASContact2Item*>(EAS_malloc(sizeof(EASContact2Item))), EAS_strdup(sid),
            nullptr};
        EXPECT_EQ(ContactAdapt_FetchItem(&w), 1);
        EASWbxmlDoc* doc = EASCvt_BuildWbxml_Init();
        EASDoc_Open(doc, "AirSync:Sync");
        Sync_BuildContactsAppData(doc, &w, mode);
        EASDoc_Close(doc, "AirSync:Sync");
        Sync_FreeContactsClassData(&w);
        unsigned char* bytes = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(EASCvt_BuildWbxml(doc, &bytes, &len), 0);
        std::string xml = ToXml(bytes, len);
        free(bytes);
        return xml;
    }
    int32_t folder_ = -1;
};

TEST_F(ContactsTest, GroupsChildrenAndBodyRoundTrip)
{
    ASSERT_EQ(Apply("<C:FirstName>Ann</C:FirstName><C:MobilePhoneNumber>+1555</C:MobilePhoneNumber>"
                    "<C:Categories><C:Category>a</C:Category><C:Category>b|c</C:Category>"
                    "<C:Category>d</C:Category></C:Categories><C:Categories><C:Category>e"
                    "</C:Category><C:Category>f</C:Category><C:Category>g</C:Category>"
                    "</C:Categories><C:Children><C:Child>Kim</C:Child><C:Child>Lou</C:Child>"
                    "</C:Children><B:Body><B:Type>1</B:Type><B:EstimatedDataSize>120"
                    "</B:EstimatedDataSize><B:Data>Met at the fair</B:Data></B:Body>"
                    "<D:NickName>Annie</D:NickName>",
                  true, "9:4"),
        1);
    const char* stored = EASItemStore_Get(3, "9:4");
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(strstr(stored, "BodySize=120"), nullptr) << stored;
    EXPECT_NE(strstr(stored, "MobilePhoneNumber=+1555"), nullptr) << stored;

    std::string add = Upload("9:4", 0);
    auto has = [](const std::string& body, const std::string& part) {
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    };
    has(add,
        "<Body xmlns=\"AirSyncBase:\"><Type>1</Type><EstimatedDataSize>15</EstimatedDataSize>"
        "<Data>Met at the fair</Data></Body>");
    has(add,
        "<Categories xmlns=\"Contacts:\"><Category>a</Category><Category>b|c</Category>"
        "<Category>d</Category></Categories><Categories xmlns=\"Contacts:\"><Category>e</Category>"
        "<Category>f</Category><Category>g</Category></Categories>");
    has(add, "<Children xmlns=\"Contacts:\"><Child>Kim</Child><Child>Lou</Child></Children>");
    has(add, "<MobilePhoneNumber xmlns=\"Contacts:\">+1555</MobilePhoneNumber>");
    has(add, "<NickName xmlns=\"Contacts2:\">Annie</NickName>");
    EXPECT_EQ(add.find("CompanyName"), std::string::npos); // an add sends no empty elements

    std::string change = Upload("9:4", 2);
    has(change, "<CompanyName xmlns=\"Contacts:\"/>");
    has(change, "<IMAddress xmlns=\"Contacts2:\"/>");
    // FirstName comes before MiddleName, OfficeLocation before the other address.
    EXPECT_LT(change.find("FirstName"), change.find("HomeTelephoneNumber"));
}

TEST_F(ContactsTest, RefusedContactsStoreNothing)
{
    const struct {
        const char* fields;
        int32_t result;
    } cases[] = {
        {"<C:FirstName>Bo</C:FirstName><C:Children><C:Child/></C:Children>", 5},
        {"<C:Categories><C:Category/></C:Categories>", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Apply(c.fields, true, "9:5"), c.result) << c.fields;
    EXPECT_EQ(EASItemStore_Count(3), 0);
}

} // namespace
