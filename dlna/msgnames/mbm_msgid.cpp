// Message names and handler-table look-ups of the controller's message system.
#include "mbm_msgid.h"

namespace {

struct MessageName {
    uint32_t id;
    const char* name;
};

// clang-format off
constexpr MessageName kNames[] = {
    {0, "DMSCMD_StartApplication"},
    {1, "DMSCMD_StopApplication"},
    {2, "DMSCMD_StartServer"},
    {3, "DMSCMD_StopServer"},
    {4, "DMSCMD_ChangeIPAddress"},
    {5, "DMSCMD_UpdateContainerID"},
    {6, "DMSCMD_UpdateSystemID"},
    {8, "DMSCMD_ChangeConnection"},
    {640, "DMCCMD_StartApplication"},
    {641, "DMCCMD_StopApplication"},
    {642, "DMCCMD_StartController"},
    {643, "DMCCMD_StopController"},
    {644, "DMCCMD_GetStatus"},
    {645, "DMCCMD_SelectDevice"},
    {646, "DMCCMD_GetServiceDesc"},
    {647, "DMCCMD_GetProtocolInfo"},
    {648, "DMCCMD_PrepareForConnection"},
    {649, "DMCCMD_ConnectionComplete"},
    {650, "DMCCMD_GetCurrentConnectionIDs"},
    {651, "DMCCMD_GetCurrentConnectionInfo"},
    {652, "DMCCMD_GetSearchCapabilities"},
    {653, "DMCCMD_GetSortCapabilities"},
    {654, "DMCCMD_GetSortExtensionCapabilities"},
    {655, "DMCCMD_GetFeatureList"},
    {656, "DMCCMD_GetSystemUpdateID"},
    {657, "DMCCMD_GetServiceResetToken"},
    {658, "DMCCMD_Browse"},
    {659, "DMCCMD_Search"},
    {660, "DMCCMD_CreateObject"},
    {661, "DMCCMD_DestoryObject"},
    {662, "DMCCMD_UpdateObject"},
    {663, "DMCCMD_MoveObject"},
    {664, "DMCCMD_ImportResource"},
    {665, "DMCCMD_ExportResource"},
    {666, "DMCCMD_DeleteResource"},
    {667, "DMCCMD_StopTransferResource"},
    {668, "DMCCMD_GetTransferProgress"},
    {669, "DMCCMD_CreateReference"},
    {670, "DMCCMD_FreeFormQuery"},
    {671, "DMCCMD_Upload"},
    {672, "DMCCMD_Update"},
    {673, "DMCCMD_UploadCancel"},
    {674, "DMCCMD_Remove"},
    {675, "DMCCMD_Download"},
    {676, "DMCCMD_DownloadCancel"},
    {677, "DMCCMD_SetAVTransportURI"},
    {678, "DMCCMD_SetAVNextTransportURI"},
    {679, "DMCCMD_GetMediaInfo"},
    {680, "DMCCMD_GetMediaInfo_Ext"},
    {681, "DMCCMD_GetTransportInfo"},
    {682, "DMCCMD_GetPositionInfo"},
    {683, "DMCCMD_GetDeviceCapabilities"},
    {684, "DMCCMD_GetTransportSettings"},
    {685, "DMCCMD_MediaStop"},
    {686, "DMCCMD_MediaPlay"},
    {687, "DMCCMD_MediaPause"},
    {688, "DMCCMD_MediaRecord"},
    {689, "DMCCMD_MediaSeek"},
    {690, "DMCCMD_NextMediaPlay"},
    {691, "DMCCMD_PrevMediaPlay"},
    {692, "DMCCMD_Next"},
    {693, "DMCCMD_Previous"},
    {694, "DMCCMD_MediaFastFoward"},
    {695, "DMCCMD_MediaRewind"},
    {696, "DMCCMD_SetPlayMode"},
    {697, "DMCCMD_SetRecordQualityMode"},
    {698, "DMCCMD_GetCurrentTransportActions"},
    {699, "DMCCMD_GetDRMState"},
    {700, "DMCCMD_GetStateVariables"},
    {701, "DMCCMD_SetStateVariables"},
    {702, "DMCCMD_ListPresets"},
    {703, "DMCCMD_SelectPreset"},
    {704, "DMCCMD_GetBrightness"},
    {705, "DMCCMD_SetBrightness"},
    {706, "DMCCMD_GetContrast"},
    {707, "DMCCMD_SetContrast"},
    {708, "DMCCMD_GetSharpness"},
    {709, "DMCCMD_SetSharpness"},
    {710, "DMCCMD_GetRedVideoGain"},
    {711, "DMCCMD_SetRedVideoGain"},
    {712, "DMCCMD_GetGreenVideoGain"},
    {713, "DMCCMD_SetGreenVideoGain"},
    {714, "DMCCMD_GetBlueVideoGain"},
    {715, "DMCCMD_SetBlueVideoGain"},
    {716, "DMCCMD_GetRedVideoBlackLevel"},
    {717, "DMCCMD_SetRedVideoBalckLevel"},
    {718, "DMCCMD_GetGreenVideoBlackLevel"},
    {719, "DMCCMD_SetGreenVideoBalckLevel"},
    {720, "DMCCMD_GetBlueVideoBlackLevel"},
    {721, "DMCCMD_SetBlueVideoBlackLevel"},
    {722, "DMCCMD_GetColorTemperature"},
    {723, "DMCCMD_SetColorTemperature"},
    {724, "DMCCMD_GetHorizontalKeystone"},
    {725, "DMCCMD_SetHorizontalKeystone"},
    {726, "DMCCMD_GetVerticalKeystone"},
    {727, "DMCCMD_SetVerticalKeystone"},
    {728, "DMCCMD_GetMute"},
    {729, "DMCCMD_SetMute"},
    {730, "DMCCMD_GetVolume"},
    {731, "DMCCMD_SetVolume"},
    {732, "DMCCMD_GetVolumeDB"},
    {733, "DMCCMD_SetVolumeDB"},
    {734, "DMCCMD_GetVolumeDBRange"},
    {735, "DMCCMD_GetLoudness"},
    {736, "DMCCMD_SetLoudness"},
    {737, "DMCCMD_GetStateVariables_RCS"},
    {738, "DMCCMD_SetStateVariables_RCS"},
    {739, "DMCCMD_GetSortCapabilities_SRS"},
    {740, "DMCCMD_GetPropertyList"},
    {741, "DMCCMD_GetAllowedValues"},
    {742, "DMCCMD_GetStateUpdateID"},
    {743, "DMCCMD_BrowseRecordSchedules"},
    {744, "DMCCMD_BrowseRecordTasks"},
    {745, "DMCCMD_CreateRecordSchedule"},
    {746, "DMCCMD_DeleteRecordSchedule"},
    {747, "DMCCMD_GetRecordSchedule"},
    {748, "DMCCMD_EnableRecordSchedule"},
    {749, "DMCCMD_DisableRecordSchedule"},
    {750, "DMCCMD_DeleteRecordTask"},
    {751, "DMCCMD_GetRecordTask"},
    {752, "DMCCMD_EnableRecordTask"},
    {753, "DMCCMD_DisableRecordTask"},
    {754, "DMCCMD_ResetRecordTask"},
    {755, "DMCCMD_GetRecordScheduleConflicts"},
    {756, "DMCCMD_GetRecordTaskConflicts"},
    {759, "DMCCMD_DeviceSearch"},
    {760, "DMCCMD_DeviceDiscovery"},
    {761, "DMCCMD_DeviceLeave"},
    {762, "DMCCMD_DeviceUpdate"},
    {763, "DMCCMD_EventNofity"},
    {764, "DMCCMD_Subscribe"},
    {765, "DMCCMD_ActionComplete"},
    {766, "DMCCMD_TimeoutCheck"},
    {767, "DMCCMD_AddDevice"},
    {771, "DMCNOT_UpdateDevice"},
    {772, "DMCNOT_RemoveDevice"},
    {773, "DMCNOT_UpdateServiceState"},
    {774, "DMCNOT_SystemError"},
    {775, "DMCNOT_UpdateServiceDesc"},
    {776, "DMCNOT_SearchTimeOut"},
    {779, "DMCREQ_GetResourcePath"},
    {780, "DMCREQ_GetResourceInfo"},
    {790, "DMCFUN_InitSysResource"},
    {791, "DMCFUN_ReleaseSysResource"},
    {792, "DMCFUN_EnableFrame"},
    {793, "DMCFUN_DisableFrame"},
    {794, "DMCFUN_GetIPAddress"},
};
// clang-format on

void* find_handler(uint32_t id, const mediasys_handler_row* table, int count)
{
    if (table == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (table[i].id == id)
            return table[i].handler;
    return nullptr;
}

} // namespace

const char* MBM_MessageID2String(uint32_t id)
{
    for (const MessageName& row : kNames)
        if (row.id == id)
            return row.name;
    return "Unknown Message ID";
}

void* mediasys_FindMsgHandler(uint32_t id, const mediasys_handler_row* table, int count)
{
    return find_handler(id, table, count);
}

void* mediasys_FindNotiHandler(uint32_t id, const mediasys_handler_row* table, int count)
{
    return find_handler(id, table, count);
}

void* mediasys_FindFreeHandler(uint32_t id, const mediasys_handler_row* table, int count)
{
    return find_handler(id, table, count);
}

void* mediasys_FindControlHandler(uint32_t id, const mediasys_handler_row* table, int count)
{
    return find_handler(id, table, count);
}

void* mediasys_FindResourceHandler(uint32_t id, const mediasys_handler_row* table, int count)
{
    return find_handler(id, table, count);
}
