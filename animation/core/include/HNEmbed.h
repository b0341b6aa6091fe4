// The embedding interface's configuration and content queries, root variables, host messages
// and the short forms of the lifecycle calls (the vzCore_ family over the hn_player_ one).
#pragma once

#include <cstdint>
#include "vzExport.h"

struct HNPlayer;
struct _vzString;

VZ_STATUS_API int32_t hn_player_set_config(HNPlayer* player, uint32_t word);
VZ_STATUS_API int32_t vzCore_setConfig(HNPlayer* player, uint32_t word);
VZ_API uint32_t vzCore_getConfig(const HNPlayer* player);
VZ_STATUS_API int32_t hn_player_set_loop(HNPlayer* player, int32_t flag);
VZ_STATUS_API int32_t hn_player_set_quality(HNPlayer* player, int32_t quality);
VZ_STATUS_API int32_t vzCore_setQuality(HNPlayer* player, int32_t quality);
VZ_API int32_t hn_player_get_quality(const HNPlayer* player);
VZ_API int32_t vzCore_getQuality(const HNPlayer* player);
VZ_API int32_t hn_player_get_movie_version(const HNPlayer* player);
VZ_API int32_t vzCore_getContentVersion(const HNPlayer* player);
VZ_API int32_t vzCore_getContentScriptLanguage(const HNPlayer* player);
VZ_API int32_t hn_player_get_movie_size(int32_t* width, int32_t* height, const HNPlayer* player);
VZ_API int32_t vzCore_getContentFrameSize(int32_t* width, int32_t* height, const HNPlayer* player);
VZ_API int32_t hn_player_get_movie_rate(const HNPlayer* player);
VZ_API int32_t vzCore_getContentFrameRate(const HNPlayer* player);
VZ_API int32_t hn_player_get_main_frame_count(const HNPlayer* player);
VZ_API int32_t hn_player_get_main_current_frame(const HNPlayer* player);
VZ_STATUS_API int32_t hn_player_get_background_color(
    const HNPlayer* player, int32_t* red, int32_t* green, int32_t* blue);
VZ_STATUS_API int32_t vzCore_getContentBackgroundColor(
    const HNPlayer* player, int32_t* red, int32_t* green, int32_t* blue);
VZ_STATUS_API int32_t hn_player_set_background_color(
    HNPlayer* player, int32_t red, int32_t green, int32_t blue);
VZ_STATUS_API int32_t vzCore_setContentBackgroundColor(
    HNPlayer* player, int32_t red, int32_t green, int32_t blue);
VZ_API int32_t hn_player_get_background_alpha(const HNPlayer* player);
VZ_API int32_t vzCore_getContentBackgroundAlpha(const HNPlayer* player);
VZ_STATUS_API int32_t hn_player_set_background_alpha(HNPlayer* player, int32_t alpha);
VZ_STATUS_API int32_t vzCore_setContentBackgroundAlpha(HNPlayer* player, int32_t alpha);
VZ_API const char* hn_player_get_engine_version();
VZ_API int32_t hn_player_get_available_memory();
VZ_STATUS_API int32_t hn_player_get_memory_usage(
    const HNPlayer* player, uint32_t* used, uint32_t* total);
VZ_STATUS_API int32_t vzCore_getMemoryUsage(
    const HNPlayer* player, uint32_t* used, uint32_t* total);
VZ_STATUS_API int32_t hn_player_set_timezone_offset(HNPlayer* player, int32_t minutes);
VZ_STATUS_API int32_t vzCore_setLanguage(HNPlayer* player, const char* code);
// The host folder inside which scripts name files (FileReference); null or "" allows none.
[[nodiscard]] int32_t hn_player_set_file_storage(HNPlayer* player, const char* folder);
// The host path of a script's file name inside that folder (heap text for the caller to free),
// or null: a name relative to the folder or an absolute one under it, in "/"-separated parts
// none of which is empty, "." or "..", without backslashes or control characters.
char* hn_player_storage_path(HNPlayer* player, const char* name);
VZ_STATUS_API int32_t hn_player_set_language(HNPlayer* player, int32_t number);
VZ_API int32_t hn_player_is_paused(const HNPlayer* player);
VZ_API int32_t vzCore_isPaused(const HNPlayer* player);
// 1 when playing and at least one clip runs its timeline.
VZ_API int32_t hn_player_is_playing(const HNPlayer* player);
VZ_STATUS_API int32_t vzCore_resume(HNPlayer* player);
VZ_STATUS_API int32_t vzCore_pause(HNPlayer* player);
VZ_STATUS_API int32_t vzCore_process(HNPlayer* player);
VZ_STATUS_API int32_t vzCore_close(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_process_and_redraw_all(HNPlayer* player);
// Host messages: 0 when the content took the message, 3 when not.
VZ_STATUS_API int32_t hn_player_send_event(
    HNPlayer* player, int32_t count, const char* const* arguments);
VZ_STATUS_API int32_t vzCore_sendEvent(
    HNPlayer* player, int32_t count, const char* const* arguments);
// A root variable as text in a host block (the host frees it), or null.
VZ_API char* hn_player_get_variable(HNPlayer* player, const char* name);
VZ_STATUS_API int32_t hn_player_set_variable(HNPlayer* player, const char* name, const char* value);
VZ_API void hn_player_set_sleep_time(HNPlayer* player, int32_t milliseconds);
VZ_API void hn_player_set_external_bg_image(HNPlayer* player, const void* image);
VZ_STATUS_API int32_t hn_player_flv_thread_start(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_flv_thread_end(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_flv_thread_call_process(HNPlayer* player);
// Polls the mixer; 1 while the audio device is open.
VZ_STATUS_API int32_t hn_player_poll_sound(HNPlayer* player);
// The host finished playing one device buffer.
VZ_STATUS_API int32_t hn_player_sound_play_buffer_finish(HNPlayer* player);
VZ_API int32_t hn_player_get_selectable_ui(const HNPlayer* player);
// Name=value pairs joined by '&' (URL-encoded) into the root clip's variables; -1 without an
// SWF main content with a root clip.
VZ_STATUS_API int32_t hn_player_set_flashvars(HNPlayer* player, const char* text);
VZ_STATUS_API int32_t vzCore_setFlashVars(HNPlayer* player, const _vzString* text);
// A path's member as text: the member follows the last '.' or ':', the part before names
// clips from the root clip ('/' and ':' as '.'); the root clip's own member when it names
// none. The value lands in the descriptor as an owned copy (host code page below version 6,
// else UTF-8; vzCore_freeString gives it back); the descriptor is left as it was when nothing
// is found.
VZ_STATUS_API int32_t vzCore_getVariable(HNPlayer* player, const _vzString* path, _vzString* value);
VZ_STATUS_API int32_t vzCore_setVariable(
    HNPlayer* player, const _vzString* path, const _vzString* value);
// Opens the main content again over its own bytes; 0 or the open's error.
VZ_STATUS_API int32_t hn_player_rewind(HNPlayer* player);
VZ_STATUS_API int32_t hn_player_set_fl_callbacks(HNPlayer* player, const void* table);
VZ_STATUS_API int32_t hn_player_set_egl_callbacks(HNPlayer* player, const void* table);
VZ_STATUS_API int32_t hn_player_set_onvg_callbacks(HNPlayer* player, const void* table);
VZ_STATUS_API int32_t hn_player_set_shader_callbacks(HNPlayer* player, const void* table);
// The UTF-16 forms: the value in a host block (the host frees it), or null.
VZ_API char16_t* hn_player_get_variable_w(HNPlayer* player, const char* name);
VZ_STATUS_API int32_t hn_player_set_variable_w(
    HNPlayer* player, const char* name, const char16_t* value);
VZ_STATUS_API int32_t hn_player_send_event_w(
    HNPlayer* player, int32_t count, const char16_t* const* arguments);
// The audio device's format and buffer geometry (an 8-byte device info record: rate, bytes
// per sample, stereo flag, buffer count, buffer bytes) for the mixer.
VZ_STATUS_API int32_t hn_player_sound_set_device_info(HNPlayer* player, const void* info);
// The same from its parts: the device's wave format (4 bytes: rate, bytes per sample, stereo
// flag; null for the default device), its buffer count and its buffer bytes. -2 without a
// player, -3 without a core, -4 once aborted, else 0.
VZ_STATUS_API int32_t vzCore_setSoundDeviceInfo(
    HNPlayer* player, const void* wave, int32_t bufferCount, int32_t bufferBytes);
// hn_player_poll_sound: polls, lets the mixer close the device on silence, 1 while it is open.
VZ_STATUS_API int32_t vzCore_pollSound(HNPlayer* player);
// hn_player_sound_play_buffer_finish; the second argument is not used.
VZ_STATUS_API int32_t vzCore_notifyFinishOfPlayingSoundBuffer(HNPlayer* player, void* unused);
