// OMX components for the recording graph's tests that keep every parameter record they are
// given and answer reads with it, behind an adapter that opens them by name.
#ifndef PLAYER_TESTS_GRAPH_RECORDING_OMX_H
#define PLAYER_TESTS_GRAPH_RECORDING_OMX_H

#include "tarsel_omx_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An OMX component that stores each parameter record by index and port.
struct RecordingComponent {
    // The handle given to the graph is the address of this member; the static functions find their
    // way back to the whole object through its pComponentPrivate.
    OMX_COMPONENTTYPE omx{};
    std::string name;
    // Keyed by index and port, with port 0 for vendor indexes. A later write to the same key
    // replaces the earlier record.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> records;
    // Each accepted write in call order, repeats included. Seeded records are not entered, so an
    // empty log means the graph set nothing.
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    int source_fd = -1;
    uint32_t ports = 0; // reported as the component's port count
    static constexpr OMX_INDEXTYPE kSourceId = static_cast<OMX_INDEXTYPE>(0x7F000003);
    static constexpr OMX_INDEXTYPE kSourceOffset = static_cast<OMX_INDEXTYPE>(0x7F000005);
    static constexpr OMX_INDEXTYPE kSourceLength = static_cast<OMX_INDEXTYPE>(0x7F000006);
    // The video render's display area: the view handle, then x, y, width and height.
    static constexpr OMX_INDEXTYPE kDisplayArea = static_cast<OMX_INDEXTYPE>(0x7F000009);
    // Counted without padding: 8 + 4 * 4 = 24 bytes where pointers take 8.
    static constexpr size_t kDisplayAreaSize = sizeof(void*) + 4 * sizeof(uint32_t);

    static bool vendor(OMX_INDEXTYPE i) { return static_cast<uint32_t>(i) >= 0x7F000000u; }
    static uint32_t port_of(OMX_INDEXTYPE i, const void* data)
    {
        if (vendor(i)) {
            return 0;
        }
        // Only the bytes before eDir are copied, because data may be a shorter record than a port
        // definition and copying a whole one would read past its end. The rest of head stays unset
        // and is not used.
        OMX_PARAM_PORTDEFINITIONTYPE head; // every record starts with size, version, port
        memcpy(&head, data, offsetof(OMX_PARAM_PORTDEFINITIONTYPE, eDir));
        return head.nPortIndex;
    }
    static size_t size_of(OMX_INDEXTYPE i, const void* data)
    {
        // These two and the display area are vendor indexes too, so they must be tested before the
        // general vendor case, which would cut them to four bytes.
        if (i == kSourceOffset || i == kSourceLength) {
            return sizeof(int64_t);
        }
        if (i == kDisplayArea) {
            return kDisplayAreaSize;
        }
        if (vendor(i)) {
            return sizeof(uint32_t); // the vendor flags are 32-bit words
        }
        // Standard records state their own length in their first word, so the caller must fill
        // nSize before a read as well as before a write.
        OMX_U32 size;
        memcpy(&size, data, sizeof size);
        return size;
    }
    static OMX_ERRORTYPE get(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR data)
    {
        auto* self = static_cast<RecordingComponent*>(
            static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
        if (i == OMX_IndexParamOtherInit) {
            static_cast<OMX_PORT_PARAM_TYPE*>(data)->nPorts = self->ports;
            return OMX_ErrorNone;
        }
        // The port is taken from the caller's record, so nPortIndex must be set before the call.
        // If nothing is stored, the record goes back as it came, still with OMX_ErrorNone.
        auto it = self->records.find({static_cast<uint32_t>(i), port_of(i, data)});
        if (it != self->records.end()) {
            // The smaller of the two sizes bounds the copy, so neither the stored record nor the
            // caller's is overrun.
            memcpy(data, it->second.data(), std::min(it->second.size(), size_of(i, data)));
        } else if (i == OMX_IndexParamPortDefinition) {
            // A port nobody has described is reported as enabled; its other fields stay as the
            // caller filled them.
            static_cast<OMX_PARAM_PORTDEFINITIONTYPE*>(data)->bEnabled = OMX_TRUE;
        }
        return OMX_ErrorNone;
    }
    static OMX_ERRORTYPE set(OMX_HANDLETYPE h, OMX_INDEXTYPE i, OMX_PTR data)
    {
        auto* self = static_cast<RecordingComponent*>(
            static_cast<OMX_COMPONENTTYPE*>(h)->pComponentPrivate);
        const auto key = std::make_pair(static_cast<uint32_t>(i), port_of(i, data));
        // Must come before the copy below: data holds a number such as 5, not an address to read
        // from. Building the key above does not read it either, since port_of() returns 0 for
        // vendor indexes.
        if (i == kSourceId) { // the descriptor travels as the pointer's value
            self->source_fd = static_cast<int>(reinterpret_cast<intptr_t>(data));
            self->writes.push_back(key);
            return OMX_ErrorNone;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        self->records[key].assign(bytes, bytes + size_of(i, data));
        self->writes.push_back(key);
        return OMX_ErrorNone;
    }

    // Commands are accepted but change nothing and raise no event; state() goes on reporting
    // OMX_StateLoaded.
    static OMX_ERRORTYPE command(OMX_HANDLETYPE, OMX_COMMANDTYPE, OMX_U32, OMX_PTR)
    {
        return OMX_ErrorNone;
    }

    static OMX_ERRORTYPE state(OMX_HANDLETYPE, OMX_STATETYPE* state)
    {
        *state = OMX_StateLoaded;
        return OMX_ErrorNone;
    }

    // T plays no part in the lookup, but it cannot be deduced, so callers have to name some type,
    // as in has<int>.
    template <typename T> bool has(OMX_INDEXTYPE i, uint32_t port) const
    {
        return records.count({static_cast<uint32_t>(i), port}) != 0;
    }
    template <typename T> T read(OMX_INDEXTYPE i, uint32_t port) const
    {
        T t{};
        auto it = records.find({static_cast<uint32_t>(i), port});
        // A missing record fails the test without stopping it, and the caller then gets a zeroed
        // T.
        EXPECT_NE(it, records.end()) << name << " index 0x" << std::hex << i << " port " << port;
        if (it != records.end()) {
            memcpy(&t, it->second.data(), std::min(sizeof t, it->second.size()));
        }
        return t;
    }
    // Seeds what the component reports before anyone writes.
    template <typename T> void seed(OMX_INDEXTYPE i, T t)
    {
        // The size is filled in here because get() takes a record's length from nSize; the port
        // must already be set by the caller, as it is part of the key.
        t.nSize = sizeof t;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&t);
        records[{static_cast<uint32_t>(i), t.nPortIndex}].assign(bytes, bytes + sizeof t);
    }
};

class RecordingAdapter : public TarselOMXAdapter {
public:
    // The adapter owns the components, and each sits behind a pointer, so the handles given out
    // stay valid as the map grows. freeHandle() removes nothing, which keeps the records readable.
    std::map<std::string, std::unique_ptr<RecordingComponent>> components;
    // Port counts by name prefix, given to components as they are opened.
    std::vector<std::pair<std::string, uint32_t>> ports;

    OMX_ERRORTYPE init() override { return OMX_ErrorNone; }
    OMX_ERRORTYPE deinit() override { return OMX_ErrorNone; }
    OMX_ERRORTYPE componentNameEnum(char*, unsigned long, unsigned long) override
    {
        return OMX_ErrorNoMore;
    }
    OMX_ERRORTYPE getHandle(void** handle, char* name, void*, OMX_CALLBACKTYPE*) override
    {
        // Opening a name again returns the same component with its records; a new name leaves a
        // null entry here, filled just below.
        auto& c = components[name];
        if (c == nullptr) {
            c = std::make_unique<RecordingComponent>();
            c->name = name;
            c->omx.pComponentPrivate = c.get();
            c->omx.GetParameter = &RecordingComponent::get;
            c->omx.SetParameter = &RecordingComponent::set;
            c->omx.GetConfig = &RecordingComponent::get; // configurations are kept alike
            c->omx.SetConfig = &RecordingComponent::set;
            c->omx.SendCommand = &RecordingComponent::command;
            c->omx.GetState = &RecordingComponent::state;
            for (const auto& [prefix, n] : ports) {
                // A starts-with test: "OMX.zjx.video" matches "OMX.zjx.video.encoder". The list
                // must be filled before the component is first opened, and the last matching
                // prefix wins.
                if (c->name.rfind(prefix, 0) == 0) {
                    c->ports = n;
                }
            }
        }
        *handle = &c->omx;
        return OMX_ErrorNone;
    }
    OMX_ERRORTYPE freeHandle(void*) override { return OMX_ErrorNone; }
    OMX_ERRORTYPE setupTunnel(void*, unsigned long, void*, unsigned long) override
    {
        return OMX_ErrorNotImplemented;
    }
    OMX_ERRORTYPE getContentPipe(void**, char*) override { return OMX_ErrorNotImplemented; }
    OMX_ERRORTYPE getComponentsOfRole(char*, unsigned long*, unsigned char**) override
    {
        return OMX_ErrorNotImplemented;
    }
    OMX_ERRORTYPE getRolesOfComponent(char*, unsigned long*, unsigned char**) override
    {
        return OMX_ErrorNotImplemented;
    }
};

#endif
