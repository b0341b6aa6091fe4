// Content-directory objects as media records: the DIDL-Lite parser (Browse and Search results,
// AVTransport metadata), the writer for SetAVTransportURI and CreateObject, XML escaping,
// protocolInfo parsing and making, duration and resolution conversions, copy and free.
#ifndef ZJX_DLNA_MEDIA_METADATA_H
#define ZJX_DLNA_MEDIA_METADATA_H

#include <cstdint>

struct media_resource_info_t {
    char* sResourceId;
    char* sResourceURL;
    char* sExtension;
    int nProtocol;
    char* sMimeType;
    char* sDLNAPn;
    char* sProtocolAddInfo;
    int64_t lSize; // -1 unknown
    int lDuration;
    int nBitrate;
    int nSampleFrequency;
    int nAudioChannels;
    int nResolutionHeight;
    int nResolutionWidth;
};

struct media_albumart_t {
    char* sProfileID;
    char* sAlbumArtUriVal;
};

struct media_item_image_t {
    char* sLongDescription;
    char* sStorageMedium;
    char* sRating;
    char* sDescription;
    char* sPublisher;
    char* sDate;
    char* sRights;
    char* sAlbum;
};

struct media_item_audio_t {
    char* sGenre;
    char* sDescription;
    char* sLongDescription;
    char* sPublisher;
    char* sLanguage;
    char* sRelation;
    char* sRights;
    char* sArtist;
    char* sAlbum;
    int nOriginalTrackNumber;
    char* sPlaylist;
    char* sStorageMedium;
    char* sContributor;
    char* sDate;
    char* sProducer;
    int nAlbumArtUriNum;
    media_albumart_t* albumArt;
};

struct media_item_video_t {
    char* sGenre;
    char* sLongDescription;
    char* sProducer;
    char* sRating;
    char* sActor;
    char* sDirector;
    char* sDescription;
    char* sPublisher;
    char* sLanguage;
    char* sRelation;
    char* sArtist;
    char* sStorageMedium;
    char* sAlbum;
    char* sScheduledStartTime;
    char* sScheduledStopTime;
    char* sContributor;
    char* sDate;
    int nAlbumArtUriNum;
    media_albumart_t* albumArt;
};

struct media_container_storage_folder {
    int nChildCount; // -1 when absent
    int nSearchable;
    int nStorageUsed;
    int reserved;
};

struct media_metadata_t {
    char* sId;
    char* sParentId;
    int nRestricted;
    char* sTitle;
    char* sCreator;
    int nWriteStatus;
    int nResCnt;
    media_resource_info_t* resources;
    int nClassType;
    media_item_image_t* image;
    media_item_audio_t* audio;
    media_item_video_t* video;
    media_container_storage_folder* container;
};

struct media_protocolinfo_t {
    int nProtocol;
    char* sMimeType;
    char* sDLNAPn;
};

// ---- parsing --------------------------------------------------------------------------------
// 0 with a new array (containers first, then items), -1 unparsable or empty, -2 missing
// argument, -3 no memory. The count of objects is out_count when given.
[[nodiscard]] int upnpcp_service_metadata_didl_parse(
    const char* text, const char* base_url, media_metadata_t** out, int* out_count = nullptr);
int upnpcp_service_delete_metadata(media_metadata_t* array, int count);
int upnpcp_service_display_metadata(const media_metadata_t* metadata);

// ---- writing --------------------------------------------------------------------------------
char* upnpcp_service_make_metadata(const media_metadata_t* metadata, int mode);
// The playback form writes a resource the phone serves itself (a local id and an extension, no
// URL) with the URL the media server gives it; the serving layer, above this one, binds that
// maker at start-up (none: the element is written without a URL). The text is the caller's,
// freed with mbmw_free.
using media_metadata_url_fn = char* (*)(const char* resource_id, const char* extension);
void media_metadata_bind_local_url(media_metadata_url_fn maker);
[[nodiscard]] int upnpcp_service_expect_metadata(const media_metadata_t* metadata);
[[nodiscard]] int upnpcp_service_replace_tag(char** out, const char* text);

// ---- protocolInfo ---------------------------------------------------------------------------
[[nodiscard]] int upnpcp_service_protocolinfo_parser(media_protocolinfo_t* out, const char* text);
media_protocolinfo_t* upnpcp_service_protocolinfo_parse_all(const char* text, int* count);
[[nodiscard]] int upnpcp_service_protocolinfo_clone(
    media_protocolinfo_t* destination, const media_protocolinfo_t* source);
[[nodiscard]] int upnpcp_service_protocolinfo_clone_all(
    media_protocolinfo_t** destination, const media_protocolinfo_t* source, int count);
int upnpcp_service_protocolinfo_free(media_protocolinfo_t* info);
int upnpcp_service_protocolinfo_free_all(media_protocolinfo_t* array, int count);
// The DLNA features text of a resource: profile (when known), operation, conversion, flags.
[[nodiscard]] int upnpcp_service_dlna_features(
    char* buffer, int size, const char* profile, const char* mime_type);
// The same with the flags of streamed (true) or interactive (false) transfer.
[[nodiscard]] int upnpcp_service_dlna_features_for(
    char* buffer, int size, const char* profile, bool streaming);
char* upnpcp_service_make_protocolinfo(int protocol, const char* mime_type, const char* profile,
    const media_resource_info_t* resource);

// ---- conversions ----------------------------------------------------------------------------
[[nodiscard]] int upnpcp_service_duration_to_secs(const char* text);
char* upnpcp_service_secs_to_duration(int seconds);
[[nodiscard]] int upnpcp_service_resolution_to_int(const char* text, int* width, int* height);

// ---- copy and free --------------------------------------------------------------------------
[[nodiscard]] int copy_media_metadata(
    media_metadata_t* destination, const media_metadata_t* source);
[[nodiscard]] int copy_media_resource_info(
    media_resource_info_t* destination, const media_resource_info_t* source);
[[nodiscard]] int copy_media_item_image(
    media_item_image_t* destination, const media_item_image_t* source);
[[nodiscard]] int copy_media_item_audio(
    media_item_audio_t* destination, const media_item_audio_t* source);
[[nodiscard]] int copy_media_item_video(
    media_item_video_t* destination, const media_item_video_t* source);
int free_media_metadata(media_metadata_t* metadata);
int free_media_resource_info(media_resource_info_t* resource);
int free_media_item_image(media_item_image_t* image);
int free_media_item_audio(media_item_audio_t* audio);
int free_media_item_video(media_item_video_t* video);

#endif
