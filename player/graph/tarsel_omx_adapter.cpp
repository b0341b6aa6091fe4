// OMX core manager: reads the core list, loads each core with dlopen and routes every handle
// request to the core that listed the component first.
#include "tarsel_omx_adapter.h"

#include "tarsel_graph_types.h"

#include <android/log.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>

#define OCM_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselOMXAdapter", __VA_ARGS__)

namespace {

// OMX_Init and OMX_Deinit of the cores run for the first and the last live manager.
std::mutex& init_lock()
{
    static std::mutex lock;
    return lock;
}

constexpr int kMaxComponentsPerCore = 300;
constexpr int kLineLimit = 127;

template <typename F> F resolve(void* library, const char* prefix, const char* name)
{
    if (library == nullptr) {
        return nullptr;
    }
    std::string symbol = std::string(prefix) + name;
    return reinterpret_cast<F>(dlsym(library, symbol.c_str()));
}

const char* state_text(const void* p) { return p != nullptr ? "Succeed" : "Failed"; }

} // namespace

TarselOMXAdapter::~TarselOMXAdapter() = default;

TarselOMXCore::TarselOMXCore(const char* key, const char* library)
{
    library_ = dlopen(library, RTLD_NOW);
    if (library_ == nullptr) {
        const char* why = dlerror();
        OCM_LOG("********** dlopen(\"%s\") error : %s  **********\n", library,
            why != nullptr ? why : "");
        return;
    }
    const char* prefix = strcmp(key, "TI") == 0 ? "TIOMX_" : "OMX_";
    init_ = resolve<decltype(init_)>(library_, prefix, "Init");
    deinit_ = resolve<decltype(deinit_)>(library_, prefix, "Deinit");
    componentNameEnum_
        = resolve<decltype(componentNameEnum_)>(library_, prefix, "ComponentNameEnum");
    getHandle_ = resolve<decltype(getHandle_)>(library_, prefix, "GetHandle");
    freeHandle_ = resolve<decltype(freeHandle_)>(library_, prefix, "FreeHandle");
    setupTunnel_ = resolve<decltype(setupTunnel_)>(library_, prefix, "SetupTunnel");
    getContentPipe_ = resolve<decltype(getContentPipe_)>(library_, prefix, "GetContentPipe");
    getComponentsOfRole_
        = resolve<decltype(getComponentsOfRole_)>(library_, prefix, "GetComponentsOfRole");
    getRolesOfComponent_
        = resolve<decltype(getRolesOfComponent_)>(library_, prefix, "GetRolesOfComponent");
    if (init_ != nullptr && deinit_ != nullptr && componentNameEnum_ != nullptr
        && getHandle_ != nullptr && freeHandle_ != nullptr && setupTunnel_ != nullptr
        && getComponentsOfRole_ != nullptr && getRolesOfComponent_ != nullptr) {
        loaded_ = 1;
        return;
    }
    OCM_LOG("********** %s OMXCore API Loading Failed **********", key);
    OCM_LOG("********** OMX_Init() : %s **********\n", state_text(reinterpret_cast<void*>(init_)));
    OCM_LOG(
        "********** OMX_Deinit() : %s *********\n", state_text(reinterpret_cast<void*>(deinit_)));
    OCM_LOG("********** OMX_ComponentNameEnum() : %s *********\n",
        state_text(reinterpret_cast<void*>(componentNameEnum_)));
    OCM_LOG("********** OMX_GetHandle() : %s *********\n",
        state_text(reinterpret_cast<void*>(getHandle_)));
    OCM_LOG("********** OMX_FreeHandle() : %s *********\n",
        state_text(reinterpret_cast<void*>(freeHandle_)));
    OCM_LOG("********** OMX_SetupTunnel() : %s *********\n",
        state_text(reinterpret_cast<void*>(setupTunnel_)));
    OCM_LOG("********** OMX_GetContentPipe() : %s *********\n",
        state_text(reinterpret_cast<void*>(getContentPipe_)));
    OCM_LOG("********** OMX_GetComponentsOfRole() : %s *********\n",
        state_text(reinterpret_cast<void*>(getComponentsOfRole_)));
    OCM_LOG("********** OMX_GetRolesOfComponent() : %s *********\n",
        state_text(reinterpret_cast<void*>(getRolesOfComponent_)));
}

TarselOMXCore::~TarselOMXCore()
{
    if (library_ != nullptr) {
        dlclose(library_);
    }
}

OMX_ERRORTYPE TarselOMXCore::init() { return loaded_ != 0 ? init_() : OMX_ErrorUndefined; }
OMX_ERRORTYPE TarselOMXCore::deinit() { return loaded_ != 0 ? deinit_() : OMX_ErrorUndefined; }

OMX_ERRORTYPE TarselOMXCore::componentNameEnum(
    char* name, unsigned long length, unsigned long index)
{
    return loaded_ != 0 ? componentNameEnum_(name, length, index) : OMX_ErrorUndefined;
}

OMX_ERRORTYPE TarselOMXCore::getHandle(
    void** handle, char* name, void* appData, OMX_CALLBACKTYPE* callbacks)
{
    return loaded_ != 0 ? getHandle_(handle, name, appData, callbacks) : OMX_ErrorUndefined;
}

OMX_ERRORTYPE TarselOMXCore::freeHandle(void* handle)
{
    return loaded_ != 0 ? freeHandle_(handle) : OMX_ErrorUndefined;
}

OMX_ERRORTYPE TarselOMXCore::setupTunnel(
    void* output, unsigned long outputPort, void* input, unsigned long inputPort)
{
    return loaded_ != 0 ? setupTunnel_(output, outputPort, input, inputPort) : OMX_ErrorUndefined;
}

// reach-kept: core entry of the adapter; nothing in the engine calls it
OMX_ERRORTYPE TarselOMXCore::getContentPipe(void** pipe, char* uri)
{
    if (loaded_ == 0 || getContentPipe_ == nullptr) {
        return OMX_ErrorUndefined;
    }
    return getContentPipe_(pipe, uri);
}

// reach-kept: core entry of the adapter; nothing in the engine calls it
OMX_ERRORTYPE TarselOMXCore::getComponentsOfRole(
    char* role, unsigned long* count, unsigned char** names)
{
    return loaded_ != 0 ? getComponentsOfRole_(role, count, names) : OMX_ErrorUndefined;
}

OMX_ERRORTYPE TarselOMXCore::getRolesOfComponent(
    char* name, unsigned long* count, unsigned char** roles)
{
    return loaded_ != 0 ? getRolesOfComponent_(name, count, roles) : OMX_ErrorUndefined;
}

int TarselOCMRegistry::insertHandleData(void* handle, uint32_t core)
{
    handles_.push_back(new TarselHandleDataNode(handle, core));
    return 1;
}

int TarselOCMRegistry::insertHandleDataifNotExist(void* handle, uint32_t core)
{
    if (getOMXCoreIndex(handle) >= 0) {
        return 0;
    }
    return insertHandleData(handle, core);
}

int TarselOCMRegistry::getOMXCoreIndex(void* handle) const
{
    for (const auto& node : handles_) {
        if (node->IsMatchHandle(handle)) {
            return static_cast<int>(node->mCoreIndex);
        }
    }
    return -1;
}

int TarselOCMRegistry::deleteDataNode(void* handle)
{
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
        if ((*it)->IsMatchHandle(handle)) {
            handles_.erase(it);
            return 1;
        }
    }
    return -1;
}

int TarselOCMRegistry::insertComponentData(const char* name, uint32_t enumIndex, uint32_t core)
{
    components_.push_back(new TarselComponentDataNode(name, enumIndex, core));
    return 1;
}

int TarselOCMRegistry::insertComponentDataifNotExist(
    const char* name, uint32_t enumIndex, uint32_t core)
{
    if (getOMXCoreIndex(name) >= 0) {
        return 0;
    }
    return insertComponentData(name, enumIndex, core);
}

int TarselOCMRegistry::getOMXCoreIndex(const char* name) const
{
    for (const auto& node : components_) {
        if (node->IsMatchName(name)) {
            return static_cast<int>(node->mCoreIndex);
        }
    }
    return -1;
}

// reach-kept: registry interface; nothing in the engine calls it
int TarselOCMRegistry::deleteDataNode(const char* name)
{
    for (auto it = components_.begin(); it != components_.end(); ++it) {
        if ((*it)->IsMatchName(name)) {
            components_.erase(it);
            return 1;
        }
    }
    return -1;
}

const char* TarselOCMRegistry::getComponentNamefromIndex(unsigned long index) const
{
    return index < components_.size() ? components_[index]->mName.c_str() : nullptr;
}

int32_t TarselOMXCoreManager::gTarselCountOMXInit = 0;

TarselOMXCoreManager::TarselOMXCoreManager()
{
    const char* path = kTarselOMXCoreList;
    if (tarsel_test_configuration()) {
        OCM_LOG("WDJ select test-configure-files in sdcard\n");
        path = kTarselOMXCoreListTest;
    }
    file_ = TarselOA_FILE_Factory::CreateFileIO();
    if (file_ == nullptr) {
        OCM_LOG("mFile is NULL");
        return;
    }
    TarselFileHandle h = file_->fileOpen(path, TARSEL_FILE_READ, 0);
    if (h == nullptr) {
        OCM_LOG("fileopen failed");
        delete file_;
        file_ = nullptr;
        return;
    }
    char line[kLineLimit + 1];
    while (file_->fileGetLine(line, kLineLimit, h) != nullptr) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
            line[--n] = '\0';
        }
        // Every well-formed "key=library" line gives exactly one core; other lines none.
        char* equals = strchr(line, '=');
        if (equals == nullptr) {
            continue;
        }
        *equals = '\0';
        cores_.push_back(new TarselOMXCore(line, equals + 1));
    }
    if (file_->fileClose(h) == 0) {
        OCM_LOG("fileclose failed");
        return;
    }
    delete file_;
    file_ = nullptr;
}

TarselOMXCoreManager::~TarselOMXCoreManager()
{
    for (TarselOMXCore* core : cores_) {
        delete core;
    }
    delete file_;
}

OMX_ERRORTYPE TarselOMXCoreManager::init()
{
    OMX_ERRORTYPE last = OMX_ErrorNone;
    int32_t count;
    {
        std::lock_guard<std::mutex> lock(init_lock());
        count = ++gTarselCountOMXInit;
        for (size_t i = 0; i < cores_.size(); ++i) {
            if (count <= 1) {
                OMX_ERRORTYPE e = cores_[i]->init();
                if (e != OMX_ErrorNone) {
                    OCM_LOG("OMXCore Index : %lu OMX_Init failed", static_cast<unsigned long>(i));
                    last = e;
                }
            }
        }
    }
    for (size_t i = 0; i < cores_.size(); ++i) {
        for (unsigned long index = 0; index < kMaxComponentsPerCore; ++index) {
            char name[128] = {};
            OMX_ERRORTYPE e = cores_[i]->componentNameEnum(name, sizeof name, index);
            if (e == OMX_ErrorNoMore) {
                last = e;
                break;
            }
            if (e != OMX_ErrorNone) {
                last = e;
                continue;
            }
            registry_.insertComponentDataifNotExist(
                name, static_cast<uint32_t>(index), static_cast<uint32_t>(i));
        }
    }
    return last;
}

OMX_ERRORTYPE TarselOMXCoreManager::deinit()
{
    std::lock_guard<std::mutex> lock(init_lock());
    if (--gTarselCountOMXInit == 0) {
        for (TarselOMXCore* core : cores_) {
            core->deinit();
        }
    }
    return OMX_ErrorNone;
}

OMX_ERRORTYPE TarselOMXCoreManager::componentNameEnum(
    char* name, unsigned long length, unsigned long index)
{
    const char* found = registry_.getComponentNamefromIndex(index);
    if (found == nullptr || name == nullptr || length == 0) {
        OCM_LOG("Index is invalid");
        return OMX_ErrorNoMore;
    }
    strncpy(name, found, length - 1);
    name[length - 1] = '\0';
    return OMX_ErrorNone;
}

OMX_ERRORTYPE TarselOMXCoreManager::getHandle(
    void** handle, char* name, void* appData, OMX_CALLBACKTYPE* callbacks)
{
    if (name == nullptr) {
        OCM_LOG("Component Name is NULL");
        return OMX_ErrorComponentNotFound;
    }
    int core = registry_.getOMXCoreIndex(static_cast<const char*>(name));
    if (core < 0) {
        OCM_LOG("Component Not Found");
        return OMX_ErrorComponentNotFound;
    }
    OMX_ERRORTYPE e
        = cores_[static_cast<size_t>(core)]->getHandle(handle, name, appData, callbacks);
    if (e == OMX_ErrorNone && handle != nullptr) {
        registry_.insertHandleDataifNotExist(*handle, static_cast<uint32_t>(core));
    }
    return e;
}

OMX_ERRORTYPE TarselOMXCoreManager::freeHandle(void* handle)
{
    int core = registry_.getOMXCoreIndex(handle);
    if (core < 0) {
        OCM_LOG("Handle Not Found");
        return OMX_ErrorUndefined;
    }
    OMX_ERRORTYPE e = cores_[static_cast<size_t>(core)]->freeHandle(handle);
    if (e == OMX_ErrorNone) {
        registry_.deleteDataNode(handle);
    }
    return e;
}

OMX_ERRORTYPE TarselOMXCoreManager::setupTunnel(
    void* output, unsigned long outputPort, void* input, unsigned long inputPort)
{
    int out_core = registry_.getOMXCoreIndex(output);
    int in_core = registry_.getOMXCoreIndex(input);
    if (out_core < 0 || in_core < 0) {
        OCM_LOG("Unknown handle output: %ld, input: %ld", static_cast<long>(out_core),
            static_cast<long>(in_core));
        return OMX_ErrorUndefined;
    }
    if (out_core == in_core) {
        return cores_[static_cast<size_t>(out_core)]->setupTunnel(
            output, outputPort, input, inputPort);
    }
    return tarsel_setup_tunnel(output, outputPort, input, inputPort);
}

OMX_ERRORTYPE TarselOMXCoreManager::getContentPipe(void**, char*)
{
    return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE TarselOMXCoreManager::getComponentsOfRole(char*, unsigned long*, unsigned char**)
{
    return OMX_ErrorNotImplemented;
}

OMX_ERRORTYPE TarselOMXCoreManager::getRolesOfComponent(
    char* name, unsigned long* count, unsigned char** roles)
{
    int core = registry_.getOMXCoreIndex(static_cast<const char*>(name));
    if (core < 0) {
        OCM_LOG("Name Not Found");
        return OMX_ErrorComponentNotFound;
    }
    return cores_[static_cast<size_t>(core)]->getRolesOfComponent(name, count, roles);
}

TarselOMXAdapter* TarselOMXFactory::getOMXAdapter() { return new TarselOMXCoreManager(); }

OMX_ERRORTYPE tarsel_setup_tunnel(
    OMX_HANDLETYPE output, OMX_U32 outputPort, OMX_HANDLETYPE input, OMX_U32 inputPort)
{
    if (output == nullptr || input == nullptr) {
        return OMX_ErrorBadParameter;
    }
    auto* out = static_cast<OMX_COMPONENTTYPE*>(output);
    auto* in = static_cast<OMX_COMPONENTTYPE*>(input);
    if (out->ComponentTunnelRequest == nullptr || in->ComponentTunnelRequest == nullptr) {
        return OMX_ErrorNotImplemented;
    }
    OMX_TUNNELSETUPTYPE setup{};
    OMX_ERRORTYPE e = out->ComponentTunnelRequest(output, outputPort, input, inputPort, &setup);
    if (e != OMX_ErrorNone) {
        return e;
    }
    e = in->ComponentTunnelRequest(input, inputPort, output, outputPort, &setup);
    if (e != OMX_ErrorNone) {
        if (out->ComponentTunnelRequest(output, outputPort, nullptr, 0, nullptr) != OMX_ErrorNone) {
            return OMX_ErrorTunnelingUnsupported;
        }
        return e;
    }
    return OMX_ErrorNone;
}
