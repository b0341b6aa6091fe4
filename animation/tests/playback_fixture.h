// Shared fixture of the playback tests: a player on the test host with a frozen clock that
// the test moves, what reaches the script machine in order, and readers of the display list
// and of the draw list the last frame produced.
#pragma once

#include <string>
#include <vector>

#include "HNEmbed.h"
#include "HNInput.h"
#include "HNView.h"
#include "player_fixture.h"

struct ScriptEvent {
    uint8_t kind;
    uint32_t depth; // of the node the work is for (0xFFFF: none)
    std::vector<uint8_t> bytes;
    std::string name;
    std::string argument;
};

class PlaybackTest : public PlayerTest {
protected:
    void SetUp() override
    {
        PlayerTest::SetUp();
        host.tickStep = 0;
        player->vm.watcher = &PlaybackTest::watch;
        player->vm.watcherUser = this;
    }
    static void watch(void* user, const HNScriptWork* work)
    {
        auto* self = static_cast<PlaybackTest*>(user);
        ScriptEvent e{work->kind, work->node != nullptr ? work->node->depth : uint32_t{0xFFFF}, {},
            work->name != nullptr ? work->name : "",
            work->argument != nullptr ? work->argument : ""};
        if (work->bytes != nullptr)
            e.bytes.assign(work->bytes, work->bytes + work->length);
        self->script.push_back(e);
    }
    // Runs one step `ms` milliseconds after the previous one.
    int32_t step(uint32_t ms)
    {
        host.ticks += ms;
        return hn_player_process(player);
    }
    YLDisplayNode* rootClip() const { return player->core->display.root->firstChild; }
    // The child of `parent` at `depth`, or null.
    static YLDisplayNode* child(const YLDisplayNode* parent, uint16_t depth)
    {
        if (parent == nullptr)
            return nullptr;
        for (YLDisplayNode* c = parent->firstChild; c != nullptr; c = c->nextSibling)
            if (c->depth == depth)
                return c;
        return nullptr;
    }
    std::vector<uint16_t> childDepths(const YLDisplayNode* parent) const
    {
        std::vector<uint16_t> out;
        for (YLDisplayNode* c = parent->firstChild; c != nullptr; c = c->nextSibling)
            out.push_back(c->depth);
        return out;
    }
    std::vector<HNDrawItem> drawList() const
    {
        const HNDrawItem* items = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(hn_player_get_draw_list(player, &items, &count), 0);
        return std::vector<HNDrawItem>(items, items + count);
    }
    // Action records that reached the script machine, by their first byte.
    int actionsRun(uint8_t firstByte) const
    {
        int n = 0;
        for (const ScriptEvent& e : script)
            if (e.kind == kHNQueueActions && !e.bytes.empty() && e.bytes[0] == firstByte)
                ++n;
        return n;
    }

    // The work for particular nodes, without the broadcasts to every clip.
    std::vector<ScriptEvent> forNodes() const
    {
        std::vector<ScriptEvent> out;
        for (const ScriptEvent& e : script)
            if (e.depth != 0xFFFF)
                out.push_back(e);
        return out;
    }

    std::vector<ScriptEvent> script;
};

// A movie of the frames' tags, each frame closed by ShowFrame.
inline swfw::Bytes movieOfFrames(const std::vector<std::vector<swfw::Bytes>>& frames,
    uint8_t version = 6, uint16_t rate = 20 << 8, const std::vector<swfw::Bytes>& definitions = {})
{
    swfw::Movie m;
    m.version = version;
    m.frameRate = rate;
    m.frameCount = static_cast<uint16_t>(frames.size());
    for (const auto& d : definitions)
        m.add(d);
    for (const auto& f : frames) {
        for (const auto& t : f)
            m.add(t);
        m.add(swfw::showFrame());
    }
    m.add(swfw::endTag());
    return m.file();
}

// The control tags of a sprite's frames, each closed by ShowFrame, then End.
inline swfw::Bytes spriteFrames(const std::vector<std::vector<swfw::Bytes>>& frames)
{
    swfw::Bytes out;
    for (const auto& f : frames) {
        for (const auto& t : f)
            out.insert(out.end(), t.begin(), t.end());
        const swfw::Bytes show = swfw::showFrame();
        out.insert(out.end(), show.begin(), show.end());
    }
    const swfw::Bytes end = swfw::endTag();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}
