// The graph manager and proxy around a graph: creation with its two named threads, the
// answers without a source or builder, and requests refused on the command thread.
#include "omx_fixture.h"

#include "tarsel_graph_builder.h"
#include "tarsel_graph_manager.h"
#include "tarsel_graph_proxy.h"
#include "tarsel_scheduler.h"

#include <cstdio>
#include <memory>

namespace {

TEST_F(OmxGraphTest, ManagerAnswersWithoutSourceOrBuilder)
{
    // Each call to the factory makes a new object that the caller owns, so a player and a recorder
    // can exist side by side.
    std::unique_ptr<ITarselGraph> player(TarselGraphFactory::getGraphManagerInstance());
    std::unique_ptr<ITarselGraph> other(TarselGraphFactory::getGraphManagerInstance());
    EXPECT_NE(player.get(), other.get());
    ASSERT_EQ(player->createGraphManager(TARSEL_E_PLAYER), 0);
    // The thread name ends in the object's address in hex, cut to 32 bits by the cast. The look-up
    // has to cut it the same way, or on a 64-bit build the names would not match.
    char name[64];
    snprintf(name, sizeof name, "TarselGraphProxy_CommandScheduler_%x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(player.get())));
    EXPECT_NE(TarselThreadManager::getInstance()->findThread(name), nullptr);
    EXPECT_EQ(player->initAsync(), 1);
    EXPECT_EQ(player->setDataSource(0, 0, 0), 1);
    EXPECT_EQ(player->setVideoSize(320, 240), TARSEL_E_NOT_IMPLEMENTED);
    EXPECT_EQ(player->cancelcommands(), TARSEL_E_NOT_IMPLEMENTED);
    EXPECT_EQ(player->deinit(), 0);

    std::unique_ptr<ITarselGraph> recorder(TarselGraphFactory::getGraphManagerInstance());
    ASSERT_EQ(recorder->createGraphManager(TARSEL_E_RECORDER), 0);
    EXPECT_EQ(recorder->initAsync(), 1);

    std::unique_ptr<ITarselGraph> none(TarselGraphFactory::getGraphManagerInstance());
    // Creation is refused for this type, yet the object stays usable: later calls still return an
    // error code, 1 or TARSEL_E_NOT_IMPLEMENTED depending on the method.
    EXPECT_EQ(none->createGraphManager(TARSEL_E_TYPE_NONE), TARSEL_E_CREATE);
    EXPECT_EQ(none->setParameter(1, 2, 3), 1);
    EXPECT_EQ(none->setHarlenAudioEffect(0), 1);
    EXPECT_EQ(none->setVideoFrameRate(15), TARSEL_E_NOT_IMPLEMENTED);
}

// A builder that refuses every source and counts the graphs it is asked to create.
class RefusingBuilder : public TarselGraphBuilder {
public:
    int reset() override { return 0; }
    int setGraphOMX(TarselGraphOMX*, TARSEL_T_GRAPHUTIL*) override { return 0; }
    // Returns the running count, so the first call answers 1. The proxy test relies on this to see
    // that the builder's own return value comes back through the command.
    int createGraph() override { return ++created; }
    int destroyGraph() override { return 0; }
    int setURI(char*, char*) override { return TARSEL_E_NAME; }
    int setFD(int, int64_t, int64_t) override { return TARSEL_E_NAME; }
    int created = 0;
};

TEST(TarselGraphProxy, RefusedSourceCreatesNoGraphAndExitJoinsBothThreads)
{
    RefusingBuilder builder;
    auto* proxy = new TarselGraphProxy(nullptr, &builder, "TestProxy_Command", "TestProxy_Event");
    TARSEL_ERRTYPE result = 0;
    // There are two answers here: get() returns 0 when the command's result was obtained, and the
    // result itself, the builder's refusal from setFD, arrives through the pointer.
    ASSERT_EQ(proxy->initAsync(3, 0, 100).get(&result), 0);
    EXPECT_EQ(result, TARSEL_E_NAME);
    EXPECT_EQ(builder.created, 0);
    // An explicit createGraph still reaches the builder after the refused source. The 1 is its
    // first count, which also confirms that initAsync stopped before creating anything.
    ASSERT_EQ(proxy->createGraph().get(&result), 0);
    EXPECT_EQ(result, 1);
    // Both events are sent without a graph and just before the exit, so exitProxy must end the
    // event thread whether they have been handled or are still queued.
    proxy->sendPortSettingChanged(nullptr, TARSEL_E_GRAPH_AUDIO_RENDER, 0);
    proxy->sendStatusEvent(nullptr, TARSEL_MSG_EventError, 0, 0);
    // Both threads must be gone from the thread manager when this returns, because the proxy is
    // deleted right after and the builder lives on this stack.
    proxy->exitProxy();
    EXPECT_EQ(TarselThreadManager::getInstance()->findThread("TestProxy_Command"), nullptr);
    EXPECT_EQ(TarselThreadManager::getInstance()->findThread("TestProxy_Event"), nullptr);
    delete proxy;
}

} // namespace
