// Media records and their DIDL-Lite form. Every text a record holds is its own copy from the
// OS layer's heap; objects come from devices, so every element and attribute may be missing.
#include "media_metadata.h"

#include "mbm_util.h"
#include "mbmw_os.h"
#include "str2enum.h"
#include "upnp_xml.h"

#include <strings.h>
#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Null stays null, so a record can tell a property that was absent from one that was empty. The
// copy functions lean on this too: a null result for a non-null source can then mean nothing but a
// failed allocation.
char* dup(const char* text) { return text != nullptr ? MBM_strdup(text) : nullptr; }

// Atomic because binding and writing may happen on different threads. It is null until a maker is
// bound, and write_playback_item tests for that.
std::atomic<media_metadata_url_fn> g_local_url{nullptr};

// A property: the text of the first direct child element with exactly that name.
const char* property(IXML_Node* object, const char* name)
{
    // The returned text is borrowed, not a new copy. Callers duplicate or convert it before
    // upnpcp_service_metadata_didl_parse frees the document.
    return upnp_xml_node_get_value(upnp_xml_node_search_child(object, name));
}

const char* attribute(IXML_Node* element, const char* name)
{
    // The null test covers a node-list entry that could not be fetched. The cast below works
    // because an IXML_Element begins with its IXML_Node, so the node passed in must really be an
    // element.
    if (element == nullptr)
        return nullptr;
    return ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(element), name);
}

// A missing attribute counts as 0. Apart from that, just the exact texts "0" and "false" give 0,
// so "1", "true", "False" and an empty value all give 1.
int boolean(const char* text)
{
    if (text == nullptr)
        return 0;
    return (std::strcmp(text, "0") == 0 || std::strcmp(text, "false") == 0) ? 0 : 1;
}

// Reads leading digits and ignores what follows: "44100" gives 44100 and "2ch" gives 2. Absent and
// non-numeric text both give 0, which optional_attributes later treats as unknown and leaves out.
int decimal(const char* text)
{
    return text != nullptr ? static_cast<int>(std::strtol(text, nullptr, 10)) : 0;
}

// The class number: the first class name containing the text, else the last one contained in it.
int class_number(const char* text)
{
    // Two passes over the class table, so the order of its rows decides ties. The first handles a
    // text that is the same as, or a shortened form of, a known name. The second handles a text
    // that extends a known name, such as one with a vendor suffix.
    const str2enum_row* rows = str2enum_get_table(STR2ENUM_CLASS);
    const int count = str2enum_get_table_count(STR2ENUM_CLASS);
    for (int i = 0; i < count; ++i)
        if (std::strstr(rows[i].name, text) != nullptr)
            return rows[i].value;
    // The scan does not stop at the first hit, so a later row overrides an earlier one. When
    // several table names are contained in the text, the one placed last in the table wins, and -1
    // remains when none is.
    int found = -1;
    for (int i = 0; i < count; ++i)
        if (std::strstr(text, rows[i].name) != nullptr)
            found = rows[i].value;
    return found;
}

// Maps an absent or empty property to -1 before the table lookup, the same value process_object
// puts in nWriteStatus as its starting state.
int first_containing(int kind, const char* text)
{
    if (text == nullptr || *text == '\0')
        return -1;
    return str2enum_get_type(kind, text);
}

// Ties a DIDL-Lite property name to the struct member that holds its text. The same table drives
// reading, copying and freeing, so one row keeps the three in step, and a text member without a
// row must be handled by hand in each of them.
template <typename Record> struct TextField {
    const char* property;
    char* Record::*field;
};

// sAlbum has no row here: the parser does not fill it, and copy_media_item_image and
// free_media_item_image deal with it separately.
const TextField<media_item_image_t> kImageFields[] = {
    {"upnp:longDescription", &media_item_image_t::sLongDescription},
    {"upnp:storageMedium", &media_item_image_t::sStorageMedium},
    {"upnp:rating", &media_item_image_t::sRating},
    {"dc:description", &media_item_image_t::sDescription},
    {"dc:publisher", &media_item_image_t::sPublisher},
    {"dc:date", &media_item_image_t::sDate},
    {"dc:rights", &media_item_image_t::sRights},
};

// The numeric count and the album art array are not texts and so stay outside the table.
// process_album_art fills them and free_album_art releases them.
const TextField<media_item_video_t> kVideoFields[] = {
    {"upnp:genre", &media_item_video_t::sGenre},
    {"upnp:longDescription", &media_item_video_t::sLongDescription},
    {"upnp:producer", &media_item_video_t::sProducer},
    {"upnp:rating", &media_item_video_t::sRating},
    {"upnp:actor", &media_item_video_t::sActor},
    {"upnp:director", &media_item_video_t::sDirector},
    {"dc:description", &media_item_video_t::sDescription},
    {"dc:publisher", &media_item_video_t::sPublisher},
    {"dc:language", &media_item_video_t::sLanguage},
    {"dc:relation", &media_item_video_t::sRelation},
    {"upnp:artist", &media_item_video_t::sArtist},
    {"upnp:storageMedium", &media_item_video_t::sStorageMedium},
    {"upnp:album", &media_item_video_t::sAlbum},
    {"upnp:scheduledStartTime", &media_item_video_t::sScheduledStartTime},
    {"upnp:scheduledStopTime", &media_item_video_t::sScheduledStopTime},
    {"dc:contributor", &media_item_video_t::sContributor},
    {"dc:date", &media_item_video_t::sDate},
};

// nOriginalTrackNumber and the album art are not texts, so process_object, process_album_art and
// copy_media_item_audio handle them next to this table.
const TextField<media_item_audio_t> kAudioFields[] = {
    {"upnp:genre", &media_item_audio_t::sGenre},
    {"dc:description", &media_item_audio_t::sDescription},
    {"upnp:longDescription", &media_item_audio_t::sLongDescription},
    {"dc:publisher", &media_item_audio_t::sPublisher},
    {"dc:language", &media_item_audio_t::sLanguage},
    {"dc:relation", &media_item_audio_t::sRelation},
    {"dc:rights", &media_item_audio_t::sRights},
    {"upnp:artist", &media_item_audio_t::sArtist},
    {"upnp:album", &media_item_audio_t::sAlbum},
    {"upnp:playlist", &media_item_audio_t::sPlaylist},
    {"upnp:storageMedium", &media_item_audio_t::sStorageMedium},
    {"dc:contributor", &media_item_audio_t::sContributor},
    {"dc:date", &media_item_audio_t::sDate},
    {"upnp:producer", &media_item_audio_t::sProducer},
};

// Overwrites the members without freeing what they held, so the record must be freshly zeroed. The
// array size N is deduced from the table, which lets a row be added without touching a count.
template <typename Record, size_t N>
void read_fields(Record* record, IXML_Node* object, const TextField<Record> (&fields)[N])
{
    for (const auto& f : fields)
        record->*(f.field) = dup(property(object, f.property));
}

template <typename Record, size_t N>
void free_fields(Record* record, const TextField<Record> (&fields)[N])
{
    for (const auto& f : fields) {
        // Each member is cleared right after its text is released, so freeing the same record
        // again does not meet the old pointers.
        mbmw_free(record->*(f.field));
        record->*(f.field) = nullptr;
    }
}

// Carries on after a failed copy instead of stopping. Every listed member of the destination then
// holds either its own text or null, never a pointer shared with the source, and the partial
// record can be passed to free_fields.
template <typename Record, size_t N>
int copy_fields(Record* destination, const Record* source, const TextField<Record> (&fields)[N])
{
    int rc = 0;
    for (const auto& f : fields) {
        destination->*(f.field) = dup(source->*(f.field));
        if (source->*(f.field) != nullptr && destination->*(f.field) == nullptr)
            rc = -3;
    }
    return rc;
}

void process_res(
    media_resource_info_t* res, IXML_Node* element, const char* base_url, const char* object_id)
{
    // The record arrives zeroed: a size or protocolInfo the element lacks stays zero.
    const char* url = upnp_xml_node_get_value(element);
    // An element without text is still read for its attributes, and sResourceURL simply stays
    // null.
    if (url != nullptr) {
        // The resolved URL must fit the 1024-byte field the controller keeps it in.
        char* resolved = MBM_resolve_url(base_url, url);
        // The limit is 1023 characters plus the terminator. On failure the function returns before
        // anything is stored, so the record stays zeroed but is still counted in nResCnt. With
        // neither URL nor id, write_playback_item skips it.
        if (resolved == nullptr || std::strlen(resolved) > 1023) {
            mbmw_free(resolved);
            return;
        }
        res->sResourceURL = resolved;
    }
    res->nBitrate = decimal(attribute(element, "bitrate"));
    res->nSampleFrequency = decimal(attribute(element, "sampleFrequency"));
    res->nAudioChannels = decimal(attribute(element, "nrAudioChannels"));
    if (const char* info = attribute(element, "protocolInfo")) {
        // The whole attribute is kept beside its parsed parts, so write_playback_item can put the
        // server's own protocolInfo back unchanged instead of building a new one.
        res->sProtocolAddInfo = MBM_strdup(info);
        media_protocolinfo_t parsed{};
        (void)upnpcp_service_protocolinfo_parser(&parsed, info);
        res->nProtocol = parsed.nProtocol;
        // The two parsed texts change owner here: res takes the pointers and frees them later, so
        // parsed must not be passed to upnpcp_service_protocolinfo_free.
        res->sMimeType = parsed.sMimeType;
        res->sDLNAPn = parsed.sDLNAPn;
    }
    if (const char* size = attribute(element, "size"))
        res->lSize = std::strtoll(size, nullptr, 10);
    if (const char* duration = attribute(element, "duration"))
        res->lDuration = upnpcp_service_duration_to_secs(duration);
    if (const char* resolution = attribute(element, "resolution"))
        (void)upnpcp_service_resolution_to_int(
            resolution, &res->nResolutionWidth, &res->nResolutionHeight);
    // Every resource gets its own copy of the object's id, because free_media_resource_info
    // releases sResourceId once per resource.
    res->sResourceId = dup(object_id);
}

// Stores the album art in whichever item part the class calls for: classes 1 to 4 use audio, 5 to
// 8 use video. The part must already exist, so process_object calls this last. A class without an
// allocated part, for instance 3, 4 or 7 after parsing, gets no art.
void process_album_art(media_metadata_t* m, IXML_Node* object)
{
    int* count = nullptr;
    media_albumart_t** art = nullptr;
    if (m->nClassType >= 1 && m->nClassType <= 4 && m->audio != nullptr) {
        count = &m->audio->nAlbumArtUriNum;
        art = &m->audio->albumArt;
    } else if (m->nClassType >= 5 && m->nClassType <= 8 && m->video != nullptr) {
        count = &m->video->nAlbumArtUriNum;
        art = &m->video->albumArt;
    } else {
        return;
    }
    IXML_NodeList* list = upnp_xml_node_get_nodelist(object, "upnp:albumArtURI");
    const int n = upnp_xml_nodelist_get_number(list);
    // The count is set after the array has been allocated and filled, so a failed allocation
    // leaves a count of 0 with a null array, a pair the copy, free and write loops accept.
    if (n > 0) {
        *art = static_cast<media_albumart_t*>(
            mbmw_calloc(static_cast<size_t>(n), sizeof(media_albumart_t)));
        if (*art != nullptr) {
            for (int i = 0; i < n; ++i) {
                IXML_Node* node = upnp_xml_nodelist_get_element(list, i);
                (*art)[i].sProfileID = dup(attribute(node, "dlna:profileID"));
                (*art)[i].sAlbumArtUriVal = dup(upnp_xml_node_get_value(node));
            }
            *count = n;
        }
    }
    upnp_xml_nodelist_destory(list);
}

// Fills one zeroed record from a container or item element. Which part is allocated depends on the
// class number and not on the element's name, and the writer chooses its form by the same number.
void process_object(media_metadata_t* m, IXML_Node* object, const char* base_url)
{
    // Both numbers are set to -1 before anything can return early. The record arrives zeroed, and
    // an object without upnp:class would otherwise carry class 0 instead of unknown.
    m->nWriteStatus = -1;
    m->nClassType = -1;
    m->sId = dup(attribute(object, "id"));
    m->sParentId = dup(attribute(object, "parentID"));
    m->nRestricted = boolean(attribute(object, "restricted"));
    m->sTitle = dup(property(object, "dc:title"));
    m->sCreator = dup(property(object, "dc:creator"));
    const char* cls = property(object, "upnp:class");
    if (cls == nullptr)
        return; // what was read stays; nothing more
    // An empty class is kept away from class_number, because strstr finds an empty text in any
    // string and the first table row would match.
    m->nClassType = *cls != '\0' ? class_number(cls) : -1;
    m->nWriteStatus = first_containing(STR2ENUM_WRITE_STATUS, property(object, "upnp:writeStatus"));

    IXML_NodeList* list = upnp_xml_node_get_nodelist(object, "res");
    const int n = upnp_xml_nodelist_get_number(list);
    if (n > 0) {
        m->resources = static_cast<media_resource_info_t*>(
            mbmw_calloc(static_cast<size_t>(n), sizeof(media_resource_info_t)));
        if (m->resources != nullptr) {
            // nResCnt is set together with a successful allocation, so a count above zero here
            // implies an array of that length.
            m->nResCnt = n;
            for (int i = 0; i < n; ++i)
                process_res(
                    &m->resources[i], upnp_xml_nodelist_get_element(list, i), base_url, m->sId);
        }
    }
    upnp_xml_nodelist_destory(list);

    const int c = m->nClassType;
    // Numbers from 100 up are containers, 9 and 10 get an image part, 5, 6 and 8 a video part, 1
    // and 2 an audio part. Any other class, -1 included, keeps its four part pointers null, and
    // code using a part has to test for that.
    if (c >= 100) {
        m->container = static_cast<media_container_storage_folder*>(
            mbmw_calloc(1, sizeof(media_container_storage_folder)));
        if (m->container != nullptr) {
            const char* children = attribute(object, "childCount");
            // A container that does not state its number of children gets -1, which keeps it apart
            // from one that reports 0.
            m->container->nChildCount = children != nullptr ? decimal(children) : -1;
            m->container->nSearchable = boolean(attribute(object, "searchable"));
            m->container->nStorageUsed = decimal(property(object, "upnp:storageUsed"));
        }
    } else if (c == 9 || c == 10) {
        m->image = static_cast<media_item_image_t*>(mbmw_calloc(1, sizeof(media_item_image_t)));
        if (m->image != nullptr)
            read_fields(m->image, object, kImageFields);
    } else if (c == 5 || c == 6 || c == 8) {
        m->video = static_cast<media_item_video_t*>(mbmw_calloc(1, sizeof(media_item_video_t)));
        if (m->video != nullptr)
            read_fields(m->video, object, kVideoFields);
    } else if (c == 1 || c == 2) {
        m->audio = static_cast<media_item_audio_t*>(mbmw_calloc(1, sizeof(media_item_audio_t)));
        if (m->audio != nullptr) {
            read_fields(m->audio, object, kAudioFields);
            m->audio->nOriginalTrackNumber = decimal(property(object, "upnp:originalTrackNumber"));
        }
    }
    // Has to follow the allocation of the parts above, since the art is written into m->audio or
    // m->video.
    process_album_art(m, object);
}

const char* class_name(int value) { return enum2str_get_type(STR2ENUM_CLASS, value); }

// Turns null into an empty string, so ids and URLs that may be absent can be passed straight in.
// The temporary heap text from upnpcp_service_replace_tag is released here.
std::string escaped(const char* text)
{
    char* out = nullptr;
    (void)upnpcp_service_replace_tag(&out, text != nullptr ? text : "");
    std::string result = out != nullptr ? out : "";
    mbmw_free(out);
    return result;
}

// An escaped text longer than `over` bytes keeps at most `keep`, ending on a whole escaped
// character and a whole UTF-8 character, so the document around it stays well-formed.
std::string cut(std::string text, size_t over, size_t keep)
{
    // Two limits, not one: with 256 and 255, a text of 256 bytes is left whole, while one of 257
    // is shortened to 255 or fewer. The code below needs keep to be at least 1 and no larger than
    // over.
    if (text.size() <= over)
        return text;
    size_t n = keep;
    // In escaped text an ampersand can only start an entity. With keep 255 and "&amp;" at bytes
    // 252 to 256, the semicolon at 256 lies beyond the cut, so n drops to 252 and the whole entity
    // goes.
    const size_t amp = text.rfind('&', n - 1);
    if (amp != std::string::npos && text.find(';', amp) >= n)
        n = amp;
    // Steps back over UTF-8 continuation bytes, those of the form 10xxxxxx, until text[lead - 1]
    // is the first byte of the last character before the cut.
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const auto first = static_cast<unsigned char>(text[lead - 1]);
        // The first byte tells how long the character is. With n at 255 and a three-byte character
        // starting at byte 253, 253 + 3 = 256 is past the cut, so n becomes 253. A character that
        // ends exactly at n is kept.
        const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (lead - 1 + length > n)
            n = lead - 1;
    }
    text.resize(n);
    return text;
}

// The pattern may use at most two %s followed by one %d, in that order. Arguments the pattern does
// not use are ignored by snprintf.
std::string format(const char* pattern, const char* a, const char* b = "", int n = 0)
{
    char buffer[4096];
    std::snprintf(buffer, sizeof(buffer), pattern, a, b, n);
    return buffer;
}

// Title, class and creator; false for an unknown class.
bool common_body(const media_metadata_t* m, std::string& out)
{
    if (m->sTitle != nullptr)
        out += "<dc:title>" + cut(escaped(m->sTitle), 256, 255) + "</dc:title>";
    // The title has already been appended when an unknown class is found, so on false the output
    // holds a fragment. The writers pass the failure up, and upnpcp_service_make_metadata then
    // drops the whole body.
    const char* cls = class_name(m->nClassType);
    if (cls == nullptr)
        return false;
    out += std::string("<upnp:class>") + cls + "</upnp:class>";
    if (m->sCreator != nullptr)
        out += "<dc:creator>" + cut(escaped(m->sCreator), 1024, 1023) + "</dc:creator>";
    return true;
}

// The attribute written is limited to 0 or 1; a record holding some other number is written as 0.
int restricted(const media_metadata_t* m)
{
    return (m->nRestricted == 0 || m->nRestricted == 1) ? m->nRestricted : 0;
}

// Takes the first date found in the order image, video, audio. The pointer still belongs to the
// record and must not be freed.
const char* date_of(const media_metadata_t* m)
{
    if (m->image != nullptr && m->image->sDate != nullptr)
        return m->image->sDate;
    if (m->video != nullptr && m->video->sDate != nullptr)
        return m->video->sDate;
    if (m->audio != nullptr && m->audio->sDate != nullptr)
        return m->audio->sDate;
    return nullptr;
}

// Writes just the values that are above zero. This covers both ways of saying unknown, 0 from a
// zeroed record and -1 for the size, so neither reaches the document as a real value.
void optional_attributes(const media_resource_info_t& r, std::string& out)
{
    char buffer[128];
    if (r.lSize > 0) {
        std::snprintf(buffer, sizeof(buffer), " size=\"%lld\"", static_cast<long long>(r.lSize));
        out += buffer;
    }
    if (r.lDuration > 0) {
        char* duration = upnpcp_service_secs_to_duration(r.lDuration);
        // The conversion can return null, and then the attribute is left out. The text is digits
        // and colons, so it needs no escaping.
        if (duration != nullptr)
            out += std::string(" duration=\"") + duration + "\"";
        mbmw_free(duration);
    }
    if (r.nAudioChannels > 0)
        out += " nrAudioChannels=\"" + std::to_string(r.nAudioChannels) + "\"";
    if (r.nBitrate > 0)
        out += " bitrate=\"" + std::to_string(r.nBitrate) + "\"";
    // The width alone decides. A record with width 1920 and height 1080 gives
    // resolution="1920x1080".
    if (r.nResolutionWidth > 0)
        out += " resolution=\"" + std::to_string(r.nResolutionWidth) + "x"
            + std::to_string(r.nResolutionHeight) + "\"";
    if (r.nSampleFrequency > 0)
        out += " sampleFrequency=\"" + std::to_string(r.nSampleFrequency) + "\"";
}

// Needs the container part, so a record with a container class but no such part fails here. The
// child count is written when above zero, which leaves out both -1 for absent and 0.
bool write_container(const media_metadata_t* m, std::string& out)
{
    if (m->container == nullptr)
        return false;
    std::string body;
    out += format("<container id=\"%s\" parentID=\"%s\"", escaped(m->sId).c_str(),
        escaped(m->sParentId).c_str());
    out += " restricted=\"" + std::to_string(restricted(m)) + "\"";
    if (m->container->nChildCount > 0)
        out += " childCount=\"" + std::to_string(m->container->nChildCount) + "\"";
    out += ">";
    if (!common_body(m, out))
        return false;
    out += "</container>";
    return true;
}

// Builds the item for SetAVTransportURI. Both ids must be present, though they may be empty. A
// resource that cannot be described is skipped on its own and does not fail the item.
bool write_playback_item(const media_metadata_t* m, std::string& out)
{
    if (m->sId == nullptr || m->sParentId == nullptr)
        return false;
    out += format(
        "<item id=\"%s\" parentID=\"%s\"", escaped(m->sId).c_str(), escaped(m->sParentId).c_str());
    out += " restricted=\"" + std::to_string(restricted(m)) + "\">";
    if (!common_body(m, out))
        return false;
    const int c = m->nClassType;
    if (m->audio != nullptr && ((c >= 1 && c <= 4) || c == 103)) {
        for (int i = 0; i < m->audio->nAlbumArtUriNum && m->audio->albumArt != nullptr; ++i) {
            const media_albumart_t& art = m->audio->albumArt[i];
            // Art lacking either its profile or its URI is passed over, since the element needs
            // both the attribute and the content.
            if (art.sProfileID == nullptr || art.sAlbumArtUriVal == nullptr)
                continue;
            out += "<upnp:albumArtURI dlna:profileID=\"" + escaped(art.sProfileID) + "\">"
                + escaped(art.sAlbumArtUriVal) + "</upnp:albumArtURI>";
        }
    }
    const char* date = date_of(m);
    if (date != nullptr && (c == 2 || c == 4 || c == 8 || c == 9 || c == 10 || c == 11))
        out += "<dc:date>" + cut(escaped(date), 256, 255) + "</dc:date>";
    for (int i = 0; i < m->nResCnt && m->resources != nullptr; ++i) {
        const media_resource_info_t& r = m->resources[i];
        // A local resource (an id and an extension without URL) is served by the phone's own
        // web server, at the URL the bound maker gives.
        const bool local
            = r.sResourceURL == nullptr && r.sResourceId != nullptr && r.sExtension != nullptr;
        if (r.sResourceURL == nullptr && !local)
            continue;
        std::string info;
        if (r.sProtocolAddInfo != nullptr) {
            info = r.sProtocolAddInfo;
        } else {
            // Builds a protocolInfo from the parts when the record has no ready text. This returns
            // null without a MIME type or with a protocol outside 0 to 3, and the resource is then
            // left out before any of its element has been written.
            char* made = upnpcp_service_make_protocolinfo(r.nProtocol, r.sMimeType, r.sDLNAPn, &r);
            if (made == nullptr)
                continue;
            info = made;
            mbmw_free(made);
        }
        out += "<res protocolInfo=\"";
        out += escaped(info.c_str());
        out += '"';
        optional_attributes(r, out);
        out += '>';
        if (!local) {
            out += escaped(r.sResourceURL);
        } else if (const media_metadata_url_fn maker = g_local_url.load()) {
            char* url = maker(r.sResourceId, r.sExtension);
            // A null from the maker becomes empty content through escaped, so the element stays
            // well-formed.
            out += escaped(url);
            mbmw_free(url);
        }
        out += "</res>";
    }
    out += "</item>";
    return true;
}

// Builds the item for CreateObject. The id is written empty because the media server assigns it,
// so just the parent id is required, and restricted is fixed at 0 whatever the record holds.
bool write_create_item(const media_metadata_t* m, std::string& out)
{
    if (m->sParentId == nullptr)
        return false;
    out += "<item id=\"\" parentID=\"" + escaped(m->sParentId) + "\" restricted=\"0\">";
    if (!common_body(m, out))
        return false;
    const char* date = date_of(m);
    if (date != nullptr && m->nClassType >= 1 && m->nClassType <= 10)
        out += "<dc:date>" + cut(escaped(date), 256, 255) + "</dc:date>";
    // Just the first resource is described, and a MIME type is required for it. The element
    // carries attributes but no URL as content.
    if (m->nResCnt > 0 && m->resources != nullptr && m->resources[0].sMimeType != nullptr) {
        const media_resource_info_t& r = m->resources[0];
        if (r.sProtocolAddInfo != nullptr)
            out += "<res protocolInfo=\"*:*:" + escaped(r.sMimeType) + ":"
                + escaped(r.sProtocolAddInfo) + "\"";
        else if (r.sDLNAPn != nullptr)
            out += "<res protocolInfo=\"*:*:" + escaped(r.sMimeType)
                + ":DLNA.ORG_PN=" + escaped(r.sDLNAPn) + "\"";
        else
            out += "<res protocolInfo=\"*:*:" + escaped(r.sMimeType) + ":*\"";
        optional_attributes(r, out);
        out += "></res>";
    }
    out += "</item>";
    return true;
}

// Indexed by the protocol number, so the order matters and upnpcp_service_make_protocolinfo must
// keep its 0 to 3 range check equal to this array's length.
const char* const kProtocols[] = {"http-get", "rtsp-rtp-udp", "internal", "iec61883"};

} // namespace

// ---- parsing --------------------------------------------------------------------------------

int upnpcp_service_metadata_didl_parse(
    const char* text, const char* base_url, media_metadata_t** out, int* out_count)
{
    // From here on *out is null unless the parse succeeds, but out_count is left untouched on
    // failure, so callers must look at the return value before using the count.
    if (text == nullptr || out == nullptr)
        return -2;
    *out = nullptr;
    IXML_Document* doc = upnp_xml_doc_create(text);
    if (doc == nullptr)
        return -1;
    IXML_NodeList* containers = upnp_xml_doc_get_nodelist(doc, "container");
    IXML_NodeList* items = upnp_xml_doc_get_nodelist(doc, "item");
    const int n_containers = upnp_xml_nodelist_get_number(containers);
    const int n_items = upnp_xml_nodelist_get_number(items);
    const int total = n_containers + n_items;
    int rc = 0;
    // A well-formed document without a single container or item is reported like an unparsable
    // one.
    if (total == 0) {
        rc = -1;
    } else {
        // The zeroed memory is a requirement of process_object and process_res, which leave absent
        // members as they find them.
        auto* array = static_cast<media_metadata_t*>(
            mbmw_calloc(static_cast<size_t>(total), sizeof(media_metadata_t)));
        if (array == nullptr) {
            rc = -3;
        } else {
            for (int i = 0; i < n_containers; ++i)
                process_object(&array[i], upnp_xml_nodelist_get_element(containers, i), base_url);
            // Items go after the containers: with 2 containers and 3 items, the items take indexes
            // 2 to 4 whatever their order in the document.
            for (int i = 0; i < n_items; ++i)
                process_object(
                    &array[n_containers + i], upnp_xml_nodelist_get_element(items, i), base_url);
            *out = array;
            if (out_count != nullptr)
                *out_count = total;
        }
    }
    upnp_xml_nodelist_destory(containers);
    upnp_xml_nodelist_destory(items);
    // The records hold their own copies of the texts, so the document can go now. The element
    // nodes in both lists belong to it, so it is freed last.
    upnp_xml_doc_free(doc);
    return rc;
}

// The count must be the one the parse returned. The texts and parts of each record go first, then
// the array that holds the records, so a record from the middle must not be freed on its own as a
// block.
int upnpcp_service_delete_metadata(media_metadata_t* array, int count)
{
    if (array == nullptr)
        return -2;
    for (int i = 0; i < count; ++i)
        free_media_metadata(&array[i]);
    mbmw_free(array);
    return 0;
}

// reach-kept: a debugging hook: prints a media record
int upnpcp_service_display_metadata(const media_metadata_t*) { return 0; }

// ---- writing --------------------------------------------------------------------------------

// reach-kept: a debugging hook: prints a media record
int upnpcp_service_expect_metadata(const media_metadata_t* m)
{
    // Adds up a size in bytes from fixed allowances plus the measured lengths of escaped art and
    // resource texts. A record of class 100 with neither title nor creator gives 512 + 129 + 512 =
    // 1153.
    if (m == nullptr)
        return 0;
    int size = m->sTitle == nullptr ? 512 : (std::strlen(m->sTitle) < 256 ? 641 : 768);
    size += (m->sCreator == nullptr || std::strlen(m->sCreator) < 1024) ? 129 : 1024;
    if (m->nClassType < 100) {
        if (m->audio != nullptr && m->audio->albumArt != nullptr)
            for (int i = 0; i < m->audio->nAlbumArtUriNum; ++i)
                size += static_cast<int>(escaped(m->audio->albumArt[i].sProfileID).size()
                            + escaped(m->audio->albumArt[i].sAlbumArtUriVal).size())
                    + 80;
        const char* date = date_of(m);
        size += (date == nullptr || std::strlen(date) < 256) ? 129 : 256;
        for (int i = 0; i < m->nResCnt && m->resources != nullptr; ++i) {
            const media_resource_info_t& r = m->resources[i];
            size += 512
                + static_cast<int>(
                    escaped(r.sProtocolAddInfo).size() + escaped(r.sResourceURL).size());
        }
    }
    return size + 512;
}

void media_metadata_bind_local_url(media_metadata_url_fn maker) { g_local_url = maker; }

// Containers are recognised by class and ignore mode. For items, mode 1 selects the CreateObject
// form and any other value the playback form. The result is a heap text that the caller frees with
// mbmw_free.
char* upnpcp_service_make_metadata(const media_metadata_t* m, int mode)
{
    if (m == nullptr)
        return nullptr;
    std::string text = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                       "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
    // The writers fill a separate string, so a failure halfway leaves no fragment in the result.
    // The caller then gets a DIDL-Lite element with nothing in it, not null.
    std::string body;
    bool ok;
    if (m->nClassType >= 100)
        ok = write_container(m, body);
    else if (mode == 1)
        ok = write_create_item(m, body);
    else
        ok = write_playback_item(m, body);
    if (ok)
        text += body;
    text += "</DIDL-Lite>";
    return MBM_strdup(text.c_str());
}

// Escapes the five characters XML reserves, so the result fits both attribute values and element
// content. It returns the escaped length, so success is zero or more: "a&b" gives "a&amp;b" and 7.
// The caller owns *out.
int upnpcp_service_replace_tag(char** out, const char* text)
{
    if (out == nullptr || text == nullptr)
        return -2;
    std::string result;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '"':
            result += "&quot;";
            break;
        case '&':
            result += "&amp;";
            break;
        case '\'':
            result += "&apos;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        default:
            result += *p;
            break;
        }
    }
    *out = MBM_strdup(result.c_str());
    if (*out == nullptr)
        return -3;
    return static_cast<int>(result.size());
}

// ---- protocolInfo ---------------------------------------------------------------------------

int upnpcp_service_protocolinfo_parser(media_protocolinfo_t* out, const char* text)
{
    // Whatever *out held is overwritten without being freed, so it must not own texts on entry.
    // After success the caller owns the two new ones.
    if (out == nullptr || text == nullptr)
        return -2;
    *out = media_protocolinfo_t{-1, nullptr, nullptr};
    std::string fields[4];
    int n = 0;
    for (const char* p = text; n < 4; ++p) {
        // Just the first three colons separate fields; later ones stay in the fourth, whose
        // features text may contain colons itself. The terminator closes the last field, so n ends
        // as the number of fields seen.
        if (*p == ':' && n < 3) {
            ++n;
        } else if (*p == '\0') {
            ++n;
            break;
        } else {
            fields[n] += *p;
        }
    }
    // An empty first field leaves the protocol at -1. The protocol is set before the field count
    // is checked, so a short text can still yield one.
    if (!fields[0].empty())
        out->nProtocol = str2enum_get_type(STR2ENUM_PROTOCOL, fields[0].c_str());
    if (n < 4)
        return 0; // fewer than four fields: no MIME type, no profile
    out->sMimeType = MBM_strdup(fields[2].c_str());
    // For "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01" the profile starts 12 characters
    // after the match, the length of "DLNA.ORG_PN=", and ends at the semicolon, giving "MP3". A
    // comma is tried as the end when no semicolon follows.
    const size_t pn = fields[3].find("DLNA.ORG_PN=");
    if (pn != std::string::npos) {
        std::string profile = fields[3].substr(pn + 12);
        size_t end = profile.find(';');
        if (end == std::string::npos)
            end = profile.find(',');
        if (end != std::string::npos)
            profile.resize(end);
        if (!profile.empty())
            out->sDLNAPn = MBM_strdup(profile.c_str());
    }
    return 0;
}

media_protocolinfo_t* upnpcp_service_protocolinfo_parse_all(const char* text, int* count)
{
    if (text == nullptr || count == nullptr)
        return nullptr;
    // One entry more than there are commas, so the loop below can run by count. An empty text
    // therefore gives one entry with protocol -1, and a trailing comma adds such an entry at the
    // end.
    int n = 1;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p == ',')
            ++n;
    auto* array = static_cast<media_protocolinfo_t*>(
        mbmw_calloc(static_cast<size_t>(n), sizeof(media_protocolinfo_t)));
    if (array == nullptr)
        return nullptr;
    const char* start = text;
    for (int i = 0; i < n; ++i) {
        const char* end = std::strchr(start, ',');
        const std::string piece = end != nullptr ? std::string(start, end) : std::string(start);
        (void)upnpcp_service_protocolinfo_parser(&array[i], piece.c_str());
        // After the last piece, start rests on the terminator and not beyond it.
        start = end != nullptr ? end + 1 : start + piece.size();
    }
    *count = n;
    return array;
}

int upnpcp_service_protocolinfo_clone(
    media_protocolinfo_t* destination, const media_protocolinfo_t* source)
{
    if (destination == nullptr || source == nullptr)
        return -2;
    destination->nProtocol = source->nProtocol;
    destination->sMimeType = dup(source->sMimeType);
    destination->sDLNAPn = dup(source->sDLNAPn);
    if ((source->sMimeType != nullptr && destination->sMimeType == nullptr)
        || (source->sDLNAPn != nullptr && destination->sDLNAPn == nullptr)) {
        // The copy is all or nothing: if one text fails, the other is released, and the
        // destination is left with null texts that need no further freeing.
        upnpcp_service_protocolinfo_free(destination);
        return -1;
    }
    return 0;
}

int upnpcp_service_protocolinfo_clone_all(
    media_protocolinfo_t** destination, const media_protocolinfo_t* source, int count)
{
    if (destination == nullptr || source == nullptr || count <= 0)
        return -2;
    auto* array = static_cast<media_protocolinfo_t*>(
        mbmw_calloc(static_cast<size_t>(count), sizeof(media_protocolinfo_t)));
    if (array == nullptr)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (upnpcp_service_protocolinfo_clone(&array[i], &source[i]) != 0) {
            // Frees the first i entries and the array. Entry i itself was already emptied by the
            // failed clone.
            upnpcp_service_protocolinfo_free_all(array, i);
            return -1;
        }
    }
    *destination = array;
    return 0;
}

// Releases the texts but not the struct, which may be an array element or a local variable.
// upnpcp_service_protocolinfo_free_all also releases the array.
int upnpcp_service_protocolinfo_free(media_protocolinfo_t* info)
{
    if (info == nullptr)
        return -2;
    mbmw_free(info->sMimeType);
    mbmw_free(info->sDLNAPn);
    info->sMimeType = info->sDLNAPn = nullptr;
    return 0;
}

int upnpcp_service_protocolinfo_free_all(media_protocolinfo_t* array, int count)
{
    if (array == nullptr)
        return -2;
    for (int i = 0; i < count; ++i)
        upnpcp_service_protocolinfo_free(&array[i]);
    mbmw_free(array);
    return 0;
}

int upnpcp_service_dlna_features(char* buffer, int size, const char* profile, const char* mime_type)
{
    // Just the first five letters count, in either case, so "Video/mp4" is treated as streamed.
    // Images, other types and a null MIME type get the interactive flags.
    const bool media = mime_type != nullptr
        && (strncasecmp(mime_type, "video", 5) == 0 || strncasecmp(mime_type, "audio", 5) == 0);
    return upnpcp_service_dlna_features_for(buffer, size, profile, media);
}

int upnpcp_service_dlna_features_for(char* buffer, int size, const char* profile, bool streaming)
{
    if (buffer == nullptr || size <= 0)
        return -2;
    // The flags are printed as 8 hex digits followed by 24 zeros, 32 digits in all. Streaming
    // without a profile gives "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01100000" and then the
    // zeros.
    const unsigned flags = streaming ? 0x01100000u : 0x00900000u;
    if (profile != nullptr && *profile != '\0')
        std::snprintf(buffer, static_cast<size_t>(size),
            "DLNA.ORG_PN=%s;DLNA.ORG_OP=%.2d;DLNA.ORG_CI=%d;DLNA.ORG_FLAGS=%.8x%.24x", profile, 1,
            0, flags, 0);
    else
        std::snprintf(buffer, static_cast<size_t>(size),
            "DLNA.ORG_OP=%.2d;DLNA.ORG_CI=%d;DLNA.ORG_FLAGS=%.8x%.24x", 1, 0, flags, 0);
    return 0;
}

char* upnpcp_service_make_protocolinfo(
    int protocol, const char* mime_type, const char* profile, const media_resource_info_t* resource)
{
    // The range check guards the index into kProtocols, since a parsed record can carry protocol
    // -1.
    if (mime_type == nullptr || protocol < 0 || protocol > 3)
        return nullptr;
    char features[256] = {};
    // Without a resource the fourth field is "*". With one, the flags are chosen by the resource's
    // own MIME type, while the third field uses the mime_type argument.
    const bool have_features = resource != nullptr;
    if (have_features)
        (void)upnpcp_service_dlna_features(
            features, sizeof(features), profile, resource->sMimeType);
    char buffer[512];
    if (have_features)
        std::snprintf(
            buffer, sizeof(buffer), "%s:*:%s:%s", kProtocols[protocol], mime_type, features);
    else
        std::snprintf(buffer, sizeof(buffer), "%s:*:%s:*", kProtocols[protocol], mime_type);
    return MBM_strdup(buffer);
}

// ---- conversions ----------------------------------------------------------------------------

int upnpcp_service_duration_to_secs(const char* text)
{
    if (text == nullptr)
        return 0;
    // Reads up to three numbers separated by colons. "1:02:03.500" gives 1, 2 and 3, stops at the
    // point, and yields 3600 + 120 + 3 = 3723; the fraction is dropped.
    long parts[3] = {0, 0, 0};
    int n = 0;
    const char* p = text;
    while (n < 3 && *p != '\0') {
        char* end = nullptr;
        parts[n++] = std::strtol(p, &end, 10);
        // strtol did not move, so there is no number here. The part has been counted already and
        // holds 0.
        if (end == p)
            break;
        p = end;
        if (*p == ':') {
            ++p;
        } else {
            break; // a fraction or the end
        }
    }
    long hours = 0, minutes = 0, seconds = 0;
    if (n == 3) {
        hours = parts[0];
        minutes = parts[1];
        seconds = parts[2];
    } else if (n == 2) {
        hours = parts[0];
        minutes = parts[1];
    } else {
        hours = parts[0];
    }
    // The phone's long is 32 bits: strtol saturates there and the sum wraps in 32 bits.
    auto phoneLong = [](long v) {
        v = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v);
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    };
    // The arithmetic is unsigned because overflow there wraps by definition, while signed overflow
    // would be undefined.
    const uint32_t total = phoneLong(hours) * 3600u + phoneLong(minutes) * 60u + phoneLong(seconds);
    return static_cast<int>(total);
}

// Zero means unknown and gives null, so callers must test the result. Hours are not padded and may
// grow beyond two digits: 3725 gives "1:02:05". The caller frees the text.
char* upnpcp_service_secs_to_duration(int seconds)
{
    if (seconds == 0)
        return nullptr;
    char buffer[32];
    std::snprintf(
        buffer, sizeof(buffer), "%d:%02d:%02d", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return MBM_strdup(buffer);
}

int upnpcp_service_resolution_to_int(const char* text, int* width, int* height)
{
    if (text == nullptr || width == nullptr || height == nullptr)
        return -1;
    // Works on a copy because the separator is overwritten with a terminator. At most 32
    // characters of the text are looked at.
    char copy[33];
    std::snprintf(copy, sizeof(copy), "%s", text);
    char* separator = std::strchr(copy, 'x');
    if (separator == nullptr)
        separator = std::strchr(copy, 'X');
    // Returns before either output is written, so process_res keeps its zeros for a malformed
    // resolution. "1920x1080" is split into "1920" and "1080".
    if (separator == nullptr)
        return -1;
    *separator = '\0';
    *width = static_cast<int>(std::strtol(copy, nullptr, 10));
    *height = static_cast<int>(std::strtol(separator + 1, nullptr, 10));
    return 0;
}

// ---- copy and free --------------------------------------------------------------------------

int copy_media_resource_info(media_resource_info_t* d, const media_resource_info_t* s)
{
    if (d == nullptr || s == nullptr)
        return -2;
    *d = *s;
    // The struct assignment above also copied the source's pointers. Each text member must be
    // listed here to be replaced by its own copy; one left out would be shared and later freed by
    // both records.
    char* media_resource_info_t::*texts[]
        = {&media_resource_info_t::sResourceId, &media_resource_info_t::sResourceURL,
            &media_resource_info_t::sExtension, &media_resource_info_t::sMimeType,
            &media_resource_info_t::sDLNAPn, &media_resource_info_t::sProtocolAddInfo};
    int rc = 0;
    for (auto field : texts) {
        d->*field = dup(s->*field);
        if (s->*field != nullptr && d->*field == nullptr)
            rc = -3;
    }
    return rc;
}

int free_media_resource_info(media_resource_info_t* r)
{
    if (r == nullptr)
        return -2;
    // Frees the texts but not the struct itself, since resources live inside an array owned by the
    // media record. The reset that follows also puts the numbers back to zero.
    for (char* p : {r->sResourceId, r->sResourceURL, r->sExtension, r->sMimeType, r->sDLNAPn,
             r->sProtocolAddInfo})
        mbmw_free(p);
    *r = media_resource_info_t{};
    return 0;
}

int copy_media_item_image(media_item_image_t* d, const media_item_image_t* s)
{
    if (d == nullptr || s == nullptr)
        return -2;
    *d = media_item_image_t{};
    // The destination was zeroed without freeing, so it must not own texts on entry. sAlbum is
    // copied separately because kImageFields has no row for it.
    const int rc = copy_fields(d, s, kImageFields);
    d->sAlbum = dup(s->sAlbum);
    return rc;
}

int free_media_item_image(media_item_image_t* image)
{
    if (image == nullptr)
        return -2;
    free_fields(image, kImageFields);
    mbmw_free(image->sAlbum);
    image->sAlbum = nullptr;
    return 0;
}

// Takes the pointer and the count by reference so that both are reset in the owning audio or video
// part together, and no count outlives its array.
static void free_album_art(media_albumart_t*& art, int& count)
{
    for (int i = 0; i < count && art != nullptr; ++i) {
        mbmw_free(art[i].sProfileID);
        mbmw_free(art[i].sAlbumArtUriVal);
    }
    mbmw_free(art);
    art = nullptr;
    count = 0;
}

int copy_media_item_audio(media_item_audio_t* d, const media_item_audio_t* s)
{
    if (d == nullptr || s == nullptr)
        return -2;
    *d = media_item_audio_t{};
    int rc = copy_fields(d, s, kAudioFields);
    d->nOriginalTrackNumber = s->nOriginalTrackNumber;
    if (s->nAlbumArtUriNum > 0 && s->albumArt != nullptr) {
        d->albumArt = static_cast<media_albumart_t*>(
            mbmw_calloc(static_cast<size_t>(s->nAlbumArtUriNum), sizeof(media_albumart_t)));
        // The texts copied so far stay in the destination, which the caller still has to free. The
        // count is set below, after this test, so it never describes a missing array.
        if (d->albumArt == nullptr)
            return -3;
        d->nAlbumArtUriNum = s->nAlbumArtUriNum;
        for (int i = 0; i < s->nAlbumArtUriNum; ++i) {
            d->albumArt[i].sProfileID = dup(s->albumArt[i].sProfileID);
            d->albumArt[i].sAlbumArtUriVal = dup(s->albumArt[i].sAlbumArtUriVal);
        }
    }
    return rc;
}

int free_media_item_audio(media_item_audio_t* audio)
{
    if (audio == nullptr)
        return -2;
    free_fields(audio, kAudioFields);
    free_album_art(audio->albumArt, audio->nAlbumArtUriNum);
    return 0;
}

int copy_media_item_video(media_item_video_t* d, const media_item_video_t* s)
{
    if (d == nullptr || s == nullptr)
        return -2;
    *d = media_item_video_t{}; // the copy has no album art
    // Since the art is not copied, its count and pointer stay zero and null, and
    // free_media_item_video works on the copy as on a parsed part.
    return copy_fields(d, s, kVideoFields);
}

int free_media_item_video(media_item_video_t* video)
{
    if (video == nullptr)
        return -2;
    free_fields(video, kVideoFields);
    free_album_art(video->albumArt, video->nAlbumArtUriNum);
    return 0;
}

namespace {

// A copy's result: its first failure, if any.
void keep_first_failure(int& rc, int step)
{
    if (rc == 0)
        rc = step;
}

} // namespace

// Makes a deep copy that shares nothing with the source. The destination is overwritten without
// being freed, so it must be empty on entry. After -3 it may hold a partial copy, which the caller
// releases with free_media_metadata.
int copy_media_metadata(media_metadata_t* d, const media_metadata_t* s)
{
    if (d == nullptr || s == nullptr)
        return -2;
    *d = media_metadata_t{};
    d->sId = dup(s->sId);
    d->sParentId = dup(s->sParentId);
    d->nRestricted = s->nRestricted;
    d->sTitle = dup(s->sTitle);
    d->sCreator = dup(s->sCreator);
    d->nWriteStatus = s->nWriteStatus;
    d->nClassType = s->nClassType;
    int rc = 0;
    if (s->nResCnt > 0 && s->resources != nullptr) {
        d->resources = static_cast<media_resource_info_t*>(
            mbmw_calloc(static_cast<size_t>(s->nResCnt), sizeof(media_resource_info_t)));
        // Returns at once, so the item parts below are not attempted and their pointers stay null
        // from the reset above.
        if (d->resources == nullptr)
            return -3;
        d->nResCnt = s->nResCnt;
        // A failed resource does not stop the loop. The remaining ones are still copied, and the
        // first error is what gets returned.
        for (int i = 0; i < s->nResCnt; ++i)
            keep_first_failure(rc, copy_media_resource_info(&d->resources[i], &s->resources[i]));
    }
    // An item part that cannot be copied (or allocated) makes the copy incomplete: -3.
    if (s->image != nullptr) {
        d->image = static_cast<media_item_image_t*>(mbmw_calloc(1, sizeof(media_item_image_t)));
        // The part is attached to the record before its contents are copied, so a copy that fails
        // midway is still reached by free_media_metadata.
        keep_first_failure(rc, d->image ? copy_media_item_image(d->image, s->image) : -3);
    }
    if (s->audio != nullptr) {
        d->audio = static_cast<media_item_audio_t*>(mbmw_calloc(1, sizeof(media_item_audio_t)));
        keep_first_failure(rc, d->audio ? copy_media_item_audio(d->audio, s->audio) : -3);
    }
    if (s->video != nullptr) {
        d->video = static_cast<media_item_video_t*>(mbmw_calloc(1, sizeof(media_item_video_t)));
        keep_first_failure(rc, d->video ? copy_media_item_video(d->video, s->video) : -3);
    }
    if (s->container != nullptr
        && (d->container = static_cast<media_container_storage_folder*>(
                mbmw_calloc(1, sizeof(media_container_storage_folder)))))
        *d->container = *s->container;
    return rc;
}

// Releases what the record owns and then zeroes it, but not the record's own memory, which may sit
// in an array. upnpcp_service_delete_metadata frees the array afterwards.
int free_media_metadata(media_metadata_t* m)
{
    if (m == nullptr)
        return -2;
    for (char* p : {m->sId, m->sParentId, m->sTitle, m->sCreator})
        mbmw_free(p);
    // The contents of each resource go before the array that holds them. The same order applies to
    // the parts below: their free functions release the contents, and the structs follow.
    for (int i = 0; i < m->nResCnt && m->resources != nullptr; ++i)
        free_media_resource_info(&m->resources[i]);
    mbmw_free(m->resources);
    if (m->image != nullptr)
        free_media_item_image(m->image);
    if (m->audio != nullptr)
        free_media_item_audio(m->audio);
    if (m->video != nullptr)
        free_media_item_video(m->video);
    mbmw_free(m->image);
    mbmw_free(m->audio);
    mbmw_free(m->video);
    mbmw_free(m->container);
    *m = media_metadata_t{};
    return 0;
}
