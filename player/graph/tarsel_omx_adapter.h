// OMX core loading and component registry: the engine opens the OMX cores its core list names,
// enumerates their components and routes handle requests to the core that owns each one.
#ifndef PLAYER_GRAPH_TARSEL_OMX_ADAPTER_H
#define PLAYER_GRAPH_TARSEL_OMX_ADAPTER_H

#include "tarsel_oa.h"

#include <OMX_Component.h>
#include <OMX_Core.h>
#include <utils/LightRefBase.h>
#include <utils/StrongPointer.h>

#include <string>
#include <vector>

inline constexpr const char* kTarselOMXCoreList = "/system/etc/tarsel_omxcore.cfg";
inline constexpr const char* kTarselOMXCoreListTest = "/mnt/sdcard/tarsel_omxcore.cfg";

class TarselOMXAdapter {
public:
    virtual ~TarselOMXAdapter();
    virtual OMX_ERRORTYPE init() = 0;
    virtual OMX_ERRORTYPE deinit() = 0;
    virtual OMX_ERRORTYPE componentNameEnum(char* name, unsigned long length, unsigned long index)
        = 0;
    virtual OMX_ERRORTYPE getHandle(
        void** handle, char* name, void* appData, OMX_CALLBACKTYPE* callbacks)
        = 0;
    virtual OMX_ERRORTYPE freeHandle(void* handle) = 0;
    virtual OMX_ERRORTYPE setupTunnel(
        void* output, unsigned long outputPort, void* input, unsigned long inputPort)
        = 0;
    virtual OMX_ERRORTYPE getContentPipe(void** pipe, char* uri) = 0;
    virtual OMX_ERRORTYPE getComponentsOfRole(
        char* role, unsigned long* count, unsigned char** names)
        = 0;
    virtual OMX_ERRORTYPE getRolesOfComponent(
        char* name, unsigned long* count, unsigned char** roles)
        = 0;
};

class TarselOMXCore {
public:
    TarselOMXCore(const char* key, const char* library);
    ~TarselOMXCore();
    TarselOMXCore(const TarselOMXCore&) = delete;
    TarselOMXCore& operator=(const TarselOMXCore&) = delete;

    OMX_ERRORTYPE init();
    OMX_ERRORTYPE deinit();
    OMX_ERRORTYPE componentNameEnum(char* name, unsigned long length, unsigned long index);
    OMX_ERRORTYPE getHandle(void** handle, char* name, void* appData, OMX_CALLBACKTYPE* callbacks);
    OMX_ERRORTYPE freeHandle(void* handle);
    OMX_ERRORTYPE setupTunnel(
        void* output, unsigned long outputPort, void* input, unsigned long inputPort);
    OMX_ERRORTYPE getContentPipe(void** pipe, char* uri);
    OMX_ERRORTYPE getComponentsOfRole(char* role, unsigned long* count, unsigned char** names);
    OMX_ERRORTYPE getRolesOfComponent(char* name, unsigned long* count, unsigned char** roles);
    bool loaded() const { return loaded_ != 0; }

private:
    OMX_ERRORTYPE (*init_)() = nullptr;
    OMX_ERRORTYPE (*deinit_)() = nullptr;
    OMX_ERRORTYPE (*componentNameEnum_)(OMX_STRING, OMX_U32, OMX_U32) = nullptr;
    OMX_ERRORTYPE (*getHandle_)(OMX_HANDLETYPE*, OMX_STRING, OMX_PTR, OMX_CALLBACKTYPE*) = nullptr;
    OMX_ERRORTYPE (*freeHandle_)(OMX_HANDLETYPE) = nullptr;
    OMX_ERRORTYPE (*setupTunnel_)(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32) = nullptr;
    OMX_ERRORTYPE (*getContentPipe_)(OMX_HANDLETYPE*, OMX_STRING) = nullptr;
    OMX_ERRORTYPE (*getComponentsOfRole_)(OMX_STRING, OMX_U32*, OMX_U8**) = nullptr;
    OMX_ERRORTYPE (*getRolesOfComponent_)(OMX_STRING, OMX_U32*, OMX_U8**) = nullptr;
    void* library_ = nullptr;
    int32_t loaded_ = 0;
};

class TarselHandleDataNode : public android::LightRefBase<TarselHandleDataNode> {
public:
    TarselHandleDataNode(void* handle, uint32_t core) : mHandle(handle), mCoreIndex(core) { }
    bool IsMatchHandle(void* handle) const { return mHandle == handle; }
    void* mHandle;
    uint32_t mCoreIndex;
};

class TarselComponentDataNode : public android::LightRefBase<TarselComponentDataNode> {
public:
    TarselComponentDataNode(const char* name, uint32_t enumIndex, uint32_t core)
        : mName(name), mCoreIndex(core), mEnumIndex(enumIndex)
    { }
    bool IsMatchName(const char* name) const { return name != nullptr && mName == name; }
    std::string mName;
    std::string mRole;
    uint32_t mCoreIndex;
    uint32_t mEnumIndex;
};

class TarselOCMRegistry {
public:
    int insertHandleData(void* handle, uint32_t core);
    int insertHandleDataifNotExist(void* handle, uint32_t core);
    int getOMXCoreIndex(void* handle) const;
    int deleteDataNode(void* handle);
    int insertComponentData(const char* name, uint32_t enumIndex, uint32_t core);
    int insertComponentDataifNotExist(const char* name, uint32_t enumIndex, uint32_t core);
    int getOMXCoreIndex(const char* name) const;
    int deleteDataNode(const char* name);
    const char* getComponentNamefromIndex(unsigned long index) const;

private:
    std::vector<android::sp<TarselHandleDataNode>> handles_;
    std::vector<android::sp<TarselComponentDataNode>> components_;
};

class TarselOMXCoreManager : public TarselOMXAdapter {
public:
    TarselOMXCoreManager();
    ~TarselOMXCoreManager() override;
    OMX_ERRORTYPE init() override;
    OMX_ERRORTYPE deinit() override;
    OMX_ERRORTYPE componentNameEnum(char* name, unsigned long length, unsigned long index) override;
    OMX_ERRORTYPE getHandle(
        void** handle, char* name, void* appData, OMX_CALLBACKTYPE* callbacks) override;
    OMX_ERRORTYPE freeHandle(void* handle) override;
    OMX_ERRORTYPE setupTunnel(
        void* output, unsigned long outputPort, void* input, unsigned long inputPort) override;
    OMX_ERRORTYPE getContentPipe(void** pipe, char* uri) override;
    OMX_ERRORTYPE getComponentsOfRole(
        char* role, unsigned long* count, unsigned char** names) override;
    OMX_ERRORTYPE getRolesOfComponent(
        char* name, unsigned long* count, unsigned char** roles) override;

    size_t coreCount() const { return cores_.size(); }
    static int32_t gTarselCountOMXInit;

private:
    TarselOCMRegistry registry_;
    std::vector<TarselOMXCore*> cores_;
    TarselOA_FILE* file_ = nullptr;
};

class TarselOMXFactory {
public:
    static TarselOMXAdapter* getOMXAdapter();
};

// The OpenMAX IL tunnel set-up between components of different cores.
OMX_ERRORTYPE tarsel_setup_tunnel(
    OMX_HANDLETYPE output, OMX_U32 outputPort, OMX_HANDLETYPE input, OMX_U32 inputPort);

#endif
