// File entries of the host table. A name starting with '/' is a stdio file (written with mode
// 0, read with mode 1); any other name is read through the Java host object's `openFileHAL`
// stream. Java exceptions of the stream methods are cleared and reported as failures.
#include "VzHalFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VzHost.h"

namespace {

struct VzHalFileRecord {
    int32_t kind; // 0 stdio, 1 Java stream
    FILE* file;
    jobject stream; // global reference
};
enum : int32_t { kFileStdio = 0, kFileJava = 1 };

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }

bool clearedException(JNIEnv* env)
{
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionClear();
    return true;
}

void* openJavaStream(_vzHostData* host, const std::string& name)
{
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(kMidOpenFileHAL) == nullptr)
        return nullptr;
    jstring jname = vzNewJavaString(env, name.c_str());
    if (jname == nullptr) {
        clearedException(env);
        return nullptr;
    }
    jobject stream = env->CallObjectMethod(host->thiz, vzMethod(kMidOpenFileHAL), jname);
    const bool threw = clearedException(env);
    env->DeleteLocalRef(jname);
    if (threw || stream == nullptr)
        return nullptr;
    jobject global = env->NewGlobalRef(stream);
    env->DeleteLocalRef(stream);
    if (global == nullptr)
        return nullptr;
    auto* record = static_cast<VzHalFileRecord*>(std::calloc(1, sizeof(VzHalFileRecord)));
    if (record == nullptr) {
        env->DeleteGlobalRef(global);
        return nullptr;
    }
    record->kind = kFileJava;
    record->stream = global;
    return record;
}

} // namespace

void* vzHalFileOpen(void* user, const _vzString* name, int32_t mode)
{
    const std::string path = vzDescriptorText(name).value_or("");
    if (path == "undefined")
        return nullptr;
    if (!path.empty() && path[0] == '/') {
        if (mode != 0 && mode != 1)
            return nullptr;
        FILE* file = std::fopen(path.c_str(), mode == 0 ? "w" : "r");
        if (file == nullptr)
            return nullptr;
        auto* record = static_cast<VzHalFileRecord*>(std::calloc(1, sizeof(VzHalFileRecord)));
        if (record == nullptr) {
            std::fclose(file);
            return nullptr;
        }
        record->kind = kFileStdio;
        record->file = file;
        return record;
    }
    if (mode != 1)
        return nullptr;
    return openJavaStream(hostOf(user), path);
}

int32_t vzHalFileGetSize(void* user, void* file)
{
    auto* record = static_cast<VzHalFileRecord*>(file);
    if (record == nullptr)
        return 0;
    if (record->kind == kFileStdio) {
        struct stat st { };
        if (fstat(fileno(record->file), &st) != 0)
            return 0;
        return static_cast<int32_t>(st.st_size);
    }
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(kMidGetFileSize) == nullptr)
        return 0;
    const jint size = env->CallIntMethod(host->thiz, vzMethod(kMidGetFileSize), record->stream);
    return clearedException(env) ? 0 : size;
}

int32_t vzHalFileSeek(void*, void* file, int32_t origin, int32_t offset)
{
    auto* record = static_cast<VzHalFileRecord*>(file);
    if (record == nullptr)
        return 0;
    if (record->kind == kFileJava)
        return 1; // streams are read front to back; the position stays
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return std::fseek(record->file, offset, whence) == 0 ? 1 : 0;
}

int32_t vzHalFileRead(void* user, void* file, void* buffer, int32_t length)
{
    auto* record = static_cast<VzHalFileRecord*>(file);
    if (record == nullptr || buffer == nullptr || length <= 0)
        return 0;
    if (record->kind == kFileStdio)
        return static_cast<int32_t>(
            std::fread(buffer, 1, static_cast<size_t>(length), record->file));
    _vzHostData* host = hostOf(user);
    JNIEnv* env = vzEnvFor(host);
    if (env == nullptr || vzMethod(kMidReadFile) == nullptr)
        return 0;
    jobject direct = env->NewDirectByteBuffer(buffer, length);
    if (direct == nullptr) {
        clearedException(env);
        return 0;
    }
    env->CallVoidMethod(host->thiz, vzMethod(kMidReadFile), record->stream, direct);
    const bool threw = clearedException(env);
    env->DeleteLocalRef(direct);
    // The Java method reports no count: the whole length is taken as read.
    return threw ? 0 : length;
}

int32_t vzHalFileWrite(void*, void* file, const void* data, int32_t length)
{
    auto* record = static_cast<VzHalFileRecord*>(file);
    if (record == nullptr || record->kind != kFileStdio || data == nullptr || length <= 0)
        return 0;
    return static_cast<int32_t>(std::fwrite(data, 1, static_cast<size_t>(length), record->file));
}

void vzHalFileClose(void* user, void* file)
{
    auto* record = static_cast<VzHalFileRecord*>(file);
    if (record == nullptr)
        return;
    if (record->kind == kFileStdio) {
        std::fclose(record->file);
    } else {
        _vzHostData* host = hostOf(user);
        JNIEnv* env = host != nullptr ? vzEnv() : nullptr;
        if (env != nullptr) {
            if (host->thiz != nullptr && vzMethod(kMidCloseFile) != nullptr)
                env->CallVoidMethod(host->thiz, vzMethod(kMidCloseFile), record->stream);
            // The stream's reference goes even when closing it threw, so no reference leaks.
            clearedException(env);
            env->DeleteGlobalRef(record->stream);
        }
    }
    std::free(record);
}

int32_t vzHalFileLoadData(void*, const char*, int32_t, void**, int32_t*) { return 0; }
int32_t vzHalFileSaveData(void*, const char*, int32_t, const void*, int32_t) { return 0; }
int32_t vzHalFileGetFile(void*, const _vzString*, void**, int32_t*) { return 0; }
int32_t vzHalFileReleaseFile(void*, void*) { return 0; }
