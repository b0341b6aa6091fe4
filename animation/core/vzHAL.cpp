// Engine callbacks over the two host tables: each service calls the host abstraction entry
// when present, else the older table's entry with its own argument convention, else answers
// its absent-result. The text conversions allocate on the player's heap when asked.
#include "vzHAL.h"

#include <zlib.h>

#include <cstring>
#include <utility>

#include "HNPlayer.h"

namespace {

template <typename Fn>
Fn older(const HNPlayer* player, int entry) {
  return reinterpret_cast<Fn>(player->oldTable.entries[entry]);
}

template <typename T>
void copySubTable(T* destination, const T* source) {
  if (source != nullptr) std::memcpy(static_cast<void*>(destination), source, sizeof(T));
}

// A UTF-8 descriptor over a C text.
_vzString utf8Descriptor(const char* text) {
  _vzString s{};
  s.kind = kVZStringUTF8;
  s.data = text == nullptr ? "" : text;
  s.length = static_cast<uint16_t>(std::strlen(static_cast<const char*>(s.data)));
  return s;
}

}  // namespace

int32_t vzCore_getHALVersion() { return 1; }

void vzCore_setHAL(HNPlayer* player, const _vzHAL* table) {
  if (player == nullptr || table == nullptr) return;
  player->halVersion = table->version;
  player->halSize = table->size;
  HNHostEntries& h = player->host;
  copySubTable(&h.time, table->time);
  copySubTable(&h.memory, table->memory);
  copySubTable(&h.file, table->file);
  copySubTable(&h.canvas, table->canvas);
  copySubTable(&h.egl, table->egl);
  copySubTable(&h.text, table->text);
  copySubTable(&h.inputText, table->inputText);
  copySubTable(&h.unicode, table->unicode);
  copySubTable(&h.compression, table->compression);
  copySubTable(&h.sound, table->sound);
  copySubTable(&h.socket, table->socket);
  copySubTable(&h.command, table->command);
  copySubTable(&h.fsCommand2, table->fsCommand2);
  copySubTable(&h.misc, table->misc);
  copySubTable(&h.shader, table->shader);
  copySubTable(&h.browser, table->browser);
  copySubTable(&h.external, table->external);
  copySubTable(&h.spare, table->spare);
}

void* hncb_MemAlloc(void* context, uint32_t size) {
  auto* player = static_cast<HNPlayer*>(context);
  if (player->host.memory.allocate != nullptr) return player->host.memory.allocate(player->userData, size);
  if (auto fn = older<HNCBAllocFn>(player, kHNCBAlloc)) return fn(player->userData, size);
  return nullptr;
}

void hncb_MemFree(void* context, void* block) {
  auto* player = static_cast<HNPlayer*>(context);
  if (player->host.memory.free != nullptr) return player->host.memory.free(player->userData, block);
  if (auto fn = older<HNCBFreeFn>(player, kHNCBFree)) fn(player->userData, block);
}

uint32_t hncb_GetTickCount(HNPlayer* player) {
  if (player->host.time.getTime != nullptr) return player->host.time.getTime(player->userData);
  if (auto fn = older<HNCBTickFn>(player, kHNCBTickCount)) return fn();
  return 0;
}

void hncb_TimerSet(HNPlayer* player, int32_t id, uint32_t milliseconds) {
  if (player->host.time.setTimer != nullptr) return player->host.time.setTimer(player->userData, milliseconds);
  if (auto fn = older<HNCBTimerSetFn>(player, kHNCBTimerSet)) fn(player, id, milliseconds);
}

void hncb_TimerKill(HNPlayer* player, int32_t id) {
  if (player->host.time.killTimer != nullptr) return player->host.time.killTimer(player->userData);
  if (auto fn = older<HNCBTimerKillFn>(player, kHNCBTimerKill)) fn(player, id);
}

void hncb_GetDate(HNPlayer* player, HNDate* date) {
  if (player->host.time.getDate != nullptr) return player->host.time.getDate(player->userData, date);
  using Fn = void (*)(HNPlayer*, HNDate*);
  if (auto fn = older<Fn>(player, 30)) fn(player, date);
}

void hncb_CanvasGet(HNPlayer* player, HNCanvas* canvas) {
  canvas->resizeWidth = 0xFFFF;
  canvas->resizeHeight = 0xFFFF;
  if (player->host.canvas.get != nullptr) return player->host.canvas.get(player->userData, canvas);
  if (auto fn = older<HNCBCanvasGetFn>(player, kHNCBCanvasGet)) fn(player, canvas);
}

void hncb_CanvasRefresh(HNPlayer* player, const YLRect* rectangle) {
  player->refreshTimes[player->refreshIndex] = hncb_GetTickCount(player);
  player->refreshIndex = static_cast<uint8_t>(player->refreshIndex >= 9 ? 0 : player->refreshIndex + 1);
  if (player->host.canvas.refresh != nullptr) return player->host.canvas.refresh(player->userData, rectangle);
  if (auto fn = older<HNCBCanvasRefreshFn>(player, kHNCBCanvasRefresh)) fn(player, rectangle);
}

void* hncb_FileOpen(HNPlayer* player, const char* name, int32_t mode, int32_t encoding) {
  if (encoding == kYLEncContent) encoding = player->vm.utf8Strings ? kYLEncUTF8 : kYLEncNative;
  if (player->host.file.open != nullptr) {
    _vzString s = utf8Descriptor(name);
    s.kind = encoding == kYLEncUTF8 ? kVZStringUTF8 : kVZStringNative;
    return player->host.file.open(player->userData, &s, mode);
  }
  auto fn = older<HNCBFileOpenFn>(player, kHNCBFileOpen);
  if (fn == nullptr) return nullptr;
  if (encoding == kYLEncUTF8) return fn(player, name, mode, encoding);
  char* utf8 = hncb_NativeToUTF8(player, name, static_cast<uint32_t>(std::strlen(name)));
  if (utf8 == nullptr) return nullptr;
  void* handle = fn(player, utf8, mode, kYLEncUTF8);
  YLMemoryManager::free(utf8);
  return handle;
}

int32_t hncb_FileGetSize(HNPlayer* player, void* handle) {
  if (player->host.file.getSize != nullptr) return player->host.file.getSize(player->userData, handle);
  if (auto fn = older<HNCBFileGetSizeFn>(player, kHNCBFileGetSize)) return fn(player, handle);
  return 0;
}

int32_t hncb_FileSeek(HNPlayer* player, void* handle, int32_t origin, int32_t offset) {
  if (player->host.file.seek != nullptr) return player->host.file.seek(player->userData, handle, origin, offset);
  if (auto fn = older<HNCBFileSeekFn>(player, kHNCBFileSeek)) return fn(player, handle, origin, offset);
  return 0;
}

int32_t hncb_FileRead(HNPlayer* player, void* handle, void* buffer, int32_t length) {
  if (player->host.file.read != nullptr) return player->host.file.read(player->userData, handle, buffer, length);
  if (auto fn = older<HNCBFileReadFn>(player, kHNCBFileRead)) return fn(player, handle, buffer, length);
  return 0;
}

int32_t hncb_FileWrite(HNPlayer* player, void* handle, const void* buffer, int32_t length) {
  if (player->host.file.write != nullptr) return player->host.file.write(player->userData, handle, buffer, length);
  using Fn = int32_t (*)(HNPlayer*, void*, const void*, int32_t);
  if (auto fn = older<Fn>(player, kHNCBFileWrite)) return fn(player, handle, buffer, length);
  return 0;
}

void hncb_FileClose(HNPlayer* player, void* handle) {
  if (player->host.file.close != nullptr) return player->host.file.close(player->userData, handle);
  if (auto fn = older<HNCBFileCloseFn>(player, kHNCBFileClose)) fn(player, handle);
}

void hncb_PlaySound(HNPlayer* player, const HNSoundInfo* sound) {
  if (player->host.sound.playSound != nullptr) {
    HNSoundEvent event{};
    event.dataWords[0] = sound->type;
    event.dataWords[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sound->data));
    event.dataWords[2] = sound->length;
    event.repeat = sound->loopCount;
    event.play = sound->hostParameter;
    event.format = sound->sampleRate;
    event.formatData[0] = sound->bytesPerSample;
    event.formatData[1] = sound->stereo;
    event.sampleCount = sound->sampleCount;
    return player->host.sound.playSound(player->userData, sound->identifier, &event);
  }
  if (auto fn = older<HNCBPlaySoundFn>(player, kHNCBPlaySound)) fn(player, sound);
}

void hncb_StopSound(HNPlayer* player, int32_t identifier, int32_t audioType) {
  if (player->host.sound.stopSound != nullptr)
    return player->host.sound.stopSound(player->userData, identifier, audioType);
  if (auto fn = older<HNCBStopSoundFn>(player, kHNCBStopSound)) fn(player, identifier, audioType);
}

void hncb_StopVibration(HNPlayer* player) {
  if (auto fn = older<HNCBPlayerFn>(player, kHNCBStopVibration)) fn(player);
}

int32_t hncb_SoundDeviceOpen(HNPlayer* player, const void* waveInfo) {
  if (player->host.sound.openDevice != nullptr) return player->host.sound.openDevice(player->userData, waveInfo);
  using Fn = int32_t (*)(HNPlayer*, const void*);
  if (auto fn = older<Fn>(player, kHNCBSoundDeviceOpen)) return fn(player, waveInfo);
  return 0;
}

int32_t hncb_SoundDeviceClose(HNPlayer* player) {
  if (player->host.sound.closeDevice != nullptr) {
    player->host.sound.closeDevice(player->userData);
    return 0;
  }
  if (auto fn = older<HNCBPlayerFn>(player, kHNCBSoundDeviceClose)) {
    fn(player);
    return 0;
  }
  return 1;
}

void* hncb_FontCreate(HNPlayer* player, const char* utf8Name, uint16_t size, uint8_t bold, uint8_t italic) {
  _vzString name = utf8Descriptor(utf8Name);
  HNFontRecord record{&name, size, bold, italic};
  if (player->host.text.createFont != nullptr) return player->host.text.createFont(player->userData, &record);
  if (auto fn = older<HNCBFontCreateFn>(player, kHNCBFontCreate)) return fn(player, &record);
  return nullptr;
}

void hncb_FontDelete(HNPlayer* player, void* font) {
  if (player->host.text.deleteFont != nullptr) return player->host.text.deleteFont(player->userData, font);
  if (auto fn = older<HNCBFontDeleteFn>(player, kHNCBFontDelete)) fn(player, font);
}

void hncb_InputTextSetSelection(HNPlayer* player, int32_t start, int32_t end) {
  if (start < 0 || end < 0 || player->host.inputText.setSelection == nullptr) return;
  if (start > end) std::swap(start, end);
  player->host.inputText.setSelection(player->userData, start, end);
}

int32_t hncb_Notify(HNPlayer* player, int32_t notification) {
  if (player->host.misc.notify != nullptr) return player->host.misc.notify(player->userData, notification);
  if (auto fn = older<HNCBNotifyFn>(player, kHNCBNotify)) return fn(player->userData, notification);
  return 0;
}

void hncb_DebugOut(void* context, const char* text) {
  auto* player = static_cast<HNPlayer*>(context);
  if (player->host.misc.debugOut != nullptr)
    return player->host.misc.debugOut(player->userData, 0, "%s", reinterpret_cast<intptr_t>(text), 0, 0, 0);
  if (auto fn = older<HNCBDebugOutFn>(player, kHNCBDebugOut))
    fn(player->userData, 0, "%s", reinterpret_cast<intptr_t>(text), 0, 0, 0);
}

bool hncb_DecodeImage(HNPlayer* player, const HNImageData* image, HNDecodedImage* out) {
  std::memset(out, 0, sizeof(*out));
  if (player->host.compression.decodeImage == nullptr) return false;
  return player->host.compression.decodeImage(player->userData, image, out) != 0;
}

bool hncb_DecodeZlib(HNPlayer*, const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = inLength;
  z.next_out = out;
  z.avail_out = *outLength;
  int rc = inflate(&z, Z_FINISH);
  *outLength = static_cast<uint32_t>(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// ---- text conversions ----

bool hn_player_utf8_to_ucs2(HNPlayer* player, const char* text, uint32_t length, char16_t** out, uint32_t* count) {
  if (*out == nullptr) {
    *out = static_cast<char16_t*>(YLMemoryManager::alloc(player->heap, (length + 1) * 2));
    if (*out == nullptr) return false;
  }
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  uint32_t i = 0, n = 0;
  while (i < length) {
    uint8_t b = s[i];
    if (b >= 0xE0 && b <= 0xEF) {
      if (i + 3 > length) break;
      (*out)[n++] = static_cast<char16_t>((b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
      i += 3;
    } else if (b >= 0xC0 && b <= 0xDF) {
      if (i + 2 > length) break;
      (*out)[n++] = static_cast<char16_t>((b & 0x1F) << 6 | (s[i + 1] & 0x3F));
      i += 2;
    } else {
      (*out)[n++] = static_cast<char16_t>(b & 0x7F);
      i += 1;
    }
  }
  (*out)[n] = 0;
  if (count != nullptr) *count = n;
  return true;
}

bool hn_player_ucs2_to_utf8(HNPlayer* player, const char16_t* units, uint32_t count, char** out, uint32_t* length) {
  if (*out == nullptr) {
    *out = static_cast<char*>(YLMemoryManager::alloc(player->heap, count * 3 + 1));
    if (*out == nullptr) return false;
  }
  auto* d = reinterpret_cast<uint8_t*>(*out);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t u = units[i];
    if (u < 0x80) {
      d[n++] = static_cast<uint8_t>(u);
    } else if (u < 0x800) {
      d[n++] = static_cast<uint8_t>(0xC0 | u >> 6);
      d[n++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else {
      d[n++] = static_cast<uint8_t>(0xE0 | u >> 12);
      d[n++] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      d[n++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    }
  }
  d[n] = 0;
  if (length != nullptr) *length = n;
  return true;
}

char* hncb_UCS2ToUTF8(HNPlayer* player, const char16_t* units, uint32_t count, uint32_t* length) {
  char* out = nullptr;
  return hn_player_ucs2_to_utf8(player, units, count, &out, length) ? out : nullptr;
}

char16_t* hncb_UTF8ToUCS2(HNPlayer* player, const char* text, uint32_t length, uint32_t* count) {
  char16_t* out = nullptr;
  return hn_player_utf8_to_ucs2(player, text, length, &out, count) ? out : nullptr;
}

char16_t* hncb_NativeToUCS2(HNPlayer* player, const char* text, uint32_t length, uint32_t* count) {
  auto* out = static_cast<char16_t*>(YLMemoryManager::alloc(player->heap, (length + 1) * 2));
  if (out == nullptr) return nullptr;
  int32_t n = static_cast<int32_t>(length);
  int32_t rc = -1;
  if (player->host.unicode.nativeToUTF16 != nullptr)
    rc = player->host.unicode.nativeToUTF16(player->userData, text, static_cast<int32_t>(length), out, &n);
  else if (auto fn = older<HNCBToUCS2Fn>(player, kHNCBNativeToUCS2))
    rc = fn(player, text, static_cast<int32_t>(length), out, &n);
  if (rc < 0 || n < 0 || n > static_cast<int32_t>(length)) n = 0;
  out[n] = 0;
  if (count != nullptr) *count = static_cast<uint32_t>(n);
  return out;
}

char* hncb_UCS2ToNative(HNPlayer* player, const char16_t* units, uint32_t count, uint32_t* length) {
  const uint32_t room = count * 2;
  auto* out = static_cast<char*>(YLMemoryManager::alloc(player->heap, room + 1));
  if (out == nullptr) return nullptr;
  int32_t n = static_cast<int32_t>(room);
  int32_t rc = -1;
  if (player->host.unicode.UTF16ToNative != nullptr)
    rc = player->host.unicode.UTF16ToNative(player->userData, units, static_cast<int32_t>(count), out, &n);
  else if (auto fn = older<HNCBFromUCS2Fn>(player, kHNCBUCS2ToNative))
    rc = fn(player, units, static_cast<int32_t>(count), out, &n);
  if (rc < 0 || n < 0 || n > static_cast<int32_t>(room)) n = 0;
  out[n] = 0;
  if (length != nullptr) *length = static_cast<uint32_t>(n);
  return out;
}

char* hncb_UTF8ToNative(HNPlayer* player, const char* text, uint32_t length) {
  char16_t* units = hncb_UTF8ToUCS2(player, text, length, nullptr);
  if (units == nullptr) return nullptr;
  char* out = hncb_UCS2ToNative(player, units, yl_strlen_wc(units), nullptr);
  YLMemoryManager::free(units);
  return out;
}

char* hncb_NativeToUTF8(HNPlayer* player, const char* text, uint32_t length) {
  uint32_t count = 0;
  char16_t* units = hncb_NativeToUCS2(player, text, length, &count);
  if (units == nullptr) return nullptr;
  char* out = hncb_UCS2ToUTF8(player, units, count, nullptr);
  YLMemoryManager::free(units);
  return out;
}
