// The global address list search and the commands that carry no working request: Search sends
// the user's text to the server's GAL store and hands every result to the email adapter as one
// GAL entry; ResolveRecipients answers are only checked for their shape; a ValidateCert answer
// is accepted as it stands.
#include <stdlib.h>
#include <string.h>

#include "eas_commands.h"
#include "eas_email_adapt.h"
#include "eas_platform.h"

namespace {

using eas_xml::Is;
using eas_xml::Value;

// The status at element i: its value, or -1 when the element is not a Status with a value.
int32_t StatusAt(const EASXMLData* d, int32_t i)
{
    return Is(d, i, "Status") && Value(d, i) ? EAS_atoi(Value(d, i)) : -1;
}

// The GAL properties in the order of their slots in EASGalProps.
const char* const kGalNames[EAS_GAL_PROP_COUNT] = {"DisplayName", "Phone", "Office", "Title",
    "Company", "Alias", "FirstName", "LastName", "HomePhone", "MobilePhone", "EmailAddress"};

int32_t GalSlot(const EASXMLData* d, int32_t i)
{
    for (int32_t k = 0; k < EAS_GAL_PROP_COUNT; ++k)
        if (Is(d, i, kGalNames[k]))
            return k;
    return -1;
}

int32_t StoreStatusCode(int32_t st)
{
    switch (st) {
    case 1:
        return enEASResp_Success;
    case 2:
        return 122;
    case 3:
        return 121;
    case 8:
        return 123;
    case 9:
        return 124;
    case 10:
        return 125;
    case 11:
        return 126;
    case 12:
        return 127;
    default:
        return 167;
    }
}

// The number of results a Range "0-N" announces (N + 1, the number read from its third
// character on); 0 without a Range from element 6 on.
int64_t AnnouncedResults(const EASXMLData* d)
{
    for (int32_t i = 6; i < d->nCount; ++i) {
        if (!Is(d, i, "Range"))
            continue;
        const char* v = Value(d, i);
        if (!v || strlen(v) < 3)
            return 1;
        return strtoll(v + 2, nullptr, 10) + 1;
    }
    return 0;
}

} // namespace

extern "C" {

EASWbxmlDoc* Search_BuildReqBody(const char* pcText)
{
    if (!pcText)
        return nullptr;
    EASWbxmlDoc* d = EASCvt_BuildWbxml_Init();
    EASDoc_Open(d, "Search:Search");
    EASDoc_Open(d, "Search:Store");
    EASDoc_Text(d, "Search:Name", "GAL");
    EASDoc_Text(d, "Search:Query", pcText);
    EASDoc_Open(d, "Search:Options");
    EASDoc_Text(d, "Search:Range", "0-99");
    EASDoc_Close(d, "Search:Options");
    EASDoc_Close(d, "Search:Store");
    return EASDoc_Close(d, "Search:Search");
}

EASResp Search_ProcessResponse(EASXMLData* d)
{
    if (!d)
        return enEASResp_BadResponse;
    const int32_t top = StatusAt(d, 1);
    if (top < 0)
        return enEASResp_BadResponse;
    if (top != 1)
        return static_cast<EASResp>(top == 2 ? 120 : top == 3 ? 121 : 167);
    if (d->nCount < 3)
        return enEASResp_Success;
    if (!Is(d, 2, "Response") || !Is(d, 3, "Store"))
        return enEASResp_BadResponse;
    const int32_t store = StatusAt(d, 4);
    if (store < 0)
        return enEASResp_BadResponse;
    int32_t r = StoreStatusCode(store);
    if (r != enEASResp_Success)
        return static_cast<EASResp>(r);
    // Each result is handed over as soon as it is complete; a result missing where the Range
    // says one stands ends the answer as a bad response, after the ones present.
    const int64_t announced = AnnouncedResults(d);
    int32_t i = 5;
    for (int64_t n = 0; n < announced; ++n) {
        if (!Is(d, i, "Result") || !Is(d, i + 1, "Properties")) {
            r = enEASResp_BadResponse;
            break;
        }
        i += 2;
        EASGalProps props;
        memset(&props, 0, sizeof(props));
        for (int32_t slot; i < d->nCount && (slot = GalSlot(d, i)) >= 0; ++i)
            props.apcProp[slot] = Value(d, i);
        EASGalEntry entry;
        memset(&entry, 0, sizeof(entry));
        entry.pstProps = &props;
        EmailAdapt_AddGalDataBySearchCommand(&entry);
    }
    return static_cast<EASResp>(r);
}

EASResp ResolveRecipients_ProcessResponse(EASXMLData* d)
{
    // The answer's shape only: nothing of it is stored.
    if (!d)
        return enEASResp_BadResponse;
    int32_t st = StatusAt(d, 1);
    if (st < 0)
        return enEASResp_BadResponse;
    if (st != 1)
        return static_cast<EASResp>(st == 5 ? 113 : st == 6 ? 114 : 167);
    int32_t i = 2;
    auto valued = [&](const char* name) {
        if (!Is(d, i, name) || !Value(d, i))
            return false;
        ++i;
        return true;
    };
    auto present = [&](const char* name) {
        if (!Is(d, i, name))
            return false;
        ++i;
        return true;
    };
    while (i < d->nCount && Is(d, i, "Response")) {
        ++i;
        if (!valued("To"))
            return enEASResp_BadResponse;
        st = StatusAt(d, i++);
        if (st < 0)
            return enEASResp_BadResponse;
        if (st != 1)
            return static_cast<EASResp>(st == 2 ? 110 : st == 3 ? 111 : st == 4 ? 112 : 167);
        if (!valued("RecipientCount"))
            return enEASResp_BadResponse;
        while (i < d->nCount && Is(d, i, "Recipient")) {
            ++i;
            if (!valued("Type") || !valued("DisplayName") || !valued("EmailAddress")
                || !present("Certificates"))
                return enEASResp_BadResponse;
            st = StatusAt(d, i++);
            if (st < 0)
                return enEASResp_BadResponse;
            if (st != 1)
                return static_cast<EASResp>(st == 7 ? 115 : st == 8 ? 116 : st == 9 ? 117 : 167);
            if (!valued("CertificateCount") || !valued("RecipientCount")
                || !valued("MiniCertificate"))
                return enEASResp_BadResponse;
        }
    }
    return enEASResp_Success;
}

EASResp ValidateCert_ProcessResponse(EASXMLData*)
{
    // The engine never sends a ValidateCert request (it hands the builder no certificate), so
    // an answer rooted in ValidateCert is taken as it stands.
    return enEASResp_Success;
}

void ValidateCert_ClearResult(void) { }

} // extern "C"
