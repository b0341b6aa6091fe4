// Shared fixture of the content tests: a player on the test host, opened over generated
// content, and checks that deleting it gives every host block back.
#pragma once

#include <gtest/gtest.h>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContent.h"
#include "YLContentFlash.h"
#include "swf_writer.h"
#include "test_host.h"

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed 1 MiB heap, or, with a maximum set, 1 MiB growing up to it as the phone's
        // native glue creates its player.
        player = heapMaximum > (1u << 20)
            ? vzCore_newIncrementalMemalloc(1u << 20, heapMaximum, &host, host.table())
            : vzCore_new(1u << 20, &host, host.table());
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override
    {
        if (player != nullptr)
            hn_player_delete(player);
        EXPECT_TRUE(host.liveBlocks.empty()) << host.liveBlocks.size() << " host blocks left";
        EXPECT_EQ(host.openFiles, 0);
    }
    // Opens a copy of the bytes; the result of the open call.
    int32_t open(const swfw::Bytes& bytes)
    {
        return hn_player_open_buffer(
            player, bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    }
    YLContentFlash* main() const
    {
        return player->core == nullptr ? nullptr
                                       : static_cast<YLContentFlash*>(player->core->mainContent);
    }
    uint32_t heapMaximum = 0; // set before SetUp for a growing heap
    // Makes the player again on a fixed heap of `heap` bytes with the older callback table
    // beside the host abstraction: the test host's device-font entries are there.
    void remakeWithOlderTable(uint32_t heap = 1u << 20)
    {
        hn_player_delete(player);
        void* block = host.table()->memory->allocate(&host, heap);
        ASSERT_NE(block, nullptr);
        player = vzCore_newCommon(&host, heap, block, false, &host.older, host.table());
        ASSERT_NE(player, nullptr);
    }
    YLElement* element(uint16_t id) const { return main()->dictionary.getElement(id); }
    template <typename T> T* elementAs(uint16_t id, uint16_t kind) const
    {
        YLElement* e = element(id);
        EXPECT_NE(e, nullptr) << "no element " << id;
        if (e == nullptr)
            return nullptr;
        EXPECT_EQ(e->kind, kind);
        return e->kind == kind ? static_cast<T*>(e) : nullptr;
    }

    TestHost host;
    HNPlayer* player = nullptr;
};

// A one-frame movie around the given tags (ShowFrame and End appended).
inline swfw::Bytes movieWith(std::initializer_list<swfw::Bytes> tags, uint8_t version = 6,
    swfw::Form form = swfw::Form::Plain)
{
    swfw::Movie m;
    m.version = version;
    for (const auto& t : tags)
        m.add(t);
    m.add(swfw::showFrame()).add(swfw::endTag());
    return m.file(form);
}
