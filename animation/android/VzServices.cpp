// The phone-service script classes. Each class is a row of `kClasses`; templates over the row
// and member index make the native constructor, finalizer and member wrappers the script
// machine calls, and every member converts by its row's argument and result letters.
#include "VzServices.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HNPlayer.h"
#include "VzBridges.h"
#include "VzHost.h"
#include "vzScriptAPI.h"
#include "zjx/base/byte_order.h"
#include "zjx/base/utf.h"

namespace {

JavaVM* gRuntimeVm = nullptr;
jmethodID gGetContext = nullptr;
jmethodID gGetReference = nullptr;

constexpr char kScriptPackage[] = "com.ferrowright.vzruntime.";
constexpr char kJavaPackage[] = "com/ferrowright/vzruntime/";

// ---- member tables, in member-table order after getInstance

constexpr VzServiceMember kBattery[] = {
    {"isCharging", "()Z", "", 'Z'},
    {"getBatteryLevel", "()I", "", 'I'},
    {"getBatteryTemperature", "()I", "", 'I'},
    {"addListener", "(ILjava/lang/String;)V", "HN", 'V', "onBatteryEvent"},
    {"removeListener", "(I)V", "O", 'V'},
};
constexpr VzServiceMember kVibrator[] = {
    {"start", "(I)V", "I", 'V'},
    {"startWithPattern", "([JI)V", "JI", 'V'},
    {"startWithCount", "(III)V", "III", 'V'},
    {"stop", "()V", "", 'V'},
};
constexpr VzServiceMember kWifi[] = {
    {"getSignalLevel", "()I", "", 'I'},
    {"disconnect", "()Z", "", 'Z'},
    {"autoconnect", "()Z", "", 'Z'},
    {"getStatus", "()I", "", 'I'},
    {"isEnabled", "()Z", "", 'Z'},
    {"getWifiConnectedName", "()Ljava/lang/String;", "", 'S'},
    {"getWepkey", "(Ljava/lang/String;)I", "S", 'I'},
};
constexpr VzServiceMember kBluetooth[] = {
    {"addListener", "(ILjava/lang/String;)V", "HN", 'V', "onEvent"},
    {"removeListener", "(I)V", "O", 'V'},
    {"searchBluetoothList", "()Ljava/lang/String;", "", 'S'},
    {"getBluetoothCount", "()I", "", 'I'},
};
constexpr VzServiceMember kSensorManager[] = {
    {"isEnabled", "(I)Z", "I", 'Z'},
    {"enable", "(I)Z", "I", 'Z'},
    {"disable", "()Z", "", 'Z'},
    {"getSensorValue", "()[F", "", 'F', "x,y,z"},
    {"addListener", "(ILjava/lang/String;I)V", "HNI", 'V', "onEvent"},
    {"removeListener", "(I)V", "O", 'V'},
};
// The Java addListener takes two integers after the name; both come from the third argument.
constexpr VzServiceMember kLocationManager[] = {
    {"isEnabled", "()Z", "", 'Z'},
    {"enable", "()Z", "", 'Z'},
    {"disable", "()Z", "", 'Z'},
    {"getLocationValue", "()[F", "", 'F', "latitude,longtitude,altitude"},
    {"toDistance", "(DD)D", "DD", 'D'},
    {"distanceBetween", "(DDDD)D", "DDDD", 'D'},
    {"bearingTo", "(DD)D", "DD", 'D'},
    {"addListener", "(ILjava/lang/String;II)V", "HNI=", 'V', "onLocationChanged", kVzFixedName},
    {"removeListener", "()Z", "", 'Z'},
};

constexpr const char* kStr = "(Ljava/lang/String;)Ljava/lang/String;";
constexpr const char* kBuf = "()Ljava/nio/Buffer;";
constexpr const char* kReceiver
    = "(I[Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V";
// Removing applications and placing calls run only where the host's policy allows them.
constexpr VzServiceMember kAppManager[] = {
    {"getAllMainActivityInfo", kBuf, "", '2'},
    {"getApplicationInfo", "(Ljava/lang/String;)Ljava/nio/Buffer;", "S", '1'},
    {"getActivityInfo", "(Ljava/lang/String;Ljava/lang/String;)Ljava/nio/Buffer;", "SS", '1'},
    {"getActivityInfoByUri", "(Ljava/lang/String;)Ljava/nio/Buffer;", "S", '1'},
    {"startActivity", "(Ljava/lang/String;Ljava/lang/String;)Z", "SS", 'Z', nullptr, 0, 2},
    {"startActivityByUri", "(Ljava/lang/String;)Z", "S", 'Z', nullptr, 0, 1},
    {"startActivityChooserByUri", "(Ljava/lang/String;Ljava/lang/String;)Z", "SS", 'Z', nullptr, 0,
        2},
    {"uninstallApplication", "(Ljava/lang/String;)Z", "S", 'Z', nullptr, kVzGuarded},
    {"runDialActivity", "(Ljava/lang/String;Z)V", "SZ", 'V', nullptr, kVzGuarded, 2},
    {"runBrowserActivity", "(Ljava/lang/String;)V", "S", 'V', nullptr, 0, 1},
    {"registerBroadCastReceiver", kReceiver, "HAANS", 'V', "onEventFunction", kVzFixedName},
    {"unregisterBroadCastReceiver", "()V", "", 'V'},
    {"startServiceByUri", "(Ljava/lang/String;)Z", "S", 'Z', nullptr, 0, 1},
    {"stopServiceByUri", "(Ljava/lang/String;)Z", "S", 'Z', nullptr, 0, 1},
    {"sendBroadcastByUri", "(Ljava/lang/String;)Z", "S", 'Z', nullptr, 0, 1},
    {"toastMakeText", "(Ljava/lang/String;I)V", "SI", 'V'},
    {"regBroadcastReceiver", kReceiver, "HAANS", 'V', "onRegBCEvent"},
    {"unregBroadcastReceiver", "(I)V", "O", 'V'},
};
constexpr VzServiceMember kControl[] = {
    {"runActivity", "(Ljava/lang/String;)V", "S", 'V'},
    {"toggleSetting", "(Ljava/lang/String;)V", "S", 'V'},
    {"getCurrentState", "(Ljava/lang/String;)Z", "S", 'Z'},
    {"getBrightness", "()I", "", 'I'},
    {"setBrightness", "(I)Z", "I", 'Z'},
    {"addListener", "(ILjava/lang/String;)V", "HN", 'V', "onEvent"},
    {"removeListener", "(I)V", "O", 'V'},
};
constexpr VzServiceMember kClock[] = {
    {"getcityTime", kStr, "S", 'S'},
    {"getcityDay", kStr, "S", 'S'},
    {"getcityWeeklyDay", kStr, "S", 'S'},
    {"getCurrentTimeMillis", "()Ljava/lang/String;", "", 'S'},
    {"getCurrentTimezone", "()Ljava/lang/String;", "", 'S'},
    {"getTimeFormat", "()Ljava/lang/String;", "", 'S'},
};
constexpr VzServiceMember kCalendars[] = {
    {"get", "(Ljava/lang/String;)I", "S", 'I'},
    {"getActualMaximum", "(Ljava/lang/String;)I", "S", 'I'},
    {"getActualMinimum", "(Ljava/lang/String;)I", "S", 'I'},
    {"getAvailableLocales", kBuf, "", 'a'},
    {"getFirstDayOfWeek", "()I", "", 'I'},
    {"getGreatestMinimum", "(Ljava/lang/String;)I", "S", 'I'},
    {"getLeastMaximum", "(Ljava/lang/String;)I", "S", 'I'},
    {"getMaximum", "(Ljava/lang/String;)I", "S", 'I'},
    {"getMinimum", "(Ljava/lang/String;)I", "S", 'I'},
    {"getMinimalDaysInFirstWeek", "()I", "", 'I'},
    {"getTime", "()Ljava/lang/String;", "", 'S'},
    {"getTimeInMillis", "()Ljava/lang/String;", "", 'S'},
};
constexpr VzServiceMember kLocales[] = {
    {"getCountry", "()Ljava/lang/String;", "", 'S'},
    {"getLanguage", "()Ljava/lang/String;", "", 'S'},
};

// Sending a message needs the host's yes; the messaging screen leaves sending to the user.
constexpr VzServiceMember kSms[] = {
    {"getReceipiants", "()Ljava/lang/String;", "", 'S'},
    {"setReceipiants", "(Ljava/lang/String;)V", "S", 'V'},
    {"getMessage", "()Ljava/lang/String;", "", 'S'},
    {"setMessage", "(Ljava/lang/String;)Z", "S", 'Z'},
    {"send", "()Z", "", 'Z', nullptr, kVzGuarded},
    {"runSmsView", "([Ljava/lang/String;Ljava/lang/String;)V", "AT", 'V'},
    {"addListener", "(ILjava/lang/String;)V", "HN", 'V', "onSmsSent"},
    {"removeListener", "(I)V", "O", 'V'},
};
constexpr VzServiceMember kEmail[] = {
    {"emailWithAccount", "(Ljava/lang/String;)V", "S", 'V'},
};
constexpr const char* kInt = "()I";
constexpr const char* kText = "()Ljava/lang/String;";
constexpr VzServiceMember kStatsFs[] = {
    {"getBlockSize", kInt, "", 'I'},
    {"getAvailableBlocks", kInt, "", 'I'},
    {"getBlockCount", kInt, "", 'I'},
    {"getAvailableInternalMemorySize", kText, "", 'S'},
    {"getTotalInternalMemorySize", kText, "", 'S'},
    {"getUsedInternalMemorySize", kText, "", 'S'},
    {"getExternalBlockSize", kInt, "", 'I'},
    {"getExternalAvailableBlocks", kInt, "", 'I'},
    {"getExternalBlockCount", kInt, "", 'I'},
    {"getAvailableExternalMemorySize", kText, "", 'S'},
    {"getTotalExternalMemorySize", kText, "", 'S'},
    {"getUsedExternalMemorySize", kText, "", 'S'},
    {"getTotalRamSize", kInt, "", 'I'},
    {"getAvailableRamSize", kInt, "", 'I'},
    {"getUsedRamSize", kInt, "", 'I'},
    {"getExternalStorageState", kText, "", 'S'},
};
// Every file member names a path: the host's policy, which gets the path, keeps content
// inside its storage.
constexpr VzServiceMember kFileVz[] = {
    {"createDirectory", "(Ljava/lang/String;Ljava/lang/String;)Z", "SS", 'Z', nullptr, kVzGuarded},
    {"createFile", "(Ljava/lang/String;Ljava/lang/String;)Z", "SS", 'Z', nullptr, kVzGuarded},
    {"loadFilePath", "(Ljava/lang/String;)Ljava/nio/Buffer;", "S", 'a', nullptr, kVzGuarded},
    {"loadEqualFileFromPath", "(Ljava/lang/String;Ljava/lang/String;)Ljava/nio/Buffer;", "SS", 'a',
        nullptr, kVzGuarded},
    {"deleteFile", "(Ljava/lang/String;)Z", "S", 'Z', nullptr, kVzGuarded},
    {"isExistFile", "(Ljava/lang/String;)Z", "S", 'Z', nullptr, kVzGuarded},
    {"deleteDirectory", "(Ljava/lang/String;)Z", "S", 'Z', nullptr, kVzGuarded},
    {"loadFilePathWithlastModified", "(Ljava/lang/String;)Ljava/nio/Buffer;", "S", '2', nullptr,
        kVzGuarded},
    {"getFileLength", "(Ljava/lang/String;)Ljava/lang/String;", "S", 'S', nullptr, kVzGuarded},
};
constexpr VzServiceMember kRegistry[] = {
    {"setRegistryName", "(Ljava/lang/String;Ljava/lang/String;)V", "SS", 'V'},
    {"getBoolean", "(Ljava/lang/String;Z)Z", "SZ", 'Z'},
    {"getNumber", "(Ljava/lang/String;I)I", "SI", 'I'},
    {"getString", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", "SS", 'S'},
    {"setBoolean", "(Ljava/lang/String;Z)V", "SZ", 'V'},
    {"setNumber", "(Ljava/lang/String;I)V", "SI", 'V'},
    {"setString", "(Ljava/lang/String;Ljava/lang/String;)V", "SS", 'V'},
    {"remove", "(Ljava/lang/String;)V", "S", 'V'},
    {"clear", "()V", "", 'V'},
};

// ---- the record-set family: records come back as arrays of their values in buffer order

constexpr VzServiceMember fGetRecordCount = {"getRecordCount", "()I", "", 'I'};
constexpr VzServiceMember fGetColumns = {"getColumns", kBuf, "", 'v'};
constexpr VzServiceMember fGetColumnType = {"getColumnType", kStr, "S", 'S'};
constexpr VzServiceMember fSetSortBasis
    = {"setSortBasis", "([Ljava/lang/String;[Ljava/lang/String;)V", "AA", 'V'};
constexpr VzServiceMember fSetSearchCondition
    = {"setSearchCondition", "(Ljava/lang/String;Ljava/lang/String;)V", "SS", 'V'};
constexpr VzServiceMember fSetSearchStatment
    = {"setSearchStatment", "(Ljava/lang/String;[Ljava/lang/String;)V", "SA", 'V'};
constexpr VzServiceMember fSetTimeDataFormat
    = {"setTimeDataFormat", "(Ljava/lang/String;)V", "S", 'V'};
constexpr VzServiceMember fSetExtendColumns
    = {"setExtendColumns", "([Ljava/lang/String;)V", "A", 'V'};
constexpr VzServiceMember fSetProperty
    = {"setProperty", "(Ljava/lang/String;Ljava/lang/String;)V", "SS", 'V'};
constexpr VzServiceMember fGetRecords
    = {"getRecords", "(II[Ljava/lang/String;)Ljava/nio/Buffer;", "IIA", 'a'};
constexpr VzServiceMember fGetRecord = {"getRecord", "(I)Ljava/nio/Buffer;", "I", 'v'};
constexpr VzServiceMember fGetRecordWithProjection
    = {"getRecordWithProjection", "(I[Ljava/lang/String;)Ljava/nio/Buffer;", "IA", 'v'};
constexpr VzServiceMember fInsertRecordLong
    = {"insertRecord", "([Ljava/lang/String;[Ljava/lang/String;)J", "AA", 'L'};
constexpr VzServiceMember fInsertRecordText
    = {"insertRecord", "([Ljava/lang/String;[Ljava/lang/String;)Ljava/lang/String;", "AA", 'S'};
constexpr VzServiceMember fUpdateRecord = {"updateRecord",
    "([Ljava/lang/String;[Ljava/lang/String;Ljava/lang/String;[Ljava/lang/String;)I", "AASA", 'I'};
constexpr VzServiceMember fDeleteRecord
    = {"deleteRecord", "(Ljava/lang/String;[Ljava/lang/String;)I", "SA", 'I'};
// A listener that is not an object registers as handle 0 (and keeps no handler).
constexpr VzServiceMember fRegisterObserverListener(const char* prefix)
{
    return {"registerObserver", "(ILjava/lang/String;)V", "hN", 'V', prefix};
}
constexpr VzServiceMember fRegisterObserver(const char* prefix)
{
    return {"registerObserver", "(Ljava/lang/String;ILjava/lang/String;)V", "ShN", 'V', prefix};
}
constexpr VzServiceMember fUnregisterObserver = {"unregisterObserver", "(I)V", "O", 'V'};

constexpr VzServiceMember kPhoneBook[] = {fGetRecordCount, fGetColumns, fGetColumnType,
    fSetSortBasis, fSetSearchCondition, fGetRecords, fGetRecord, fGetRecordWithProjection,
    fSetProperty, {"getContactPhoto", "(Ljava/lang/String;)Ljava/nio/Buffer;", "S", 'v'},
    fSetTimeDataFormat, fSetSearchStatment};
constexpr VzServiceMember kSmsLog[] = {fSetProperty, fGetRecordCount, fGetColumns, fGetColumnType,
    fSetSortBasis, fSetSearchCondition, fGetRecords, fGetRecord, fGetRecordWithProjection,
    fSetTimeDataFormat, fSetSearchStatment, fRegisterObserver("onEvent"), fUnregisterObserver};
constexpr VzServiceMember kCallLog[]
    = {fGetRecordCount, fGetColumns, fGetColumnType, fSetSortBasis, fSetSearchCondition,
        fGetRecords, fGetRecord, fGetRecordWithProjection, fSetTimeDataFormat, fSetSearchStatment};
constexpr VzServiceMember kEmailDB[] = {fSetProperty, fGetRecordCount, fGetColumns, fGetColumnType,
    fSetSortBasis, fSetSearchCondition, fGetRecords, fGetRecord, fGetRecordWithProjection,
    fSetSearchStatment, fSetTimeDataFormat, fRegisterObserver("onEvent"), fUnregisterObserver,
    fDeleteRecord, fInsertRecordText, fUpdateRecord};
// Installed with setSearchCondition before setSortBasis and getRecord before getRecords.
constexpr VzServiceMember kAlarm[] = {fSetProperty, fGetRecordCount, fGetColumns, fGetColumnType,
    fSetSearchCondition, fSetSortBasis, fGetRecord, fGetRecords, fGetRecordWithProjection,
    {"runActivity", "()V", "", 'V'}, fSetTimeDataFormat, fSetSearchStatment};
constexpr VzServiceMember kCalendarBook[] = {fGetRecordCount, fGetColumns, fGetColumnType,
    fSetSortBasis, fSetSearchCondition,
    {"setSearchSelection",
        "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", "SSSS", 'V'},
    fGetRecords, fGetRecord, fGetRecordWithProjection, {"getCalendarsInfo", kBuf, "", 'a'},
    {"setDuration", "([Ljava/lang/String;[Ljava/lang/String;)V", "AA", 'V'},
    {"setCalendarId", "(Ljava/lang/String;)V", "S", 'V'}, {"runEventView", "(I)V", "I", 'V'},
    {"runNewEvent", "()V", "", 'V'}, {"runNewEventWithDuration", "(IIII)V", "IIII", 'V'},
    {"runNewEventWithDurationAll", "(IIIIIIIIII)V", "IIIIIIIIII", 'V'},
    {"getEventWithDate", "(III)Ljava/nio/Buffer;", "III", 'a'}, fSetExtendColumns,
    fSetTimeDataFormat, fSetSearchStatment,
    {"getFormattedDateRange", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", "SS",
        'S'},
    fRegisterObserverListener("onEvent"), fUnregisterObserver};
constexpr VzServiceMember kCustomDB[] = {fGetRecordCount, fGetColumns, fGetColumnType,
    fSetSortBasis, fSetSearchCondition, fGetRecords, fGetRecord, fGetRecordWithProjection,
    {"isExistDB", "(Ljava/lang/String;)Z", "S", 'Z'},
    {"createDB", "(Ljava/lang/String;[Ljava/lang/String;)Z", "SA", 'Z'},
    {"openDB", "(Ljava/lang/String;)Z", "S", 'Z'}, {"closeDB", "()Z", "", 'Z'},
    {"deleteDB", "(Ljava/lang/String;)Z", "S", 'Z'}, fInsertRecordLong, fUpdateRecord,
    fDeleteRecord, fSetSearchStatment};
// Installed in this order; the Java methods are the same whatever the order.
constexpr VzServiceMember kCustomResolver[] = {fSetProperty, fGetRecordCount, fGetColumns,
    fGetColumnType, {"setColumnType", "(Ljava/lang/String;Ljava/lang/String;)V", "SS", 'V'},
    fSetSearchCondition, fSetSortBasis, fGetRecord, fGetRecords, fGetRecordWithProjection,
    fDeleteRecord, fInsertRecordText, fUpdateRecord, fRegisterObserver("onEvent"),
    fUnregisterObserver, fSetSearchStatment};
// Pictures come back as a BitmapData's handle in the first record (P); the asynchronous ones
// answer through a handler named after the target.
constexpr const char* kPathBitmap = "(Ljava/lang/String;II)Ljava/nio/Buffer;";
constexpr const char* kAsyncPath = "(Ljava/lang/String;IIILjava/lang/String;Ljava/lang/String;)I";
constexpr VzServiceMember fDecodeFile
    = {"decodeFile", "(Ljava/lang/String;)Ljava/nio/Buffer;", "S", 'P'};
constexpr VzServiceMember fDecodeFileWithSize
    = {"decodeFileWithSize", "(Ljava/lang/String;III)Ljava/nio/Buffer;", "SIII", 'P'};
constexpr VzServiceMember fDecodeFileWithId
    = {"decodeFileWithId", "(III)Ljava/nio/Buffer;", "III", 'P'};
constexpr VzServiceMember kImages[] = {fGetRecordCount, fGetColumns, fGetColumnType, fSetSortBasis,
    fSetSearchCondition, fGetRecords, fGetRecord, fGetRecordWithProjection,
    {"setUri", "(Ljava/lang/String;)V", "S", 'V'},
    {"getBitmapInfo", "(Ljava/lang/String;)Ljava/nio/Buffer;", "S", '1'}, fDecodeFile,
    fDecodeFileWithSize, {"createBitmapFromId", "(III)Ljava/nio/Buffer;", "III", 'P'},
    {"asyncCreateBitmapFromId", "(IIIILjava/lang/String;Ljava/lang/String;)I", "IIIhNS", 'I',
        "createBitmapIdEvent"},
    {"cancelAsyncBitmapFromId", "(I)V", "I", 'V'},
    {"createBitmapFromPath", kPathBitmap, "SII", 'P'},
    {"asyncCreateBitmapFromPath", kAsyncPath, "SIIhNS", 'I', "createBitmapPathEvent"},
    {"cancelAsyncBitmapFromPath", "(I)V", "I", 'V'},
    {"createBitmapFromUri", kPathBitmap, "SII", 'P'},
    {"asyncCreateBitmapFromUri", kAsyncPath, "SIIhNS", 'I', "createBitmapUriEvent"},
    {"cancelAsyncBitmapFromUri", "(I)V", "I", 'V'},
    {"getThumbnailWithId", "(ILjava/lang/String;I)Ljava/nio/Buffer;", "ISI", 'P'},
    {"getThumbnailWithSize", "(ILjava/lang/String;II)Ljava/nio/Buffer;", "ISII", 'P'},
    {"asyncGetThumbnailWithId", "(ILjava/lang/String;IILjava/lang/String;Ljava/lang/String;)I",
        "ISIhNS", 'I', "getThumbWithIdEvent"},
    {"cancelAsyncThumbnailWithId", "(I)V", "I", 'V'},
    {"createRotateBitmapFromId", "(IIII)Ljava/nio/Buffer;", "IIII", 'P'},
    {"createRotateBitmapFromPath", "(Ljava/lang/String;III)Ljava/nio/Buffer;", "SIII", 'P'},
    {"asyncCreateRotateBitmapFromPath",
        "(Ljava/lang/String;IIIILjava/lang/String;Ljava/lang/String;)I", "SIIIhNS", 'I',
        "CreateRotateBitmapPathEvent"},
    {"cancelAsyncRotateBitmapFromPath", "(I)V", "I", 'V'},
    {"getImageFromHttpUrl", "(Ljava/lang/String;Ljava/lang/String;)V", "SS", 'V'},
    {"addDownloadCallBack", "(ILjava/lang/String;)V", "hN", 'V', "onEvent", kVzHandlerFirst},
    {"deleteDownloadCallBack", "(I)V", "O", 'V'}, fRegisterObserver("onImageEvent"),
    fUnregisterObserver,
    {"saveJpegFromURI", "([Ljava/lang/String;Ljava/lang/String;)Ljava/nio/Buffer;", "AS", 'a',
        nullptr, 0, 2},
    fSetTimeDataFormat, fSetSearchStatment, fUpdateRecord};
constexpr VzServiceMember kAudio[]
    = {fGetRecordCount, fGetColumns, fGetColumnType, fSetSortBasis, fSetSearchCondition,
        fGetRecords, fGetRecord, fGetRecordWithProjection, fSetProperty, fDecodeFile,
        fDecodeFileWithSize, {"decodeAlbumArt", "([Ljava/lang/String;)Ljava/nio/Buffer;", "A", 'v'},
        fDecodeFileWithId, fRegisterObserver("onAudioEvent"), fUnregisterObserver,
        fSetExtendColumns, fSetTimeDataFormat, fSetSearchStatment};
constexpr VzServiceMember kVideo[] = {fGetRecordCount, fGetColumns, fGetColumnType, fSetSortBasis,
    fSetSearchCondition, fGetRecords, fGetRecord, fGetRecordWithProjection, fSetTimeDataFormat,
    fSetProperty, fDecodeFile, fDecodeFileWithSize, fDecodeFileWithId,
    {"getThumbnailWithId", "(ILjava/lang/String;)Ljava/nio/Buffer;", "IS", 'P'},
    fRegisterObserver("onVideoEvent"), fUnregisterObserver, fSetSearchStatment};
constexpr VzServiceMember kGallery[] = {
    {"startGalleryActivity", "()V", "", 'V'},
    {"getImageUri", kBuf, "", 'a'},
};
constexpr VzServiceMember kVideoManager[] = {
    {"runVideoPlayer", "(Ljava/lang/String;)V", "S", 'V', nullptr, 0, 1},
};

constexpr VzServiceMember kAudioManager[] = {
    {"setVolume", "(II)V", "II", 'V', nullptr, 0, 2},
    {"getVolume", "(I)I", "I", 'I'},
    {"getMaxVolume", "(I)I", "I", 'I'},
    {"setStreamMute", "(IZ)V", "IZ", 'V'},
    {"setRingerMode", "(I)V", "I", 'V'},
    {"getRingerMode", "()I", "", 'I'},
    {"getRingtoneInfo", kBuf, "", '2'},
    {"playRingtone", "(I)V", "I", 'V'},
    {"stopRingtone", "()V", "", 'V'},
    {"playSoundEffect", "()V", "", 'V'},
};

constexpr VzServiceMember kMp3Manager[] = {
    {"openFileMp3", "(Ljava/lang/String;Z)V", "SZ", 'V', nullptr, 0, 2},
    {"openMp3", "([Ljava/lang/String;I)V", "AI", 'V', nullptr, 0, 2},
    {"getQueuePosition", kInt, "", 'I'},
    {"isPlaying", "()Z", "", 'Z'},
    {"stopMp3", "()V", "", 'V'},
    {"pauseMp3", "()V", "", 'V'},
    {"playMp3", "()V", "", 'V'},
    {"prevMp3", "()V", "", 'V'},
    {"nextMp3", "()V", "", 'V'},
    {"getDuration", kInt, "", 'I'},
    {"getCurPosition", kInt, "", 'I'},
    {"seekTo", "(I)I", "I", 'I', nullptr, 0, 1},
    {"getTrackName", kText, "", 'S'},
    {"getAlbumName", kText, "", 'S'},
    {"getAlbumId", kInt, "", 'I'},
    {"getArtistName", kText, "", 'S'},
    {"getArtistId", kInt, "", 'I'},
    {"getQueue", kBuf, "", 'a'},
    {"setQueuePosition", "(I)V", "I", 'V', nullptr, 0, 1},
    {"getPath", kText, "", 'S'},
    {"getAudioId", kInt, "", 'I'},
    {"setRepeatMode", "(I)V", "B", 'V', nullptr, 0, 1},
    {"getRepeatMode", kInt, "", 'I'},
    {"addListener", "(ILjava/lang/String;)V", "HN", 'V', "onEvent", kVzHandlerFirst},
    {"removeListener", "(I)V", "O", 'V'},
    {"startMusicPlayerActivity", "()V", "", 'V'},
    {"bindMusicService", "()V", "", 'V'},
    {"unbindMusicService", "()V", "", 'V'},
    {"getServiceBindingStatus", "()Z", "", 'Z'},
    {"setServiceBindingType", "(Ljava/lang/String;)V", "S", 'V'},
};

constexpr VzServiceMember kMediaScanner[] = {
    {"getStatusMediaScanner", kText, "", 'S'},
    {"addListener", "(ILjava/lang/String;)V", "hN", 'V', "onMediaScannerEvent", kVzHandlerFirst},
    {"removeListener", "(I)V", "O", 'V'},
    {"startMediaMount", "()V", "", 'V'},
};

template <size_t N> constexpr const VzServiceMember* rows(const VzServiceMember (&m)[N])
{
    return m;
}
#define VZ_MEMBERS(table) rows(table), static_cast<int32_t>(std::size(table))

// Registration order.
constexpr VzServiceClass kClasses[] = {
    {"system.Battery", "system/Battery", true, true, VZ_MEMBERS(kBattery)},
    {"system.Vibrator", "system/Vibrator", false, false, VZ_MEMBERS(kVibrator)},
    {"messaging.Sms", "messaging/Sms", true, true, VZ_MEMBERS(kSms)},
    {"mediastore.Images", "mediastore/Images", true, true, VZ_MEMBERS(kImages)},
    {"db.PhoneBook", "db/PhoneBook", true, false, VZ_MEMBERS(kPhoneBook)},
    {"db.CalendarBook", "db/CalendarBook", true, true, VZ_MEMBERS(kCalendarBook)},
    {"net.Wifi", "net/Wifi", false, false, VZ_MEMBERS(kWifi)},
    {"media.AudioManager", "media/AudioManager", false, false, VZ_MEMBERS(kAudioManager)},
    {"app.AppManager", "app/AppManager", true, true, VZ_MEMBERS(kAppManager)},
    {"uix.SensorManager", "uix/SensorManagerVz", true, true, VZ_MEMBERS(kSensorManager)},
    {"db.CustomDB", "db/CustomDB", false, true, VZ_MEMBERS(kCustomDB)},
    {"db.CustomResolver", "db/CustomResolver", true, true, VZ_MEMBERS(kCustomResolver)},
    {"db.Alarm", "db/Alarm", true, false, VZ_MEMBERS(kAlarm)},
    {"mediastore.Audio", "mediastore/Audio", true, true, VZ_MEMBERS(kAudio)},
    {"mediastore.Video", "mediastore/Video", true, true, VZ_MEMBERS(kVideo)},
    {"media.Mp3Manager", "media/Mp3Manager", true, true, VZ_MEMBERS(kMp3Manager)},
    {"system.Control", "system/Control", true, true, VZ_MEMBERS(kControl)},
    {"messaging.Email", "messaging/Email", true, false, VZ_MEMBERS(kEmail)},
    {"system.Registry", "system/Registry", false, false, VZ_MEMBERS(kRegistry)},
    {"mediastore.Gallery", "mediastore/Gallery", true, false, VZ_MEMBERS(kGallery)},
    {"io.FileVz", "io/FileVz", false, false, VZ_MEMBERS(kFileVz)},
    {"media.VideoManager", "media/VideoManager", true, false, VZ_MEMBERS(kVideoManager)},
    {"net.Bluetooth", "net/Bluetooth", true, true, VZ_MEMBERS(kBluetooth)},
    {"db.SmsLog", "db/SmsLog", true, true, VZ_MEMBERS(kSmsLog)},
    {"db.CallLog", "db/CallLog", true, false, VZ_MEMBERS(kCallLog)},
    {"system.Clock", "system/Clock", false, false, VZ_MEMBERS(kClock)},
    {"db.BrowserDB", "db/BrowserDB", true, false, VZ_MEMBERS(kCallLog)},
    {"system.Locales", "system/Locales", false, false, VZ_MEMBERS(kLocales)},
    {"mediastore.MediaScanner", "mediastore/MediaScanner", true, true, VZ_MEMBERS(kMediaScanner)},
    {"util.Calendars", "util/Calendars", false, false, VZ_MEMBERS(kCalendars)},
    {"uix.LocationManager", "uix/LocationManagerVz", true, false, VZ_MEMBERS(kLocationManager)},
    {"os.StatsFs", "os/StatsFs", false, false, VZ_MEMBERS(kStatsFs)},
    {"db.EmailDB", "db/EmailDB", true, true, VZ_MEMBERS(kEmailDB)},
};
constexpr int32_t kClassCount = static_cast<int32_t>(std::size(kClasses));
static_assert(kClassCount == 33);

JNIEnv* runtimeEnv()
{
    JNIEnv* env = nullptr;
    if (gRuntimeVm == nullptr
        || gRuntimeVm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK)
        return nullptr;
    // No Java call may be made while an exception is pending; it reaches Java when the native
    // that ran the script returns.
    return env->ExceptionCheck() ? nullptr : env;
}

// One script object's service: the Java object and the method ids of its class.
struct VzServiceInstance {
    _vzHostData* host = nullptr;
    _vzObject* self = nullptr; // not referenced: the instance lives inside it
    const VzServiceClass* cls = nullptr;
    std::vector<jmethodID> methods;
    jmethodID setInstance = nullptr;
    jmethodID setVzCoreInstance = nullptr;
    jmethodID finalize = nullptr;
    jobject service = nullptr; // global reference
    // The handles this instance registered (one entry per registration), for the members
    // that unregister without naming their listener.
    std::vector<jint> registered;

    int32_t initialize(int32_t count, vzValue* arguments, vzValue* result);
    void release(JNIEnv* env);
};

jmethodID lookUp(JNIEnv* env, jclass cls, const char* name, const char* signature)
{
    jmethodID id = env->GetMethodID(cls, name, signature);
    if (id == nullptr)
        env->ExceptionClear(); // a missing method leaves its member doing nothing
    return id;
}

// Calls a host-object method returning an object (no argument); null on failure.
jobject hostObject(JNIEnv* env, jobject host, jmethodID method)
{
    if (method == nullptr || host == nullptr)
        return nullptr;
    jobject o = env->CallObjectMethod(host, method);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return nullptr;
    }
    return o;
}

int32_t VzServiceInstance::initialize(int32_t, vzValue*, vzValue*)
{
    JNIEnv* env = runtimeEnv();
    if (env == nullptr)
        return 0;
    const std::string path = std::string(kJavaPackage) + cls->javaClass;
    jclass javaClass = env->FindClass(path.c_str());
    jmethodID ctor = javaClass != nullptr ? env->GetMethodID(javaClass, "<init>", "()V") : nullptr;
    jobject object = ctor != nullptr ? env->NewObject(javaClass, ctor) : nullptr;
    if (object == nullptr) {
        env->ExceptionClear();
        VZ_LOGV("service class %s cannot be made", path.c_str());
        if (javaClass != nullptr)
            env->DeleteLocalRef(javaClass);
        return 0;
    }
    jobject global = env->NewGlobalRef(object);
    if (global == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(object);
        env->DeleteLocalRef(javaClass);
        return 0;
    }
    release(env); // a second initialisation replaces the earlier Java object
    service = global;
    methods.assign(static_cast<size_t>(cls->memberCount), nullptr);
    for (int32_t i = 0; i < cls->memberCount; ++i)
        methods[static_cast<size_t>(i)]
            = lookUp(env, javaClass, cls->members[i].name, cls->members[i].signature);
    if (cls->javaFinalize)
        finalize = lookUp(env, javaClass, "finalize", "()V");
    setInstance = lookUp(env, javaClass, "setInstance", "(Ljava/lang/Object;)V");
    if (cls->setVzCoreInstance)
        setVzCoreInstance = lookUp(env, javaClass, "setVzCoreInstance", "(Ljava/lang/Object;)V");
    jobject context = hostObject(env, host->thiz, gGetContext);
    if (setInstance != nullptr) {
        env->CallVoidMethod(service, setInstance, context);
        env->ExceptionClear();
    }
    if (cls->setVzCoreInstance) {
        jobject reference = hostObject(env, host->thiz, gGetReference);
        if (setVzCoreInstance != nullptr) {
            env->CallVoidMethod(service, setVzCoreInstance, reference);
            env->ExceptionClear();
        }
        if (reference != nullptr)
            env->DeleteLocalRef(reference);
    }
    for (jobject local : {context, object, static_cast<jobject>(javaClass)})
        if (local != nullptr)
            env->DeleteLocalRef(local);
    return 1;
}

void VzServiceInstance::release(JNIEnv* env)
{
    if (service == nullptr)
        return;
    if (env != nullptr) {
        if (finalize != nullptr) {
            env->CallVoidMethod(service, finalize);
            env->ExceptionClear();
        }
        env->DeleteGlobalRef(service);
    }
    service = nullptr;
}

VzServiceInstance* instanceOf(_vzObject* self)
{
    return self != nullptr ? static_cast<VzServiceInstance*>(vzObject_getPrivateData(self))
                           : nullptr;
}

// Registrations of listeners and receivers per handle: a handle that carries a registration
// lasts while one does; the last unregistration releases it with the reference it holds.
std::mutex gRegistrationsLock;
std::map<std::pair<const HNPlayer*, jint>, int32_t> gRegistrations;

void countRegistration(const HNPlayer* core, jint handle)
{
    if (handle == 0)
        return;
    std::lock_guard<std::mutex> lock(gRegistrationsLock);
    ++gRegistrations[{core, handle}];
}

// One registration of the handle ends; the last releases the handle and its reference.
void endRegistration(const HNPlayer* core, jint handle)
{
    {
        std::lock_guard<std::mutex> lock(gRegistrationsLock);
        auto it = gRegistrations.find({core, handle});
        if (it == gRegistrations.end())
            return;
        if (--it->second > 0)
            return;
        gRegistrations.erase(it);
    }
    if (_vzObject* object = vzObjectHandle_take(handle))
        vzObject_unref(object);
}

} // namespace

void vzServices_forgetRegistrations(const HNPlayer* core)
{
    std::lock_guard<std::mutex> lock(gRegistrationsLock);
    for (auto it = gRegistrations.begin(); it != gRegistrations.end();)
        it = it->first.first == core ? gRegistrations.erase(it) : std::next(it);
}

namespace {

// The handle an object crosses into Java with: the same value for the same object while the
// runtime instance lives, or, for a listener, until its last registration ends.
jint objectHandle(HNPlayer* core, _vzObject* object)
{
    if (object == nullptr)
        return 0;
    if (const jint h = vzObjectHandle_find(core, object))
        return h;
    return vzObjectHandle_add(core, vzObject_ref(object));
}

const vzValue* argumentAt(int32_t count, const vzValue* arguments, int32_t i)
{
    return i < count ? &arguments[i] : nullptr;
}

bool isNumber(const vzValue* v)
{
    const int32_t type = v != nullptr ? vzValue_getType(v) : kVZTypeUndefined;
    return type == kVZTypeInteger || type == kVZTypeNumber;
}

jstring javaString(JNIEnv* env, const vzValue* v)
{
    if (v == nullptr || vzValue_getType(v) != kVZTypeString)
        return nullptr;
    return vzNewJavaString(env, vzValue_getString(v));
}

// Converts one script argument; local references made go to `locals`. False when the VM
// could not make an object (an exception is then pending).
bool convertArgument(JNIEnv* env, HNPlayer* core, char kind, const vzValue* v, jvalue& out,
    std::vector<jobject>& locals)
{
    out = jvalue{};
    switch (kind) {
    case 'S':
        out.l = javaString(env, v);
        if (out.l != nullptr)
            locals.push_back(out.l);
        return !env->ExceptionCheck();
    case 'T': // a string, the empty one for any other value
        out.l = v != nullptr && vzValue_getType(v) == kVZTypeString
            ? vzNewJavaString(env, vzValue_getString(v))
            : env->NewStringUTF("");
        if (out.l != nullptr)
            locals.push_back(out.l);
        return out.l != nullptr;
    case 'I':
        out.i = isNumber(v) ? vzValue_getInteger(v) : 0;
        return true;
    case 'Z':
        out.z = v != nullptr && vzValue_getType(v) == kVZTypeBoolean && vzValue_getBoolean(v)
            ? JNI_TRUE
            : JNI_FALSE;
        return true;
    case 'B': // a boolean passed as the integer 1 or 0
        out.i
            = v != nullptr && vzValue_getType(v) == kVZTypeBoolean && vzValue_getBoolean(v) ? 1 : 0;
        return true;
    case 'D':
        out.d = isNumber(v) ? vzValue_getDouble(v) : 0.0;
        return true;
    case 'O':
        out.i = v != nullptr && vzValue_getType(v) == kVZTypeObject
            ? objectHandle(core, vzValue_getObject(v))
            : 0;
        return true;
    case 'A': {
        _vzObject* array
            = v != nullptr && vzValue_getType(v) == kVZTypeObject ? vzValue_getObject(v) : nullptr;
        const int32_t length
            = array != nullptr && vzObject_isArray(array) ? vzArray_getLength(array) : 0;
        jclass stringClass = env->FindClass("java/lang/String");
        jobjectArray strings = stringClass != nullptr
            ? env->NewObjectArray(length > 0 ? length : 0, stringClass, nullptr)
            : nullptr;
        if (stringClass != nullptr)
            env->DeleteLocalRef(stringClass);
        if (strings == nullptr)
            return false;
        locals.push_back(strings);
        out.l = strings;
        for (int32_t i = 0; i < length; ++i) {
            vzValue element = vzCore_newValueUndefined();
            (void)vzArray_getValue(array, i, &element);
            jstring s = javaString(env, &element);
            vzValue_delete(&element);
            if (env->ExceptionCheck())
                return false;
            if (s != nullptr) {
                env->SetObjectArrayElement(strings, i, s);
                env->DeleteLocalRef(s);
            }
        }
        return true;
    }
    case 'J': {
        _vzObject* array
            = v != nullptr && vzValue_getType(v) == kVZTypeObject ? vzValue_getObject(v) : nullptr;
        const int32_t length
            = array != nullptr && vzObject_isArray(array) ? vzArray_getLength(array) : 0;
        if (length <= 0)
            return true; // a null long[]
        std::vector<jlong> values(static_cast<size_t>(length));
        for (int32_t i = 0; i < length; ++i) {
            vzValue element = vzCore_newValueUndefined();
            (void)vzArray_getValue(array, i, &element);
            values[static_cast<size_t>(i)] = isNumber(&element) ? vzValue_getInteger(&element) : 0;
            vzValue_delete(&element);
        }
        jlongArray longs = env->NewLongArray(length);
        if (longs == nullptr)
            return false;
        env->SetLongArrayRegion(longs, 0, length, values.data());
        locals.push_back(longs);
        out.l = longs;
        return true;
    }
    default:
        return true;
    }
}

// The three floats of a Java float[] as a plain object's number properties.
void setFloatTriple(JNIEnv* env, HNPlayer* core, jobject answer, const char* names, vzValue* result)
{
    auto* array = static_cast<jfloatArray>(answer);
    if (array == nullptr || env->GetArrayLength(array) < 3)
        return;
    jfloat* floats = env->GetFloatArrayElements(array, nullptr);
    if (floats == nullptr)
        return;
    if (_vzObject* o = vzCore_newObject(core, nullptr, 0, nullptr)) {
        std::string list(names);
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const size_t end = list.find(',', start);
            const std::string name = list.substr(start, end - start);
            start = end + 1;
            vzValue v = vzCore_newValueDouble(core, static_cast<double>(floats[i]));
            vzObject_setProperty(o, name.c_str(), &v);
            vzValue_delete(&v);
        }
        vzValue_setObject(result, o, core);
        vzObject_unref(o);
    }
    env->ReleaseFloatArrayElements(array, floats, JNI_ABORT);
}

// A picture: the handle in the first field record (byte 72) names a BitmapData that Java had
// the runtime make; its travelling reference passes to the result. Handle 0: no picture.
void setBitmapResult(JNIEnv* env, HNPlayer* core, jobject answer, vzValue* result)
{
    if (answer == nullptr)
        return;
    const auto* bytes = static_cast<const uint8_t*>(env->GetDirectBufferAddress(answer));
    if (bytes == nullptr || env->GetDirectBufferCapacity(answer) < 76)
        return;
    const auto handle = static_cast<int32_t>(zjx::load_le32(bytes + 72));
    if (_vzObject* bitmap = vzObjectHandle_take(handle)) {
        vzValue_setObject(result, bitmap, core);
        vzObject_unref(bitmap);
    }
}

void setJavaString(JNIEnv* env, HNPlayer* core, jobject answer, vzValue* result)
{
    auto* s = static_cast<jstring>(answer);
    if (s == nullptr)
        return; // a null string gives undefined
    const jchar* units = env->GetStringChars(s, nullptr);
    if (units == nullptr)
        return;
    const std::u16string_view text(
        reinterpret_cast<const char16_t*>(units), static_cast<size_t>(env->GetStringLength(s)));
    vzValue_setString(result, zjx::utf16_to_utf8(text).c_str(), core);
    env->ReleaseStringChars(s, units);
}

// Whether the host lets content use a guarded member: asked of the host object's
// `allowService` with the class, the member and the call's first argument where it is a
// string (a path, a package, a number), else null; no such method, or an exception, refuses.
bool allowed(JNIEnv* env, const VzServiceInstance* inst, const VzServiceMember& m, int32_t count,
    const vzValue* arguments)
{
    jmethodID ask = vzMethod(kMidAllowService);
    if (ask == nullptr || inst->host->thiz == nullptr)
        return false;
    jstring service = vzNewJavaString(env, inst->cls->scriptName);
    jstring member = service != nullptr ? vzNewJavaString(env, m.name) : nullptr;
    jstring first = member != nullptr ? javaString(env, argumentAt(count, arguments, 0)) : nullptr;
    const bool yes = member != nullptr && !env->ExceptionCheck()
        && env->CallBooleanMethod(inst->host->thiz, ask, service, member, first) == JNI_TRUE
        && !env->ExceptionCheck();
    env->ExceptionClear();
    for (jstring local : {service, member, first})
        if (local != nullptr)
            env->DeleteLocalRef(local);
    if (!yes)
        VZ_LOGV("%s.%s is not allowed for this content", inst->cls->scriptName, m.name);
    return yes;
}

// The Java result into the script result by the member's result letter.
void callJava(JNIEnv* env, HNPlayer* core, const VzServiceMember& m, jobject service,
    jmethodID method, const jvalue* a, vzValue* result)
{
    switch (m.result) {
    case 'V':
        env->CallVoidMethodA(service, method, a);
        break;
    case 'I': {
        const jint r = env->CallIntMethodA(service, method, a);
        if (!env->ExceptionCheck())
            vzValue_setInteger(result, r, core);
        break;
    }
    case 'Z': {
        const jboolean r = env->CallBooleanMethodA(service, method, a);
        if (!env->ExceptionCheck())
            vzValue_setBoolean(result, r ? 1 : 0, core);
        break;
    }
    case 'D': {
        const jdouble r = env->CallDoubleMethodA(service, method, a);
        if (!env->ExceptionCheck())
            vzValue_setDouble(result, r, core);
        break;
    }
    case 'L': { // a long as the nearest double (an integer value where it fits)
        const jlong r = env->CallLongMethodA(service, method, a);
        if (!env->ExceptionCheck())
            vzValue_setDouble(result, static_cast<double>(r), core);
        break;
    }
    default: {
        jobject r = env->CallObjectMethodA(service, method, a);
        if (!env->ExceptionCheck()) {
            if (m.result == 'S')
                setJavaString(env, core, r, result);
            else if (m.result == 'F')
                setFloatTriple(env, core, r, m.names, result);
            else if (m.result == '2')
                convertDirectbufferToVzObjectArray2(env, core, r, result);
            else if (m.result == '1')
                convertDirectbufferToVZObject2(env, core, r, result);
            else if (m.result == 'a')
                convertDirectbufferToVzObjectArray(env, core, r, result);
            else if (m.result == 'v')
                convertDirectbufferToVzObject(env, core, r, result);
            else if (m.result == 'P')
                setBitmapResult(env, core, r, result);
        }
        if (r != nullptr)
            env->DeleteLocalRef(r);
        break;
    }
    }
}

// A registration's listener (H or h) and handler name (N): the handler is stored on the
// listener before Java is asked for anything, so it is there even when no call follows.
struct Registration {
    _vzObject* listener = nullptr;
    jint handle = 0;
    char name[64] = {};
    bool refused = false; // H without a listener object: nothing to register
};
Registration registerHandler(
    const VzServiceMember& m, HNPlayer* core, int32_t count, const vzValue* arguments)
{
    Registration r;
    int32_t next = 0;
    for (const char* kind = m.arguments; *kind != '\0'; ++kind) {
        if (*kind == '=')
            continue;
        const vzValue* v = argumentAt(count, arguments, next++);
        if (*kind == 'H' || *kind == 'h') {
            if (v != nullptr && vzValue_getType(v) == kVZTypeObject)
                r.handle = objectHandle(core, r.listener = vzValue_getObject(v));
            else
                r.refused = *kind == 'H';
        } else if (*kind == 'N') {
            if ((m.flags & kVzFixedName) != 0)
                std::snprintf(r.name, sizeof r.name, "%s", m.names);
            else
                std::snprintf(r.name, sizeof r.name, "%s%d", m.names, static_cast<int>(r.handle));
            vzValue undefined = vzCore_newValueUndefined();
            const bool function = v != nullptr && vzValue_getType(v) == kVZTypeObject;
            if (r.listener != nullptr)
                vzObject_setProperty(r.listener, r.name, function ? v : &undefined);
        }
    }
    return r;
}

// removeListener and the unregister members end registrations.
bool unregisters(const VzServiceMember& m)
{
    return std::strcmp(m.name, "removeListener") == 0
        || std::strncmp(m.name, "unregister", 10) == 0;
}

// After an unregistering member: the listener it names (an O argument) ends one of this
// instance's registrations, or, when it names none, every registration of the instance ends.
void endRegistrations(const VzServiceMember& m, VzServiceInstance* inst, HNPlayer* core,
    int32_t count, const vzValue* arguments)
{
    bool named = false;
    int32_t next = 0;
    for (const char* kind = m.arguments; *kind != '\0'; ++kind) {
        if (*kind == '=')
            continue;
        const vzValue* v = argumentAt(count, arguments, next++);
        if (*kind != 'O')
            continue;
        named = true;
        if (v == nullptr || vzValue_getType(v) != kVZTypeObject)
            continue;
        const jint h = vzObjectHandle_find(core, vzValue_getObject(v));
        for (auto it = inst->registered.begin(); h != 0 && it != inst->registered.end(); ++it)
            if (*it == h) {
                inst->registered.erase(it);
                endRegistration(core, h);
                break;
            }
    }
    if (named)
        return;
    const std::vector<jint> all = std::move(inst->registered);
    inst->registered.clear();
    for (jint h : all)
        endRegistration(core, h);
}

void callMember(const VzServiceMember& m, VzServiceInstance* inst, int32_t count,
    vzValue* arguments, vzValue* result)
{
    if (m.count >= 0 && count != m.count)
        return;
    HNPlayer* core = inst->host != nullptr ? inst->host->core : nullptr;
    if (core == nullptr)
        return;
    JNIEnv* env = runtimeEnv();
    if (env == nullptr && (m.flags & kVzHandlerFirst) == 0)
        return;
    const Registration r = registerHandler(m, core, count, arguments);
    if (r.listener != nullptr && r.handle != 0) {
        countRegistration(core, r.handle);
        inst->registered.push_back(r.handle);
    }
    // The registrations end once Java has been told (with the handles still valid).
    struct Ending {
        const VzServiceMember& m;
        VzServiceInstance* inst;
        HNPlayer* core;
        int32_t count;
        const vzValue* arguments;
        ~Ending()
        {
            if (unregisters(m))
                endRegistrations(m, inst, core, count, arguments);
        }
    } ending{m, inst, core, count, arguments};
    const auto index = static_cast<size_t>(&m - inst->cls->members);
    jmethodID method = index < inst->methods.size() ? inst->methods[index] : nullptr;
    if (env == nullptr || method == nullptr || inst->service == nullptr || r.refused)
        return;
    if ((m.flags & kVzGuarded) != 0 && !allowed(env, inst, m, count, arguments))
        return;
    std::vector<jvalue> values;
    std::vector<jobject> locals;
    bool ok = true;
    int32_t next = 0; // the script argument the next letter reads
    for (const char* kind = m.arguments; ok && *kind != '\0'; ++kind, ++next) {
        const vzValue* v = argumentAt(count, arguments, next);
        jvalue j{};
        if (*kind == 'H' || *kind == 'h') {
            j.i = r.handle;
        } else if (*kind == 'N') {
            j.l = vzNewJavaString(env, r.name);
            ok = j.l != nullptr;
            if (ok)
                locals.push_back(j.l);
        } else {
            ok = convertArgument(env, core, *kind, v, j, locals);
        }
        values.push_back(j);
        if (kind[1] == '=') {
            values.push_back(j);
            ++kind;
        }
    }
    if (ok)
        callJava(
            env, core, m, inst->service, method, values.empty() ? nullptr : values.data(), result);
    // A Java exception of the service stays pending for the native's caller.
    for (jobject local : locals)
        env->DeleteLocalRef(local);
}

// ---- the native functions of each class

template <int C> void __vzClass_finalizer(void*, _vzObject* object)
{
    VzServiceInstance* inst = instanceOf(object);
    if (inst == nullptr)
        return;
    vzObject_setPrivateData(object, nullptr);
    inst->release(runtimeEnv());
    delete inst;
}

template <int C>
void __vzClass_constructor(
    void* user, _vzObject* self, int32_t count, vzValue* arguments, vzValue* result)
{
    if (self == nullptr)
        return;
    if (VzServiceInstance* inst = instanceOf(self)) {
        (void)inst->initialize(count, arguments, result);
        return;
    }
    auto* inst = new VzServiceInstance;
    inst->host = static_cast<_vzHostData*>(user);
    inst->self = self;
    inst->cls = &kClasses[C];
    vzObject_setPrivateData(self, inst);
    if (inst->initialize(count, arguments, result) != 0)
        return;
    vzObject_setPrivateData(self, nullptr);
    inst->release(runtimeEnv());
    delete inst;
}

// Static: the class's one shared instance, made on first use.
void __getInstance_wrapper(void* user, _vzObject* self, int32_t, vzValue*, vzValue* result)
{
    auto* host = static_cast<_vzHostData*>(user);
    if (self == nullptr || host == nullptr || host->core == nullptr)
        return;
    if (vzObject_getProperty(self, "_instance", result) != 0
        && vzValue_getType(result) == kVZTypeObject)
        return;
    vzValue_setUndefined(result);
    _vzObject* made = vzCore_newObject(host->core, self, 0, nullptr);
    if (made == nullptr)
        return;
    vzValue_setObject(result, made, host->core);
    vzObject_setProperty(self, "_instance", result);
    vzObject_unref(made);
}

template <int C, int M>
void memberWrapper(void*, _vzObject* self, int32_t count, vzValue* arguments, vzValue* result)
{
    if (VzServiceInstance* inst = instanceOf(self))
        callMember(kClasses[C].members[M], inst, count, arguments, result);
}

template <int C, size_t... M>
constexpr std::array<_vzClassMember, sizeof...(M) + 2> memberTable(std::index_sequence<M...>)
{
    return {{{kVZMemberStatic, "getInstance", __getInstance_wrapper, nullptr, nullptr},
        {0, kClasses[C].members[M].name, memberWrapper<C, static_cast<int>(M)>, nullptr,
            nullptr}...,
        {0, nullptr, nullptr, nullptr, nullptr}}};
}

// The class records the native-class API takes: the member table and the class record.
template <int C> struct ServiceClassRecords {
    static constexpr auto __members
        = memberTable<C>(std::make_index_sequence<static_cast<size_t>(kClasses[C].memberCount)>());
    static const std::string& name()
    {
        static const std::string n = std::string(kScriptPackage) + kClasses[C].scriptName;
        return n;
    }
    static const _vzClassInfo& __info()
    {
        static const _vzClassInfo i = {name().c_str(), nullptr, __members.data(),
            __vzClass_constructor<C>, __vzClass_finalizer<C>, nullptr, nullptr};
        return i;
    }
};

template <size_t... C> void registerAll(HNPlayer* core, std::index_sequence<C...>)
{
    for (const _vzClassInfo* info : {&ServiceClassRecords<static_cast<int>(C)>::__info()...})
        if (_vzObject* cls = vzCore_registerClass(core, info))
            vzObject_unref(cls);
}

} // namespace

const VzServiceClass* const kVzServiceClasses = kClasses;
const int32_t kVzServiceClassCount = kClassCount;

JavaVM* setJavaVM_VzRuntime(JavaVM* vm) { return gRuntimeVm = vm; }
jmethodID setMID_getContext_VzRuntime(jmethodID id) { return gGetContext = id; }
jmethodID setMID_getReference_VzRuntime(jmethodID id) { return gGetReference = id; }

void registerVzRuntime(_vzCore* core)
{
    if (core != nullptr)
        registerAll(core, std::make_index_sequence<static_cast<size_t>(kClassCount)>());
}
