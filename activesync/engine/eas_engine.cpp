// The engine module: request line, header block and body of every command, the protocol
// negotiation on the OPTIONS answer, the response header check and the dispatch of a decoded
// answer to its command's handler. The Basic credential lives only while a header is built.
#include "eas_engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eas_commands.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"

#include "zjx/base/base64.h"
#include "zjx/base/hex.h"
#include "zjx/base/export.h"

extern "C" {
char* g_pcCmdTbl[enCmd_Count] = {nullptr};
ZJX_EXPORT const char* g_pcCurCmd = nullptr;
const char* const g_pcClassTbl[4] = {"Email", "Calendar", "Tasks", "Contacts"};
char g_pcAttachFileName[256] = {0};
char g_pcAttachMailServerId[64] = {0};
// The session state as the header builder sees it (mirrors the session record's enState).
int32_t g_nSessionMngrState = 0;
}

namespace {

const char* const kCmdNames[enCmd_Count] = {"Autodiscover", "FolderCreate", "FolderDelete",
    "FolderSync", "FolderUpdate", "GetAttachment", "GetHierarchy", "GetItemEstimate",
    "ItemOperations", "Fetch", "EmptyFolderContents", "MeetingResponse", "MoveItems", "Notify",
    "Ping", "Provision", "ResolveRecipients", "Search", "SendMail", "Settings", "SmartForward",
    "SmartReply", "Sync", "ValidateCert"};
const char* const kVersionText[4] = {"2.5", "12.0", "12.1", "14.0"};
const char kOptions[] = "OPTIONS";
constexpr size_t kLineSize = 1024;
constexpr size_t kHeaderSize = 2048;

bool IsCmd(const char* name, EASCmd cmd) { return name && strcmp(name, kCmdNames[cmd]) == 0; }
bool IsMailCmd(const char* name)
{
    return IsCmd(name, enCmd_SendMail) || IsCmd(name, enCmd_SmartReply)
        || IsCmd(name, enCmd_SmartForward);
}
int32_t Version() { return g_pstSessionData ? g_pstSessionData->enProtoVersion : -1; }

// Appends text to a bounded buffer; false once it would overflow.
bool Append(char* buf, size_t size, size_t* used, const char* text)
{
    size_t n = strlen(text);
    if (*used + n >= size)
        return false;
    memcpy(buf + *used, text, n);
    *used += n;
    buf[*used] = '\0';
    return true;
}

// Query values are percent-encoded so that a user name with '&', '=' or a space cannot
// add or change query parameters of the request.
bool AppendQueryValue(char* buf, size_t size, size_t* used, const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        char piece[4] = {0};
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9')
            || *p == '-' || *p == '_' || *p == '.' || *p == '~') {
            piece[0] = static_cast<char>(*p);
        } else {
            piece[0] = '%';
            piece[1] = zjx::hex_digit(*p >> 4);
            piece[2] = zjx::hex_digit(*p);
        }
        if (!Append(buf, size, used, piece))
            return false;
    }
    return true;
}

bool AppendHeader(char* buf, size_t* used, const char* name, const char* value)
{
    return Append(buf, kHeaderSize, used, name) && Append(buf, kHeaderSize, used, ": ")
        && Append(buf, kHeaderSize, used, value) && Append(buf, kHeaderSize, used, "\r\n");
}

// Value of a header (after "Name:" and one character) up to CRLF, into out.
bool HeaderValue(const char* hdr, const char* name, char* out, size_t size)
{
    const char* p = EAS_strstr(hdr, name);
    if (!p)
        return false;
    p += strlen(name);
    if (*p)
        ++p;
    const char* end = strstr(p, "\r\n");
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (n >= size)
        n = size - 1;
    memcpy(out, p, n);
    out[n] = '\0';
    return true;
}

} // namespace

extern "C" {

void EASEngine_LoadCmdTable(void)
{
    for (int i = 0; i < enCmd_Count; ++i) {
        // The name of the last request points into the table: it moves to the new copy.
        bool current = g_pcCurCmd && g_pcCurCmd == g_pcCmdTbl[i];
        EAS_freemem(&g_pcCmdTbl[i]);
        g_pcCmdTbl[i] = EAS_strdup(kCmdNames[i]);
        if (current)
            g_pcCurCmd = g_pcCmdTbl[i] ? g_pcCmdTbl[i] : kCmdNames[i];
    }
}

EASCmd EASEngine_GetCmdType(const char* pcName)
{
    int32_t v = Version();
    if (!g_pstSessionData || v < 0 || v > 3)
        return 0;
    int32_t count = (v <= 1) ? 24 : 23;
    for (int32_t i = 0; i < count; ++i) {
        if (pcName && strcmp(pcName, kCmdNames[i]) == 0)
            return i;
    }
    return count;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
EASCmd EASEngine_ChangeCmdIndex(int32_t nCode)
{
    static const int32_t table[23]
        = {22, 18, 20, 21, 5, 6, 25, 26, 27, 3, 1, 2, 4, 12, 7, 11, 17, 19, 14, 8, 15, 16, 23};
    int32_t v = Version();
    if ((v != 2 && v != 3) || nCode < 0 || nCode > 22)
        return nCode;
    return table[nCode];
}

int32_t EASEngine_GetClassFromFolderType(int32_t nType)
{
    switch (nType) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 12:
        return 0;
    case 8:
    case 13:
        return 1;
    case 7:
    case 15:
        return 2;
    case 9:
    case 14:
        return 3;
    default:
        return -1;
    }
}

// ---- base64

int32_t EASEngine_EncodeB64(char* pcOut, int32_t nOutSize, uint8_t* pIn, int32_t* pnInLen,
    int32_t* pnConsumed, int32_t bFinal, uint8_t* pCarry)
{
    int32_t inLen = pnInLen ? *pnInLen : 0;
    int32_t pos = 0;     // next input byte
    int32_t written = 0; // characters written
    int32_t carryCount = pCarry ? pCarry[0] : 0;
    auto available = [&]() { return carryCount + (inLen - pos); };
    auto take = [&]() -> uint8_t {
        uint8_t b;
        if (carryCount > 0) {
            b = pCarry[1];
            pCarry[1] = pCarry[2];
            --carryCount;
        } else {
            b = pIn[pos++];
        }
        if (pnConsumed)
            ++*pnConsumed;
        return b;
    };
    while (nOutSize - written >= 4 && (available() >= 3 || (bFinal && available() >= 1))) {
        int32_t n = available() >= 3 ? 3 : available();
        uint8_t b[3] = {0, 0, 0};
        for (int32_t i = 0; i < n; ++i)
            b[i] = take();
        zjx::base64_encode(std::span<const uint8_t>(b, static_cast<size_t>(n)), pcOut + written);
        written += 4;
    }
    if (!bFinal && pCarry && available() < 3) {
        while (pos < inLen && carryCount < 2) {
            pCarry[1 + carryCount++] = pIn[pos++];
            if (pnConsumed)
                ++*pnConsumed;
        }
    }
    if (pCarry)
        pCarry[0] = static_cast<uint8_t>(carryCount);
    if (pIn && pos > 0 && pos < inLen)
        memmove(pIn, pIn + pos, static_cast<size_t>(inLen - pos));
    if (pnInLen)
        *pnInLen = inLen - pos;
    if (written < nOutSize)
        pcOut[written] = '\0';
    return written;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t EASEngine_nextBase64Char(const char** ppcCursor, int32_t* pnLeft)
{
    while (*pnLeft > 0) {
        char c = **ppcCursor;
        ++*ppcCursor;
        --*pnLeft;
        if (c == '\t' || c == '\r' || c == '\n' || c == ' ')
            continue;
        if (c == '=')
            return 64;
        const int value = zjx::base64_value(c);
        return value >= 0 ? value : -2;
    }
    return -1;
}

int32_t EASEngine_DecodeB64(uint8_t* pOut, int32_t nOutSize, char* pcIn, int32_t* pnInLen)
{
    // Whole groups while they fit; what is not taken moves to the front for the next call.
    const size_t length = *pnInLen > 0 ? static_cast<size_t>(*pnInLen) : 0;
    zjx::Base64Decoded decoded;
    if (!zjx::base64_decode(std::string_view(pcIn, length),
            std::span<uint8_t>(pOut, nOutSize > 0 ? static_cast<size_t>(nOutSize) : 0),
            zjx::Base64Form::Groups, decoded))
        return 0;
    const size_t left = length - decoded.consumed;
    if (decoded.consumed > 0 && left > 0)
        memmove(pcIn, pcIn + decoded.consumed, left);
    *pnInLen = static_cast<int32_t>(left);
    return static_cast<int32_t>(decoded.bytes);
}

// ---- credential

int EASEngine_CreateBasicCred(EASBasicCred* pstCred)
{
    if (!pstCred)
        return 0;
    pstCred->ulLen = 0;
    pstCred->pcCred = nullptr;
    EASSessionData* s = g_pstSessionData;
    if (!s || !s->pcDomain || !s->pcUserName || !s->pcPassword)
        return 0;
    size_t accountLen = strlen(s->pcDomain) + 1 + strlen(s->pcUserName) + 1 + strlen(s->pcPassword);
    uint8_t* plain = static_cast<uint8_t*>(EAS_malloc(static_cast<uint32_t>(accountLen + 1)));
    if (!plain)
        return 0;
    int n = *s->pcDomain ? snprintf(reinterpret_cast<char*>(plain), accountLen + 1, "%s\\%s:%s",
                s->pcDomain, s->pcUserName, s->pcPassword)
                         : snprintf(reinterpret_cast<char*>(plain), accountLen + 1, "%s:%s",
                             s->pcUserName, s->pcPassword);
    int32_t outSize = (n + 2) / 3 * 4 + 1;
    char* out = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(outSize)));
    if (out) {
        int32_t inLen = n, consumed = 0;
        int32_t len = EASEngine_EncodeB64(out, outSize, plain, &inLen, &consumed, 1, nullptr);
        pstCred->ulLen = static_cast<uint32_t>(len);
        pstCred->pcCred = out;
    }
    EAS_memset(plain, 0, static_cast<uint32_t>(accountLen + 1)); // the password leaves no copy
    EAS_freemem(&plain);
    return out ? 1 : 0;
}

void EASEngine_FreeBasicCred(EASBasicCred* pstCred)
{
    if (!pstCred || !pstCred->pcCred)
        return;
    EAS_memset(pstCred->pcCred, 0, pstCred->ulLen);
    EAS_freemem(&pstCred->pcCred);
    pstCred->ulLen = 0;
}

// ---- request line, header, body

char* EASEngine_MakeRequestLine(const char* pcCmd, int32_t nIndex, EASReqData* pstReqData)
{
    EASSessionData* s = g_pstSessionData;
    if (!s || !pcCmd)
        return nullptr;
    EASDevInfo dev;
    memset(&dev, 0, sizeof(dev));
    OemEAS_GetDevInfo(&dev);
    char* line = static_cast<char*>(EAS_malloc(kLineSize));
    if (!line)
        return nullptr;
    size_t used = 0;
    bool ok = Append(line, kLineSize, &used, s->bUseSSL ? "https://" : "http://")
        && Append(line, kLineSize, &used, s->pcServerName ? s->pcServerName : "")
        && Append(line, kLineSize, &used, "/Microsoft-Server-ActiveSync?User=")
        && AppendQueryValue(line, kLineSize, &used, s->pcUserName ? s->pcUserName : "")
        && Append(line, kLineSize, &used, "&DeviceId=")
        && AppendQueryValue(line, kLineSize, &used, dev.pcDeviceIdPrefix)
        && AppendQueryValue(
            line, kLineSize, &used, s->pcUniqueIdentifier ? s->pcUniqueIdentifier : "")
        && Append(line, kLineSize, &used, "&DeviceType=")
        && AppendQueryValue(line, kLineSize, &used, dev.pcDeviceType);
    if (ok && strcmp(pcCmd, "HTTP_OPTIONS") == 0) {
        g_pcCurCmd = kOptions;
        return line;
    }
    EASCmd cmd = enCmd_Count;
    for (int i = 0; i < enCmd_Count; ++i)
        if (strcmp(pcCmd, kCmdNames[i]) == 0)
            cmd = i;
    if (ok && cmd != enCmd_Count) {
        ok = Append(line, kLineSize, &used, "&Cmd=")
            && Append(line, kLineSize, &used, kCmdNames[cmd]);
        g_pcCurCmd = g_pcCmdTbl[cmd] ? g_pcCmdTbl[cmd] : kCmdNames[cmd];
    } else {
        ok = false;
    }
    if (ok && cmd == enCmd_GetAttachment && pstReqData) {
        if (pstReqData->pcFilePath && pstReqData->ulFilePathLen)
            ok = Append(line, kLineSize, &used, "&AttachmentName=")
                && AppendQueryValue(line, kLineSize, &used, pstReqData->pcFilePath);
        memset(g_pcAttachFileName, 0, sizeof(g_pcAttachFileName));
        memset(g_pcAttachMailServerId, 0, sizeof(g_pcAttachMailServerId));
        if (pstReqData->pcFileName && strlen(pstReqData->pcFileName) < 256)
            strcpy(g_pcAttachFileName, pstReqData->pcFileName);
        if (pstReqData->pcServerID && strlen(pstReqData->pcServerID) <= 63)
            strcpy(g_pcAttachMailServerId, pstReqData->pcServerID);
    }
    if (ok && (cmd == enCmd_SmartForward || cmd == enCmd_SmartReply)) {
        char* item = EmailAdapt_GetTxField(nIndex, 0);
        char* coll = EmailAdapt_GetTxField(nIndex, 1);
        ok = item && coll && Append(line, kLineSize, &used, "&ItemId=")
            && AppendQueryValue(line, kLineSize, &used, item)
            && Append(line, kLineSize, &used, "&CollectionId=")
            && AppendQueryValue(line, kLineSize, &used, coll);
        EAS_freemem(&item);
        EAS_freemem(&coll);
    }
    if (ok && IsMailCmd(pcCmd) && s->bSaveInSent == 1)
        ok = Append(line, kLineSize, &used, "&SaveInSent=T");
    if (!ok)
        EAS_freemem(&line);
    return line;
}

char* EASEngine_MakeRequestHeader(const char* pcCmd, int32_t nIndex)
{
    EASSessionData* s = g_pstSessionData;
    if (!s || !pcCmd)
        return nullptr;
    EASBasicCred cred;
    if (!EASEngine_CreateBasicCred(&cred)) {
        EAS_LOG("[EAS_Engine] EASEngine_MakeRequestHeader() no credential");
        return nullptr;
    }
    char* hdr = static_cast<char*>(EAS_malloc(kHeaderSize));
    if (!hdr) {
        EASEngine_FreeBasicCred(&cred);
        return nullptr;
    }
    EASDevInfo dev;
    memset(&dev, 0, sizeof(dev));
    OemEAS_GetDevInfo(&dev);
    bool options = strcmp(pcCmd, "HTTP_OPTIONS") == 0;
    size_t used = 0;
    bool ok = AppendHeader(hdr, &used, "Accept-Language", "en")
        && Append(hdr, kHeaderSize, &used, "Authorization: Basic ")
        && Append(hdr, kHeaderSize, &used, cred.pcCred) && Append(hdr, kHeaderSize, &used, "\r\n");
    EASEngine_FreeBasicCred(&cred);
    if (ok && !options && !IsCmd(pcCmd, enCmd_GetAttachment))
        ok = AppendHeader(hdr, &used, "Content-Type",
            IsMailCmd(pcCmd) ? "message/rfc822" : "application/vnd.ms-sync.wbxml");
    int32_t v = s->enProtoVersion;
    if (ok && !options)
        ok = AppendHeader(
            hdr, &used, "MS-ASProtocolVersion", (v >= 0 && v <= 3) ? kVersionText[v] : "");
    if (ok
        && (IsCmd(pcCmd, enCmd_Sync) || IsCmd(pcCmd, enCmd_GetAttachment)
            || IsCmd(pcCmd, enCmd_Ping)))
        ok = AppendHeader(hdr, &used, "Accept-Encoding", "gzip");
    if (ok) {
        char agent[64];
        snprintf(agent, sizeof(agent), "%s-%s/%s", dev.pcDeviceIdPrefix, dev.pcClientName,
            dev.pcClientVersion);
        ok = AppendHeader(hdr, &used, "User-Agent", agent);
    }
    bool versionKnown = v >= 0;
    if (ok && !IsCmd(pcCmd, enCmd_Ping)
        && (versionKnown || g_nSessionMngrState == 5 || g_nSessionMngrState == 6))
        ok = AppendHeader(hdr, &used, "X-MS-PolicyKey", s->pcPolicyKey ? s->pcPolicyKey : "0");
    if (ok && IsCmd(pcCmd, enCmd_Sync) && nIndex >= 0) {
        EASFolderRec rec;
        if (FolderAdapt_LoadDBRec(nIndex, &rec)) {
            int32_t id = rec.pcServerId ? EAS_atoi(rec.pcServerId) : 0;
            if (id != g_stEmptyReq[3]) {
                g_stEmptyReq[3] = id;
                g_stEmptyReq[0] = 0;
            }
            FolderAdapt_FreeAllocatedDBFields(&rec);
        }
    }
    if (!ok)
        EAS_freemem(&hdr);
    return hdr;
}

int EASEngine_MakeRequestBody(const char* pcCmd, int32_t nIndex, int32_t nSyncKind, void* pSyncData,
    EASReqData* r, EASWbxmlDoc** ppDoc, char** ppcMime)
{
    *ppDoc = nullptr;
    *ppcMime = nullptr;
    EASCmd cmd = enCmd_Count;
    for (int i = 0; i < enCmd_Count; ++i)
        if (pcCmd && strcmp(pcCmd, kCmdNames[i]) == 0)
            cmd = i;
    switch (cmd) {
    case enCmd_FolderCreate:
        if (r)
            *ppDoc = FolderCreate_BuildReqBody(r->pcParentId, r->pcDisplayName);
        break;
    case enCmd_FolderDelete:
        if (r)
            *ppDoc = FolderDelete_BuildReqBody(r->pcServerID);
        break;
    case enCmd_FolderSync:
        *ppDoc = FolderSync_BuildReqBody();
        break;
    case enCmd_FolderUpdate:
        if (r)
            *ppDoc = FolderUpdate_BuildReqBody(r->pcServerID, r->pcParentId, r->pcDisplayName);
        break;
    case enCmd_GetItemEstimate:
        if (nIndex >= -1)
            *ppDoc = GetItemEstimate_BuildReqBody(nIndex);
        break;
    case enCmd_MeetingResponse:
        if (r)
            *ppDoc = MeetingResponse_BuildReqBody(r->enUserMeetingResp, nIndex);
        break;
    case enCmd_MoveItems:
        if (r)
            *ppDoc = MoveItems_BuildReqBody(r->pcServerID);
        break;
    case enCmd_Ping:
        *ppDoc = Ping_BuildReqBody();
        break;
    case enCmd_Provision:
        *ppDoc = r ? Provision_BuildReqBody(
                     r->bIsAcknowledged, r->nAckPolicyStatus, r->nAckRemoteWipeSatus)
                   : Provision_BuildReqBody(0, 0, 0);
        break;
    case enCmd_Search:
        if (r)
            *ppDoc = Search_BuildReqBody(r->pcSearchString);
        break;
    case enCmd_SendMail:
    case enCmd_SmartForward:
    case enCmd_SmartReply: {
        uint32_t len = 0;
        *ppcMime = EmailAdapt_GetTxMimeText(nIndex, &len);
        if (!*ppcMime)
            EAS_LOG("[EAS_Engine] Mail Body is NULL");
        break;
    }
    case enCmd_Sync:
        *ppDoc = Sync_BuildReqBody(nSyncKind, nIndex, static_cast<EASSyncClientItems*>(pSyncData));
        break;
    default:
        break;
    }
    return (*ppDoc || *ppcMime) ? 1 : 0;
}

EASReqBuildRet EASEngine_StartRequest(const char* pcCmd, int32_t nIndex, int32_t nSyncKind,
    void* pSyncData, EASReqData* pstReqData, char** ppcLine, uint32_t* pulLineLen, char** ppcHdr,
    uint32_t* pulHdrLen, unsigned char** ppBody, uint32_t* pulBodyLen)
{
    *ppcLine = nullptr;
    *ppcHdr = nullptr;
    *ppBody = nullptr;
    *pulLineLen = *pulHdrLen = *pulBodyLen = 0;
    char* line = EASEngine_MakeRequestLine(pcCmd, nIndex, pstReqData);
    if (!line)
        return enReqBuild_LineFail;
    char* hdr = EASEngine_MakeRequestHeader(pcCmd, nIndex);
    if (!hdr) {
        EAS_freemem(&line);
        return enReqBuild_HeaderFail;
    }
    *ppcLine = line;
    *pulLineLen = EAS_longstrlen(line);
    *ppcHdr = hdr;
    *pulHdrLen = EAS_longstrlen(hdr);
    int32_t v = Version();
    if (strcmp(pcCmd, "HTTP_OPTIONS") == 0 || IsCmd(pcCmd, enCmd_GetAttachment))
        return enReqBuild_Ready;
    if ((v == 2 || v == 3) && g_stEmptyReq[0] && IsCmd(pcCmd, enCmd_Sync))
        return enReqBuild_Ready;
    EASWbxmlDoc* doc = nullptr;
    char* mime = nullptr;
    if (!EASEngine_MakeRequestBody(pcCmd, nIndex, nSyncKind, pSyncData, pstReqData, &doc, &mime)) {
        EAS_freemem(ppcLine);
        EAS_freemem(ppcHdr);
        *pulLineLen = *pulHdrLen = 0;
        return enReqBuild_NoBody;
    }
    if (mime) {
        *ppBody = reinterpret_cast<unsigned char*>(mime);
        *pulBodyLen = EAS_longstrlen(mime);
        return enReqBuild_Ready;
    }
    unsigned char* bytes = nullptr;
    uint32_t len = 0;
    if (EASCvt_BuildWbxml(doc, &bytes, &len) != 0 || !bytes || !len) {
        free(bytes);
        EAS_freemem(ppcLine);
        EAS_freemem(ppcHdr);
        *pulLineLen = *pulHdrLen = 0;
        return enReqBuild_WbxmlFail;
    }
    // Hand the caller an engine allocation so that EAS_freemem releases every piece alike.
    unsigned char* body = static_cast<unsigned char*>(EAS_malloc(len));
    if (body)
        EAS_memcpy(body, bytes, len);
    free(bytes);
    if (!body) {
        EAS_freemem(ppcLine);
        EAS_freemem(ppcHdr);
        *pulLineLen = *pulHdrLen = 0;
        return enReqBuild_WbxmlFail;
    }
    *ppBody = body;
    *pulBodyLen = len;
    return enReqBuild_Ready;
}

// ---- answers

int EASEngine_ProcessResponseHdr(const char* pcHdr, uint32_t ulHdrLen)
{
    if (!pcHdr || ulHdrLen == 0)
        return 0;
    EASSessionData* s = g_pstSessionData;
    char value[512];
    char length[32] = {0};
    bool haveLength = HeaderValue(pcHdr, "Content-Length:", length, sizeof(length));
    if (s && g_nSessionMngrState == 2) {
        if (HeaderValue(pcHdr, "MS-ASProtocolVersions:", value, sizeof(value))) {
            if (!strstr(value, "2.5"))
                return 0;
            s->enProtoVersion = 0;
            if (strstr(value, "12.0")) {
                s->enProtoVersion = 1;
                s->bSupportBodyPrefElm = 1;
            } else if (s->bSupportBodyPrefElm != 1) {
                s->bSupportBodyPrefElm = 0;
            }
            if (strstr(value, "12.1"))
                s->enProtoVersion = 2;
            EASEngine_LoadCmdTable();
            s->bProtoVersionKnown = 1;
        } else if (g_pcCurCmd == kOptions) {
            return 0;
        } else {
            s->bProtoVersionKnown = 1;
        }
    }
    if (!haveLength || EAS_atoi(length) == 0)
        return 1;
    if (!HeaderValue(pcHdr, "Content-Type:", value, sizeof(value)))
        return 0;
    int32_t v = Version();
    if (!IsCmd(g_pcCurCmd, enCmd_GetAttachment)) {
        if ((v == 0 || v == 1) && strncmp(value, "application/vnd.ms-sync.wbxml", 29) != 0)
            return 0;
        if ((v == 2 || v == 3) && strncmp(value, "application/vnd.ms-sync", 23) != 0)
            return 0;
    }
    const char* enc = EAS_strstr(pcHdr, "Content-Encoding:");
    if (enc) {
        const char* end = strstr(enc, "\r\n");
        size_t n = end ? static_cast<size_t>(end - enc) : strlen(enc);
        if (n >= sizeof(value))
            n = sizeof(value) - 1;
        memcpy(value, enc, n);
        value[n] = '\0';
        if (!strstr(value, "gzip"))
            return 0;
    }
    return 1;
}

EASResp EASEngine_ProcessServerCmd(EASXMLData* pstDoc)
{
    ValidateCert_ClearResult();
    if (!pstDoc || pstDoc->nCount < 1 || !pstDoc->pstElemInfo)
        return enEASResp_BadResponse;
    EASCmd cmd = EASEngine_GetCmdType(pstDoc->pstElemInfo[0].pcName);
    switch (cmd) {
    case enCmd_FolderCreate:
        return FolderCreate_ProcessResponse(pstDoc);
    case enCmd_FolderDelete:
        return FolderDelete_ProcessResponse(pstDoc);
    case enCmd_FolderSync:
        return FolderSync_ProcessResponse(pstDoc);
    case enCmd_FolderUpdate:
        return FolderUpdate_ProcessResponse(pstDoc);
    case enCmd_GetItemEstimate:
        return GetItemEstimate_ProcessResponse(pstDoc);
    case enCmd_MeetingResponse:
        return MeetingResponse_ProcessResponse(pstDoc);
    case enCmd_MoveItems:
        return MoveItems_ProcessResponse(pstDoc);
    case enCmd_Ping:
        return Ping_ProcessResponse(pstDoc);
    case enCmd_Provision:
        return Provision_ProcessResponse(pstDoc);
    case enCmd_ResolveRecipients:
        return ResolveRecipients_ProcessResponse(pstDoc);
    case enCmd_Search:
        return Search_ProcessResponse(pstDoc);
    case enCmd_Sync:
        return Sync_ProcessResponse(pstDoc);
    case enCmd_ValidateCert:
        return ValidateCert_ProcessResponse(pstDoc);
    case enCmd_GetAttachment:
    case enCmd_SendMail:
    case enCmd_SmartForward:
    case enCmd_SmartReply:
    case enCmd_Count:
        return enEASResp_ClientError;
    default:
        return enEASResp_NoHandler;
    }
}

EASResp EASEngine_ProcessResponse(
    const char* pcHdr, const unsigned char* pBody, uint32_t ulHdrLen, uint32_t ulBodyLen)
{
    if (!pcHdr || !ulHdrLen || !EASEngine_ProcessResponseHdr(pcHdr, ulHdrLen))
        return enEASResp_HeaderFail;
    if (IsCmd(g_pcCurCmd, enCmd_GetAttachment)) {
        int32_t r = EmailAdapt_SaveAttachment(
            g_pcAttachMailServerId, pBody, ulBodyLen, g_pcAttachFileName);
        memset(g_pcAttachFileName, 0, sizeof(g_pcAttachFileName));
        memset(g_pcAttachMailServerId, 0, sizeof(g_pcAttachMailServerId));
        return r == 1 ? enEASResp_Success
            : r == 5  ? enEASResp_AttachRefused
                      : enEASResp_ClientError;
    }
    int32_t v = Version();
    if ((v == 2 || v == 3) && IsCmd(g_pcCurCmd, enCmd_Sync))
        g_stEmptyReq[0] = 0;
    if (!pBody || !ulBodyLen)
        return enEASResp_Success;
    EASXMLData* doc = EASCvt_WbxmlParser(pBody, ulBodyLen);
    if (!doc)
        return enEASResp_ParseFail;
    EASResp r = EASEngine_ProcessServerCmd(doc);
    EASXML_FreeXMLData(doc);
    return r;
}

} // extern "C"
