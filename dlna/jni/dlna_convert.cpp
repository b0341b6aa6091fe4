// Java data conversion. Classes are looked up once at load (a missing one stays unset and every
// conversion that needs it gives none); objects are made with their no-argument constructors and
// local references are released as soon as they are stored, so large Browse answers do not
// exhaust the local reference table.
#include "dlna_convert.h"

#include "mbmw_os.h"
#include "msl_adapt.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

// Holds global class references indexed by the class ids of the header. A slot is null until
// cache() fills it, and stays null when the lookup fails, so code that reads a slot must test it,
// as dlna_new_object and new_array do.
jclass gDlnaClasses[kDlnaClassCount] = {};
// Second name for the DataMetaItem slot. It shares that slot's global reference and owns none
// itself, so releasing one would invalidate both.
jclass gDataMetaClass = nullptr;

namespace {

// Prefixes of nested Java classes: the JVM joins outer and inner class names with a dollar sign,
// and JNI lookups want slashes in place of dots.
constexpr const char* kShared = "com/zjx/dlna/ipc/IpcConstants$";
constexpr const char* kController = "com/zjx/dlna/ipc/IpcControllerConstants$";

// The class ids index this table, so names and ids must keep the same order. The entries up to
// DataGetIpaddress are looked up under kShared and the later ones under kController, so a new name
// must go into the right group. Spelling must match the Java class exactly, including
// DataResSetAVTrasnportURI, or the lookup fails.
constexpr const char* kClassNames[kDlnaClassCount] = {"DataMetaItem", "DataResInfo",
    "DataReqGetResourceInfo", "DataReqGetResourcePath", "DataAlbumArtURI", "DataItemImage",
    "DataItemAudio", "DataItemVideo", "DataContainerStorageFolder", "DataGetIpaddress",
    "DataResSelectDevice", "DataResGetServiceDesc", "DataResProtocolInfo", "DataProtocolInfo",
    "DataResGetSearchCapabilities", "DataResGetSortCapabilities", "DataResBrowse", "DataResSearch",
    "DataResGetMediaInfo", "DataResGetPositionInfo", "DataResGetTransportInfo", "DataResPlay",
    "DataResStop", "DataResPause", "DataResSeek", "DataResSetAVTrasnportURI",
    "DataResNextMediaPlay", "DataResPrevMediaPlay", "DataResGetVolume", "DataResSetVolume",
    "DataNotDeviceInfo", "DataNotIconInfo", "DataNotRemoveDevice", "DataNotEvent",
    "DataNotEventInfo", "DataNotServiceDesc", "DataNotServiceAction", "DataResStartController"};

constexpr const char* kString = "Ljava/lang/String;";

// Looks up the classes first to last, both ends included. FindClass depends on the class loader of
// the calling code, and a thread attached from native code may not see application classes, which
// is why conversions use the cached slots instead of looking classes up again.
void cache(JNIEnv* env, int first, int last, const char* prefix)
{
    for (int i = first; i <= last; ++i) {
        char name[160];
        std::snprintf(name, sizeof(name), "%s%s", prefix, kClassNames[i]);
        jclass local = env->FindClass(name);
        if (local == nullptr) {
            // FindClass leaves an exception pending when it fails. It has to be cleared before the
            // next loop turn, because most JNI calls are not allowed while one is pending.
            env->ExceptionClear();
            continue;
        }
        // A local reference dies when the native call returns to Java. The global one stays valid
        // across calls and threads, so it is the one kept in the table.
        gDlnaClasses[i] = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
    }
}

// Builds the JNI type signature of a cached class, needed to find fields of that type. For
// kDataMetaItem it gives "Lcom/zjx/dlna/ipc/IpcConstants$DataMetaItem;". The id must be a valid
// index, since no range check is made here.
std::string signature_of(int class_id)
{
    // This boundary must agree with the ranges given to cache() by the two registration functions.
    // Otherwise a class would load under one prefix while its fields were searched under the
    // other, and those fields would be skipped.
    const char* prefix = class_id <= kDataGetIpaddress ? kShared : kController;
    return std::string("L") + prefix + kClassNames[class_id] + ";";
}

// Finds a field through the object's own class on each call, so no field ids need caching. A null
// object, an unknown name or a wrong signature gives null, which the getters and setters treat as
// "no such field". A mistyped name or type therefore shows up as a field left alone, not as an
// error.
jfieldID field_id(JNIEnv* env, jobject object, const char* name, const char* signature)
{
    if (object == nullptr)
        return nullptr;
    jclass cls = env->GetObjectClass(object);
    jfieldID id = env->GetFieldID(cls, name, signature);
    env->DeleteLocalRef(cls);
    // GetFieldID raises an error in Java when the field does not exist. Clearing it lets the
    // conversion go on with the remaining fields.
    if (id == nullptr)
        env->ExceptionClear();
    return id;
}

// Makes an array of count null slots for the given class. Null comes back if the class was not
// loaded or the allocation failed, with the exception already cleared. The caller owns the local
// reference, which it normally hands on to set_array.
jobjectArray new_array(JNIEnv* env, int class_id, int count)
{
    jclass cls = gDlnaClasses[class_id];
    if (cls == nullptr)
        return nullptr;
    jobjectArray array = env->NewObjectArray(count, cls, nullptr);
    if (array == nullptr)
        env->ExceptionClear();
    return array;
}

// Stores an array in a field and then releases the caller's local reference, so the array must not
// be used after this call. A null array is stored as null, unlike a null child in set_child, which
// leaves the field alone.
void set_array(JNIEnv* env, jobject object, const char* field, int class_id, jobjectArray array)
{
    // The signature of an object array is a bracket followed by the element signature, such as
    // "[L...DataResInfo;" for the resource array.
    std::string sig(1, '[');
    sig += signature_of(class_id);
    dlna_set_object(env, object, field, sig.c_str(), array);
    if (array != nullptr)
        env->DeleteLocalRef(array);
}

// Stores a freshly converted object and releases its local reference. Callers can pass a
// conversion result straight in: when it is null, the field keeps what the Java constructor gave
// it and the rest of the parent is still filled.
void set_child(JNIEnv* env, jobject object, const char* field, int class_id, jobject child)
{
    if (child == nullptr)
        return;
    const std::string sig = signature_of(class_id);
    dlna_set_object(env, object, field, sig.c_str(), child);
    env->DeleteLocalRef(child);
}

// The title and friendly name go through a repaired private copy.
void set_repaired(JNIEnv* env, jobject object, const char* field, const char* text)
{
    if (text == nullptr)
        return;
    // The repair overwrites bytes in place, while the text belongs to the native record and
    // arrives as const, so it works on a duplicate. If the duplicate cannot be made, the field is
    // left unset.
    char* copy = MBM_strdup(text);
    if (copy == nullptr)
        return;
    ValidateUtfString(copy);
    dlna_set_string(env, object, field, copy);
    mbmw_free(copy);
}

// Converts album art entries to a Java array of the same length. An entry that cannot be created
// leaves a null slot and the others keep their positions, so Java code may meet null elements. A
// count of zero or less gives an empty array rather than null.
jobjectArray albumart_n2j(JNIEnv* env, const media_albumart_t* entries, int count)
{
    jobjectArray array = new_array(env, kDataAlbumArtURI, count > 0 ? count : 0);
    for (int i = 0; array != nullptr && i < count; ++i) {
        jobject entry = dlna_new_object(env, kDataAlbumArtURI);
        if (entry == nullptr)
            continue;
        dlna_set_string(env, entry, "sProfileID", entries[i].sProfileID);
        dlna_set_string(env, entry, "sAlbumArtUriVal", entries[i].sAlbumArtUriVal);
        env->SetObjectArrayElement(array, i, entry);
        env->DeleteLocalRef(entry);
    }
    return array;
}

// Pairs a Java field name with the address of the string pointer in the native record, so a whole
// group of fields can be written as one table. The pointer is read when set_strings runs, so the
// record must still be alive then.
struct StringField {
    const char* name;
    char* const* value;
};

// Writes each listed string through dlna_set_string, so null strings in the record leave their
// Java fields as the constructor made them.
void set_strings(JNIEnv* env, jobject object, std::initializer_list<StringField> fields)
{
    for (const StringField& f : fields)
        dlna_set_string(env, object, f.name, *f.value);
}

// Builds the audio properties of a record. The caller has checked that the pointer is not null and
// takes over the returned local reference. Names in the table must equal the Java field names,
// because a mismatch is skipped silently.
jobject audio_n2j(JNIEnv* env, const media_item_audio_t* a)
{
    jobject o = dlna_new_object(env, kDataItemAudio);
    if (o == nullptr)
        return nullptr;
    set_strings(env, o,
        {{"sGenre", &a->sGenre}, {"sDescription", &a->sDescription},
            {"sLongDescription", &a->sLongDescription}, {"sPublisher", &a->sPublisher},
            {"sLanguage", &a->sLanguage}, {"sRelation", &a->sRelation}, {"sRights", &a->sRights},
            {"sArtist", &a->sArtist}, {"sAlbum", &a->sAlbum}, {"sPlaylist", &a->sPlaylist},
            {"sStorageMedium", &a->sStorageMedium}, {"sContributor", &a->sContributor},
            {"sDate", &a->sDate}, {"sProducer", &a->sProducer}});
    dlna_set_int(env, o, "nOriginalTrackNumber", a->nOriginalTrackNumber);
    dlna_set_int(env, o, "nAlbumArtUriNum", a->nAlbumArtUriNum);
    // albumart_n2j creates the array and set_array releases it, so no reference to it is left
    // here.
    set_array(env, o, "albumArtUriArray", kDataAlbumArtURI,
        albumart_n2j(env, a->albumArt, a->nAlbumArtUriNum));
    return o;
}

// Video counterpart of audio_n2j, with its own set of text fields and the same album art handling.
// The same ownership rules hold for the result.
jobject video_n2j(JNIEnv* env, const media_item_video_t* v)
{
    jobject o = dlna_new_object(env, kDataItemVideo);
    if (o == nullptr)
        return nullptr;
    set_strings(env, o,
        {{"sGenre", &v->sGenre}, {"sLongDescription", &v->sLongDescription},
            {"sProducer", &v->sProducer}, {"sRating", &v->sRating}, {"sActor", &v->sActor},
            {"sDirector", &v->sDirector}, {"sDescription", &v->sDescription},
            {"sPublisher", &v->sPublisher}, {"sLanguage", &v->sLanguage},
            {"sRelation", &v->sRelation}, {"sArtist", &v->sArtist},
            {"sStorageMedium", &v->sStorageMedium}, {"sAlbum", &v->sAlbum},
            {"sScheduledStartTime", &v->sScheduledStartTime},
            {"sScheduledStopTime", &v->sScheduledStopTime}, {"sContributor", &v->sContributor},
            {"sDate", &v->sDate}});
    dlna_set_int(env, o, "nAlbumArtUriNum", v->nAlbumArtUriNum);
    set_array(env, o, "albumArtUriArray", kDataAlbumArtURI,
        albumart_n2j(env, v->albumArt, v->nAlbumArtUriNum));
    return o;
}

jobject image_n2j(JNIEnv* env, const media_item_image_t* i)
{
    jobject o = dlna_new_object(env, kDataItemImage);
    if (o == nullptr)
        return nullptr;
    set_strings(env, o,
        {{"sLongDescription", &i->sLongDescription}, {"sStorageMedium", &i->sStorageMedium},
            {"sRating", &i->sRating}, {"sDescription", &i->sDescription},
            {"sPublisher", &i->sPublisher}, {"sDate", &i->sDate}, {"sRights", &i->sRights},
            {"sAlbum", &i->sAlbum}});
    return o;
}

jobject storage_n2j(JNIEnv* env, const media_container_storage_folder* c)
{
    jobject o = dlna_new_object(env, kDataContainerStorageFolder);
    if (o == nullptr)
        return nullptr;
    dlna_set_int(env, o, "nChildCount", c->nChildCount);
    dlna_set_int(env, o, "nSearchable", c->nSearchable);
    // This Java field is a long in spite of its "n" prefix, so it needs the long setter. With
    // dlna_set_int the signature would not match and the value would be dropped.
    dlna_set_long(env, o, "nStorageUsed", static_cast<int64_t>(c->nStorageUsed));
    return o;
}

// ---- answers --------------------------------------------------------------------------------

jobject udn_error(JNIEnv* env, int class_id, const dmc_action_result* p)
{
    jobject o = dlna_new_object(env, class_id);
    if (o == nullptr)
        return nullptr;
    dlna_set_string(env, o, "sUdn", p->udn);
    dlna_set_int(env, o, "nErrorCode", p->error);
    return o;
}

// Builds the answer for both Browse and Search, which differ only in the Java class chosen by
// class_id. The answer is all or nothing as far as its items go: if the item array cannot be
// built, the half-filled object is released and null returned.
jobject browse_n2j(JNIEnv* env, int class_id, const cds_browse_result* p)
{
    jobject o = dlna_new_object(env, class_id);
    if (o == nullptr)
        return nullptr;
    dlna_set_string(env, o, "sUdn", p->udn);
    dlna_set_int(env, o, "nTotalItem", p->TotalMatches);
    dlna_set_int(env, o, "nStartIndex", p->reserved);
    dlna_set_int(env, o, "nUpdateID", p->UpdateID);
    // Without an object list the count is taken as zero, whatever NumberReturned says, so the
    // number given to Java never promises items that cannot be read.
    const int count = p->objects != nullptr ? p->NumberReturned : 0;
    dlna_set_int(env, o, "nMetadataNum", count);
    // media_dataMetaItem_n2j returns null for a count below one, which would look like a failure
    // here. An empty result therefore gets its own zero-length array, and Java receives a valid
    // answer with no items.
    jobjectArray items = count > 0 ? media_dataMetaItem_n2j(p->objects, count, env)
                                   : new_array(env, kDataMetaItem, 0);
    if (items == nullptr) {
        env->DeleteLocalRef(o);
        return nullptr;
    }
    set_array(env, o, "arrayMetaData", kDataMetaItem, items);
    return o;
}

// Converts a discovered device together with its icons. The friendly name passes through
// set_repaired, while the other strings are copied as they are.
jobject device_n2j(JNIEnv* env, const upnpcp_device_info* p)
{
    jobject o = dlna_new_object(env, kDataNotDeviceInfo);
    if (o == nullptr)
        return nullptr;
    dlna_set_string(env, o, "sDeviceUdn", p->udn);
    dlna_set_int(env, o, "nDeviceType", p->type);
    dlna_set_int(env, o, "nEnabledService", p->services);
    set_repaired(env, o, "sFriendlyName", p->friendlyName);
    set_strings(env, o,
        {{"sManufacturer", &p->manufacturer}, {"sManufacturerUri", &p->manufacturerURL},
            {"sModelDesc", &p->modelDescription}, {"sModelName", &p->modelName},
            {"sModelNumber", &p->modelNumber}, {"sModelUrl", &p->modelURL},
            {"sSerialNumber", &p->serialNumber}, {"sPresentationURL", &p->presentationURL},
            {"sLocation", &p->location}});
    dlna_set_int(env, o, "nIconNum", p->iconCount);
    jobjectArray icons = new_array(env, kDataNotIconInfo, p->iconCount);
    for (int i = 0; icons != nullptr && i < p->iconCount; ++i) {
        jobject icon = dlna_new_object(env, kDataNotIconInfo);
        // A failed icon leaves a null slot and the loop goes on, so the array length still equals
        // nIconNum.
        if (icon == nullptr)
            continue;
        dlna_set_int(env, icon, "nWidth", p->icons[i].width);
        dlna_set_int(env, icon, "nHeight", p->icons[i].height);
        dlna_set_int(env, icon, "nDepth", p->icons[i].depth);
        dlna_set_string(env, icon, "sMimeType", p->icons[i].mimetype);
        dlna_set_string(env, icon, "sUrl", p->icons[i].url);
        env->SetObjectArrayElement(icons, i, icon);
        env->DeleteLocalRef(icon);
    }
    set_array(env, o, "iconInfo", kDataNotIconInfo, icons);
    return o;
}

} // namespace

// ---- registration ---------------------------------------------------------------------------

int register_android_dlna(JNIEnv* env)
{
    // Loads the classes shared by the conversions and must run before any of them is used. The
    // lookups report nothing back: the result is 0 even when classes were not found.
    cache(env, kDataMetaItem, kDataGetIpaddress, kShared);
    gDataMetaClass = gDlnaClasses[kDataMetaItem];
    return 0;
}

int register_android_dlna_dmc(JNIEnv* env)
{
    // Loads the controller answers and notifications. Many of these embed shared classes such as
    // DataMetaItem, so register_android_dlna has to run as well before dlna_answer_n2j can fill
    // them.
    cache(env, kDataResSelectDevice, kDataResStartController, kController);
    return 0;
}

// Scans the text in place, sequence by sequence, and overwrites bytes that do not fit. The length
// never changes, so no reallocation is needed, but the buffer must be writable and end with a zero
// byte. Null is accepted and ignored.
void ValidateUtfString(char* text)
{
    if (text == nullptr)
        return;
    auto* p = reinterpret_cast<unsigned char*>(text);
    // Bytes that continue a UTF-8 sequence have the top bits 10, which is the range 0x80 to 0xBF.
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    while (*p != 0) {
        const unsigned char lead = *p;
        // The lead byte decides the step. Below 0x80 is plain ASCII and is kept. A stray
        // continuation byte, or a lead of 0xF0 and above, becomes one space and the scan moves one
        // byte. The JNI string format has no four-byte form, so F0 9F 98 80 ends up as four
        // spaces: the lead goes first, then each following byte is met as a stray.
        if (lead < 0x80) {
            ++p;
        } else if (lead < 0xC0 || lead >= 0xF0) {
            *p++ = 0x20;
        } else {
            // Leads 0xC0 to 0xDF take one more byte and 0xE0 to 0xEF take two. For E4 BD A0 extra
            // is 2; both following bytes are continuations, so the text is kept and the scan
            // advances by three.
            const int extra = lead < 0xE0 ? 1 : 2;
            // Nothing past the terminator is read: the scan stops at the first NUL.
            bool truncated = false;
            for (int i = 1; i <= extra && !truncated; ++i)
                truncated = p[i] == 0;
            // Example: a text cut off after E4 BD has its terminator where the third byte should
            // be, so both remaining bytes become spaces and the scan is over.
            if (truncated) {
                // The text ends inside the sequence: blank it up to the terminator.
                while (*p != 0)
                    *p++ = 0x20;
                return;
            }
            if (extra == 1) {
                if (!continuation(p[1])) {
                    p[0] = 0x80;
                    p[1] = 0x20;
                }
            } else {
                bool broken = false;
                for (int i = 1; i <= 2; ++i)
                    if (!continuation(p[i])) {
                        p[i] = 0x20;
                        broken = true;
                    }
                if (broken)
                    p[0] = 0x80;
            }
            p += extra + 1;
        }
    }
}

// ---- field helpers --------------------------------------------------------------------------

jobject dlna_new_object(JNIEnv* env, int class_id)
{
    jclass cls = class_id >= 0 && class_id < kDlnaClassCount ? gDlnaClasses[class_id] : nullptr;
    if (cls == nullptr)
        return nullptr;
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    if (init == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    jobject object = env->NewObject(cls, init);
    if (object == nullptr)
        env->ExceptionClear();
    return object;
}

// Null text returns before anything is touched, so Java sees the constructor's value and not an
// overwritten field. The object keeps its own reference to the new string, which is why the local
// one can be dropped at once.
void dlna_set_string(JNIEnv* env, jobject object, const char* field, const char* text)
{
    if (text == nullptr)
        return;
    jfieldID id = field_id(env, object, field, kString);
    if (id == nullptr)
        return;
    jstring value = env->NewStringUTF(text);
    if (value == nullptr) {
        env->ExceptionClear();
        return;
    }
    env->SetObjectField(object, id, value);
    env->DeleteLocalRef(value);
}

void dlna_set_int(JNIEnv* env, jobject object, const char* field, int value)
{
    if (jfieldID id = field_id(env, object, field, "I"))
        env->SetIntField(object, id, value);
}

void dlna_set_long(JNIEnv* env, jobject object, const char* field, int64_t value)
{
    if (jfieldID id = field_id(env, object, field, "J"))
        env->SetLongField(object, id, static_cast<jlong>(value));
}

// General setter for object and array fields. The signature must match the declared field type
// exactly, and a null value does overwrite the field. The caller still owns its reference to
// value; set_array and set_child add the release.
void dlna_set_object(
    JNIEnv* env, jobject object, const char* field, const char* signature, jobject value)
{
    if (jfieldID id = field_id(env, object, field, signature))
        env->SetObjectField(object, id, value);
}

// Returns a heap copy that the caller must free, or null when the field is absent, holds null or
// cannot be copied. These cases are not told apart.
char* dlna_get_string(JNIEnv* env, jobject object, const char* field)
{
    jfieldID id = field_id(env, object, field, kString);
    if (id == nullptr)
        return nullptr;
    auto value = static_cast<jstring>(env->GetObjectField(object, id));
    if (value == nullptr)
        return nullptr;
    const char* chars = env->GetStringUTFChars(value, nullptr);
    // The characters belong to the JVM and are valid only until they are released, so the copy has
    // to be made before ReleaseStringUTFChars.
    char* copy = chars != nullptr ? MBM_strdup(chars) : nullptr;
    if (chars != nullptr)
        env->ReleaseStringUTFChars(value, chars);
    env->DeleteLocalRef(value);
    return copy;
}

// A missing field reads as 0, the same as a stored 0, so callers cannot detect a name or type
// mismatch from the result.
int dlna_get_int(JNIEnv* env, jobject object, const char* field)
{
    jfieldID id = field_id(env, object, field, "I");
    return id != nullptr ? env->GetIntField(object, id) : 0;
}

int64_t dlna_get_long(JNIEnv* env, jobject object, const char* field)
{
    jfieldID id = field_id(env, object, field, "J");
    return id != nullptr ? env->GetLongField(object, id) : 0;
}

// Returns a new local reference that the caller must delete once done, or null if the field is
// absent or empty.
jobject dlna_get_object(JNIEnv* env, jobject object, const char* field, const char* signature)
{
    jfieldID id = field_id(env, object, field, signature);
    return id != nullptr ? env->GetObjectField(object, id) : nullptr;
}

// ---- content-directory records, native to Java ----------------------------------------------

jobject media_dataResInfo_n2j(const media_resource_info_t* r, JNIEnv* env)
{
    jobject o = dlna_new_object(env, kDataResInfo);
    if (o == nullptr)
        return nullptr;
    dlna_set_string(env, o, "sResourceId", r->sResourceId);
    dlna_set_string(env, o, "sResourceURL", r->sResourceURL);
    dlna_set_string(env, o, "sExtension", r->sExtension);
    dlna_set_int(env, o, "nProtocol", r->nProtocol);
    dlna_set_string(env, o, "sMimeType", r->sMimeType);
    dlna_set_string(env, o, "sDLNAPn", r->sDLNAPn);
    dlna_set_string(env, o, "sProtocolAddInfo", r->sProtocolAddInfo);
    dlna_set_long(env, o, "lSize", r->lSize);
    dlna_set_long(env, o, "lDuration", static_cast<int64_t>(r->lDuration));
    dlna_set_int(env, o, "nBitrate", r->nBitrate);
    dlna_set_int(env, o, "nSampleFrequency", r->nSampleFrequency);
    dlna_set_int(env, o, "nAudioChannels", r->nAudioChannels);
    dlna_set_int(env, o, "nResolutionHeight", r->nResolutionHeight);
    dlna_set_int(env, o, "nResolutionWidth", r->nResolutionWidth);
    return o;
}

// Converts one record with its resources and at most one set of type-specific properties. A null
// record gives null, which lets callers pass optional metadata on to set_child unchecked.
jobject media_dataMetaItem_one_n2j(const media_metadata_t* m, JNIEnv* env)
{
    if (m == nullptr)
        return nullptr;
    jobject o = dlna_new_object(env, kDataMetaItem);
    if (o == nullptr)
        return nullptr;
    dlna_set_string(env, o, "sId", m->sId);
    dlna_set_string(env, o, "sParentId", m->sParentId);
    dlna_set_int(env, o, "nRestricted", m->nRestricted);
    set_repaired(env, o, "sTitle", m->sTitle);
    dlna_set_string(env, o, "sCreator", m->sCreator);
    dlna_set_int(env, o, "nWriteStatus", m->nWriteStatus);
    // A missing resource list counts as zero, so nResCnt in Java matches the length of resArray.
    // media_dataMetaItem_j2n relies on that match when a record travels back.
    const int count = m->resources != nullptr ? m->nResCnt : 0;
    dlna_set_int(env, o, "nResCnt", count);
    jobjectArray resources = new_array(env, kDataResInfo, count);
    if (resources == nullptr) {
        env->DeleteLocalRef(o);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        jobject r = media_dataResInfo_n2j(&m->resources[i], env);
        // Resources are stricter than album art: one that fails discards the whole record instead
        // of leaving a null slot. Both references held so far are released before giving up.
        if (r == nullptr) {
            env->DeleteLocalRef(resources);
            env->DeleteLocalRef(o);
            return nullptr;
        }
        env->SetObjectArrayElement(resources, i, r);
        env->DeleteLocalRef(r);
    }
    set_array(env, o, "resArray", kDataResInfo, resources);
    dlna_set_int(env, o, "nClassType", m->nClassType);
    const int type = m->nClassType;
    // The class type chooses which property pointer is used: 1 to 4 audio, 5 to 8 video, 9 to 10
    // image, 100 to 118 container. Any other type, or a matching type whose pointer is null, still
    // gives a valid object without that child. media_dataMetaItem_j2n uses the same audio, video
    // and image ranges, so they must change together.
    if (type >= 1 && type <= 4 && m->audio != nullptr)
        set_child(env, o, "itemAudio", kDataItemAudio, audio_n2j(env, m->audio));
    else if (type >= 5 && type <= 8 && m->video != nullptr)
        set_child(env, o, "itemVideo", kDataItemVideo, video_n2j(env, m->video));
    else if (type >= 9 && type <= 10 && m->image != nullptr)
        set_child(env, o, "itemImage", kDataItemImage, image_n2j(env, m->image));
    else if (type >= 100 && type <= 118 && m->container != nullptr)
        set_child(env, o, "containerStorageFolder", kDataContainerStorageFolder,
            storage_n2j(env, m->container));
    return o;
}

// Converts a list as a whole: one failed record drops the array, so a non-null result has no null
// elements. An empty or null list also gives null, and callers that need an empty array must make
// it themselves, as browse_n2j does.
jobjectArray media_dataMetaItem_n2j(const media_metadata_t* records, int count, JNIEnv* env)
{
    if (records == nullptr || count < 1)
        return nullptr;
    jobjectArray array = new_array(env, kDataMetaItem, count);
    if (array == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        jobject item = media_dataMetaItem_one_n2j(&records[i], env);
        if (item == nullptr) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
        env->SetObjectArrayElement(array, i, item);
        env->DeleteLocalRef(item);
    }
    return array;
}

// ---- Java to native -------------------------------------------------------------------------

int mediaFree_dataMetaItem_j2n(void* record)
{
    return free_media_metadata(static_cast<media_metadata_t*>(record));
}

int mediaFree_dataResInfo_j2n(void* record)
{
    return free_media_resource_info(static_cast<media_resource_info_t*>(record));
}

int mediaFree_dataResPath_j2n(void* record)
{
    return free_media_resource_path(static_cast<media_resourcepathinfo_t*>(record));
}

// Fills a native record from a Java object and returns the function that releases it. Null means
// that nothing was converted and the record was not touched. The record is reset first without
// freeing old contents, so it must not still own strings.
media_free_fn media_dataResInfo_j2n(media_resource_info_t* r, jobject o, JNIEnv* env)
{
    if (r == nullptr || o == nullptr)
        return nullptr;
    *r = media_resource_info_t{};
    r->sResourceId = dlna_get_string(env, o, "sResourceId");
    r->sResourceURL = dlna_get_string(env, o, "sResourceURL");
    r->sExtension = dlna_get_string(env, o, "sExtension");
    r->sMimeType = dlna_get_string(env, o, "sMimeType");
    r->sDLNAPn = dlna_get_string(env, o, "sDLNAPn");
    r->sProtocolAddInfo = dlna_get_string(env, o, "sProtocolAddInfo");
    r->lSize = dlna_get_long(env, o, "lSize");
    // Only the low 32 bits of the Java long are kept: 4294967301 (2^32 + 5) becomes 5.
    r->lDuration = static_cast<int>(static_cast<uint32_t>(dlna_get_long(env, o, "lDuration")));
    r->nBitrate = dlna_get_int(env, o, "nBitrate");
    r->nSampleFrequency = dlna_get_int(env, o, "nSampleFrequency");
    r->nAudioChannels = dlna_get_int(env, o, "nAudioChannels");
    r->nResolutionHeight = dlna_get_int(env, o, "nResolutionHeight");
    r->nResolutionWidth = dlna_get_int(env, o, "nResolutionWidth");
    return mediaFree_dataResInfo_j2n;
}

// Rebuilds a record from Java, copying strings to the heap. Parts that are missing or cannot be
// allocated stay null and do not fail the call: once both arguments are non-null, the release
// function is always returned and the caller must use it.
media_free_fn media_dataMetaItem_j2n(media_metadata_t* m, jobject o, JNIEnv* env)
{
    if (m == nullptr || o == nullptr)
        return nullptr;
    *m = media_metadata_t{};
    m->sId = dlna_get_string(env, o, "sId");
    m->sParentId = dlna_get_string(env, o, "sParentId");
    m->nRestricted = dlna_get_int(env, o, "nRestricted");
    m->sTitle = dlna_get_string(env, o, "sTitle");
    m->sCreator = dlna_get_string(env, o, "sCreator");
    m->nWriteStatus = dlna_get_int(env, o, "nWriteStatus");
    m->nClassType = dlna_get_int(env, o, "nClassType");
    // The declared count is held in a local variable until the array has been checked and
    // allocated. Until then the record itself says zero resources.
    const int count = dlna_get_int(env, o, "nResCnt");
    std::string res_sig(1, '[');
    res_sig += signature_of(kDataResInfo);
    auto resources
        = static_cast<jobjectArray>(dlna_get_object(env, o, "resArray", res_sig.c_str()));
    // Only a positive count can mismatch. With nResCnt 3 and an array of 2 the record counts as
    // mismatched; with nResCnt 0 the array is ignored, whatever its length.
    const bool mismatched
        = count > 0 && (resources == nullptr || env->GetArrayLength(resources) != count);
    if (count > 0 && !mismatched) {
        m->resources = static_cast<media_resource_info_t*>(
            mbmw_calloc(count, sizeof(media_resource_info_t)));
        if (m->resources != nullptr) {
            // Set only after the allocation succeeded, so the count never speaks for entries
            // behind a null pointer.
            m->nResCnt = count;
            for (int i = 0; i < count; ++i) {
                jobject r = env->GetObjectArrayElement(resources, i);
                // The returned release function is not needed, because the entry lives inside the
                // array owned by m. For a null element the call returns early and the entry keeps
                // the zeros from mbmw_calloc.
                media_dataResInfo_j2n(&m->resources[i], r, env);
                if (r != nullptr)
                    env->DeleteLocalRef(r);
            }
        }
    }
    if (resources != nullptr)
        env->DeleteLocalRef(resources);
    // A resource count that does not match its array leaves the record without resources and
    // without its item properties.
    const int type = mismatched ? -1 : m->nClassType;
    // With a mismatch the type is -1 and none of the branches below runs, although m->nClassType
    // still holds the value read from Java.
    if (type >= 9 && type <= 10) {
        // The temporary signature string lives until the end of the full statement, so its c_str()
        // pointer stays valid during the call.
        jobject image = dlna_get_object(env, o, "itemImage", signature_of(kDataItemImage).c_str());
        if (image != nullptr) {
            m->image = static_cast<media_item_image_t*>(mbmw_calloc(1, sizeof(media_item_image_t)));
            // Only the date is taken from the Java image here; the other pointers stay null from
            // the zeroed allocation.
            if (m->image != nullptr)
                m->image->sDate = dlna_get_string(env, image, "sDate");
            env->DeleteLocalRef(image);
        }
    } else if (type >= 5 && type <= 8) {
        jobject video = dlna_get_object(env, o, "itemVideo", signature_of(kDataItemVideo).c_str());
        if (video != nullptr) {
            m->video = static_cast<media_item_video_t*>(mbmw_calloc(1, sizeof(media_item_video_t)));
            if (m->video != nullptr) {
                m->video->sArtist = dlna_get_string(env, video, "sArtist");
                m->video->sAlbum = dlna_get_string(env, video, "sAlbum");
                m->video->sDate = dlna_get_string(env, video, "sDate");
            }
            env->DeleteLocalRef(video);
        }
    } else if (type >= 1 && type <= 4) {
        jobject audio = dlna_get_object(env, o, "itemAudio", signature_of(kDataItemAudio).c_str());
        if (audio != nullptr) {
            const int arts = dlna_get_int(env, audio, "nAlbumArtUriNum");
            std::string art_sig(1, '[');
            art_sig += signature_of(kDataAlbumArtURI);
            auto array = static_cast<jobjectArray>(
                dlna_get_object(env, audio, "albumArtUriArray", art_sig.c_str()));
            // A null array counts as length 0, so GetArrayLength is never called on null. Example:
            // 2 declared and 2 present is accepted, 2 declared and 3 present is not, and 0 or a
            // negative count without an array means audio without album art.
            const int length = array != nullptr ? env->GetArrayLength(array) : 0;
            // A count that does not match its array drops the audio properties.
            if (arts == length || (arts <= 0 && array == nullptr)) {
                m->audio
                    = static_cast<media_item_audio_t*>(mbmw_calloc(1, sizeof(media_item_audio_t)));
                if (m->audio != nullptr) {
                    m->audio->sArtist = dlna_get_string(env, audio, "sArtist");
                    m->audio->sAlbum = dlna_get_string(env, audio, "sAlbum");
                    m->audio->sDate = dlna_get_string(env, audio, "sDate");
                    // The accepted count may be zero or negative, so this test keeps such values
                    // away from the allocation size.
                    if (arts > 0) {
                        m->audio->albumArt = static_cast<media_albumart_t*>(
                            mbmw_calloc(arts, sizeof(media_albumart_t)));
                        for (int i = 0; m->audio->albumArt != nullptr && i < arts; ++i) {
                            jobject art = env->GetObjectArrayElement(array, i);
                            // A null element is harmless: field_id returns null for a null object,
                            // so both strings of that entry become null and the loop goes on.
                            m->audio->albumArt[i].sProfileID
                                = dlna_get_string(env, art, "sProfileID");
                            m->audio->albumArt[i].sAlbumArtUriVal
                                = dlna_get_string(env, art, "sAlbumArtUriVal");
                            if (art != nullptr)
                                env->DeleteLocalRef(art);
                        }
                        // As with the resources, the count is published only once its array
                        // exists.
                        if (m->audio->albumArt != nullptr)
                            m->audio->nAlbumArtUriNum = arts;
                    }
                }
            }
            if (array != nullptr)
                env->DeleteLocalRef(array);
            env->DeleteLocalRef(audio);
        }
    }
    return mediaFree_dataMetaItem_j2n;
}

// Fills a resource path record, with an optional byte buffer, and follows the same contract as the
// other conversions: null means nothing to release, otherwise the returned function must be
// called.
media_free_fn media_dataResPath_j2n(media_resourcepathinfo_t* r, jobject o, JNIEnv* env)
{
    if (r == nullptr || o == nullptr)
        return nullptr;
    *r = media_resourcepathinfo_t{};
    r->sResID = dlna_get_string(env, o, "sResID");
    r->sResPath = dlna_get_string(env, o, "sResPath");
    const int size = dlna_get_int(env, o, "nResBufferSize");
    if (size >= 1) {
        auto bytes = static_cast<jbyteArray>(dlna_get_object(env, o, "byteResBuffer", "[B"));
        if (bytes != nullptr) {
            const int available = env->GetArrayLength(bytes);
            // The smaller of the declared size and the real array length is copied, so the read
            // stays within the Java array. With size 10 and 4 bytes present, 4 are copied and
            // nResBufferSize becomes 4; with 20 present, 10 are copied.
            const int n = available < size ? available : size;
            // One byte more than the declared size is allocated and zeroed, so the data is always
            // followed by a zero byte. The cast comes before the addition because adding 1 to the
            // largest int would overflow.
            r->byteResBuffer = static_cast<uint8_t*>(mbmw_calloc(1, static_cast<size_t>(size) + 1));
            if (r->byteResBuffer != nullptr) {
                env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(r->byteResBuffer));
                r->nResBufferSize = n;
            }
            env->DeleteLocalRef(bytes);
        }
    }
    return mediaFree_dataResPath_j2n;
}

// ---- answers and notifications --------------------------------------------------------------

jobject dlna_answer_n2j(uint32_t id, void* payload, JNIEnv* env, bool* missing)
{
    *missing = false;
    switch (id) {
    // These messages produce no Java object, so the payload is not looked at and missing stays
    // false.
    case DMC_StartApplication:
    case DMC_StopApplication:
    case DMC_StopController:
    case DMC_DeviceSearch:
    case DMC_SearchTimeOut:
        return nullptr;
    case DMC_SetAVTransportURI:
    case DMC_MediaStop:
    case DMC_MediaPlay:
    case DMC_MediaPause:
    case DMC_MediaSeek:
    case DMC_NextMediaPlay:
    case DMC_PrevMediaPlay:
    case DMC_SetVolume:
    case DMC_GetServiceDesc: {
        // For the plain actions a null payload is an accepted "no answer". GetServiceDesc is the
        // exception and reports it as missing.
        if (payload == nullptr) {
            *missing = id == DMC_GetServiceDesc;
            return nullptr;
        }
        // The last arm catches whatever is left, which is GetServiceDesc. An id added to the case
        // list above without its own arm here would be answered with that class.
        const int class_id = id == DMC_SetAVTransportURI ? kDataResSetAVTrasnportURI
            : id == DMC_MediaStop                        ? kDataResStop
            : id == DMC_MediaPlay                        ? kDataResPlay
            : id == DMC_MediaPause                       ? kDataResPause
            : id == DMC_MediaSeek                        ? kDataResSeek
            : id == DMC_NextMediaPlay                    ? kDataResNextMediaPlay
            : id == DMC_PrevMediaPlay                    ? kDataResPrevMediaPlay
            : id == DMC_SetVolume                        ? kDataResSetVolume
                                                         : kDataResGetServiceDesc;
        return udn_error(env, class_id, static_cast<dmc_action_result*>(payload));
    }
    default:
        break;
    }
    // From here on a payload is required, so the cases below use it without a test of their own.
    // Browse, Search and GetVolume are allowed to come without one; other ids, including unknown
    // ones, set missing.
    if (payload == nullptr) {
        *missing = id != DMC_Browse && id != DMC_Search && id != DMC_GetVolume;
        return nullptr;
    }
    switch (id) {
    case DMC_StartController: {
        jobject o = dlna_new_object(env, kDataResStartController);
        if (o != nullptr)
            dlna_set_int(env, o, "nServerPort", static_cast<msl_start_result*>(payload)->port);
        return o;
    }
    case DMC_SelectDevice: {
        auto* p = static_cast<mdmc_select_result*>(payload);
        jobject o = dlna_new_object(env, kDataResSelectDevice);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_int(env, o, "nErrorCode", p->error);
        dlna_set_int(env, o, "bSubscribe", p->subscribe);
        return o;
    }
    case DMC_GetProtocolInfo: {
        auto* p = static_cast<cms_protocol_info*>(payload);
        jobject o = dlna_new_object(env, kDataResProtocolInfo);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_int(env, o, "nProtocolInfoCount", p->count);
        jobjectArray infos = new_array(env, kDataProtocolInfo, p->count);
        for (int i = 0; infos != nullptr && i < p->count; ++i) {
            jobject info = dlna_new_object(env, kDataProtocolInfo);
            // An entry that cannot be created leaves its slot null, so nProtocolInfoCount still
            // matches the array length.
            if (info == nullptr)
                continue;
            dlna_set_int(env, info, "nProtocol", p->infos[i].nProtocol);
            dlna_set_string(env, info, "sMimeType", p->infos[i].sMimeType);
            dlna_set_string(env, info, "sDLNAPn", p->infos[i].sDLNAPn);
            env->SetObjectArrayElement(infos, i, info);
            env->DeleteLocalRef(info);
        }
        set_array(env, o, "arrayProtocolInfo", kDataProtocolInfo, infos);
        dlna_set_int(env, o, "nErrorCode", p->error);
        return o;
    }
    case DMC_GetSearchCapabilities:
    case DMC_GetSortCapabilities: {
        auto* p = static_cast<cds_capabilities*>(payload);
        // Both capability answers carry one string and share a native type. The flag picks the
        // Java class and the field name together, so the two always belong to each other.
        const bool search = id == DMC_GetSearchCapabilities;
        jobject o = dlna_new_object(
            env, search ? kDataResGetSearchCapabilities : kDataResGetSortCapabilities);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_string(env, o, search ? "sSearchCaps" : "sSortCaps", p->caps);
        dlna_set_int(env, o, "nErrorCode", p->error);
        return o;
    }
    case DMC_Browse:
    case DMC_Search:
        return browse_n2j(env, id == DMC_Browse ? kDataResBrowse : kDataResSearch,
            static_cast<cds_browse_result*>(payload));
    case DMC_GetMediaInfo: {
        auto* p = static_cast<avt_media_info*>(payload);
        jobject o = dlna_new_object(env, kDataResGetMediaInfo);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_int(env, o, "nNrTracks", p->NrTracks);
        dlna_set_string(env, o, "sMediaDuration", p->MediaDuration);
        dlna_set_string(env, o, "sCurrentURI", p->CurrentURI);
        // A renderer answer may lack metadata. The record conversion then returns null and
        // set_child leaves the Java field alone, so the remaining values are still delivered.
        set_child(env, o, "currentURIMetaData", kDataMetaItem,
            media_dataMetaItem_one_n2j(p->CurrentURIMetaData, env));
        dlna_set_string(env, o, "sNextURI", p->NextURI);
        set_child(env, o, "nextURIMetaData", kDataMetaItem,
            media_dataMetaItem_one_n2j(p->NextURIMetaData, env));
        dlna_set_string(env, o, "sPlaybackStorageMedium", p->PlayMedium);
        dlna_set_string(env, o, "sRecordMedium", p->RecordMedium);
        dlna_set_string(env, o, "sWriteStatus", p->WriteStatus);
        dlna_set_int(env, o, "nErrorCode", p->error);
        return o;
    }
    case DMC_GetTransportInfo: {
        auto* p = static_cast<avt_transport_info*>(payload);
        jobject o = dlna_new_object(env, kDataResGetTransportInfo);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_string(env, o, "sCurrentTransportState", p->CurrentTransportState);
        dlna_set_string(env, o, "sCurrentTransportStatus", p->CurrentTransportStatus);
        dlna_set_string(env, o, "sCurrentSpeed", p->CurrentSpeed);
        dlna_set_int(env, o, "nErrorCode", p->error);
        return o;
    }
    case DMC_GetPositionInfo: {
        auto* p = static_cast<avt_position_info*>(payload);
        jobject o = dlna_new_object(env, kDataResGetPositionInfo);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_int(env, o, "nTrack", p->Track);
        dlna_set_string(env, o, "sTrackDuration", p->TrackDuration);
        set_child(env, o, "trackMetaData", kDataMetaItem,
            media_dataMetaItem_one_n2j(p->TrackMetaData, env));
        dlna_set_string(env, o, "sTrackUri", p->TrackURI);
        dlna_set_string(env, o, "sRelTime", p->RelTime);
        dlna_set_string(env, o, "sAbsTime", p->AbsTime);
        // Both counters are long fields in Java and need the long setter, even though their names
        // start with "n" like the int fields.
        dlna_set_long(env, o, "nRelCount", static_cast<int64_t>(p->RelCount));
        dlna_set_long(env, o, "nAbsCount", static_cast<int64_t>(p->AbsCount));
        dlna_set_int(env, o, "nErrorCode", p->error);
        return o;
    }
    case DMC_GetVolume: {
        auto* p = static_cast<rcs_value_result*>(payload);
        jobject o = dlna_new_object(env, kDataResGetVolume);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_int(env, o, "nCurrentVolume", p->value);
        return o;
    }
    case DMC_UpdateDevice:
        return device_n2j(env, static_cast<upnpcp_device_info*>(payload));
    case DMC_RemoveDevice: {
        jobject o = dlna_new_object(env, kDataNotRemoveDevice);
        if (o != nullptr)
            dlna_set_string(env, o, "sUdn", static_cast<mdmc_remove_noti*>(payload)->udn);
        return o;
    }
    // Delivers the changed state variables of one service. The array is created at full length
    // first, so a variable that fails leaves a gap and does not shift the later ones.
    case DMC_UpdateServiceState: {
        auto* p = static_cast<upnpcp_service_event*>(payload);
        jobject o = dlna_new_object(env, kDataNotEvent);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_int(env, o, "nServiceType", p->type);
        dlna_set_int(env, o, "nInfoNum", p->count);
        jobjectArray infos = new_array(env, kDataNotEventInfo, p->count);
        for (int i = 0; infos != nullptr && i < p->count; ++i) {
            jobject info = dlna_new_object(env, kDataNotEventInfo);
            if (info == nullptr)
                continue;
            dlna_set_int(env, info, "nType", p->variables[i].nType);
            dlna_set_string(env, info, "sStateValue", p->variables[i].sStateValue);
            dlna_set_string(env, info, "sProperty", p->variables[i].sProperty);
            env->SetObjectArrayElement(infos, i, info);
            env->DeleteLocalRef(info);
        }
        set_array(env, o, "arrayEventInfo", kDataNotEventInfo, infos);
        return o;
    }
    case DMC_UpdateServiceDesc: {
        auto* p = static_cast<mdmc_service_desc_noti*>(payload);
        jobject o = dlna_new_object(env, kDataNotServiceDesc);
        if (o == nullptr)
            return nullptr;
        dlna_set_string(env, o, "sUdn", p->udn);
        dlna_set_int(env, o, "nServiceType", p->type);
        dlna_set_int(env, o, "nServiceActionNum", p->count);
        jobjectArray actions = new_array(env, kDataNotServiceAction, p->count);
        // The bound is the native count, and the array was made with that same count, so index i
        // is valid on both sides. The loop is skipped altogether when the array could not be
        // created.
        for (int i = 0; actions != nullptr && i < p->count; ++i) {
            jobject a = dlna_new_object(env, kDataNotServiceAction);
            if (a == nullptr)
                continue;
            dlna_set_int(env, a, "nActionType", p->actions[i].nActionType);
            dlna_set_int(env, a, "nStateValueType", p->actions[i].nStateValueType);
            dlna_set_int(env, a, "nAllowedMinimum", p->actions[i].nAllowedMinimum);
            dlna_set_int(env, a, "nAllowedMaximum", p->actions[i].nAllowedMaximum);
            dlna_set_int(env, a, "nStep", p->actions[i].nStep);
            env->SetObjectArrayElement(actions, i, a);
            env->DeleteLocalRef(a);
        }
        set_array(env, o, "arrayServiceAction", kDataNotServiceAction, actions);
        return o;
    }
    case DMC_GetResourcePath:
    // Both requests are read through the same native type and carry just the resource id to Java.
    // Their classes belong to the shared group, so they are loaded by register_android_dlna.
    case DMC_GetResourceInfo: {
        jobject o = dlna_new_object(
            env, id == DMC_GetResourcePath ? kDataReqGetResourcePath : kDataReqGetResourceInfo);
        if (o != nullptr)
            dlna_set_string(
                env, o, "sResID", static_cast<media_getresourcepath_t*>(payload)->sResID);
        return o;
    }
    // Reached for an unknown id that came with a payload. The result is null with missing still
    // false, as the payload was there but has no conversion.
    default:
        return nullptr;
    }
}
