// The graph proxy: every graph operation runs as a request on the graph's command thread and
// hands its result back through a future; status events go out on the event thread.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_PROXY_H
#define PLAYER_GRAPH_TARSEL_GRAPH_PROXY_H

#include "tarsel_future.h"
#include "tarsel_graph_types.h"
#include "tarsel_scheduler.h"

// Declares a front for one graph controller and one graph builder, kept as plain pointers next to
// two schedulers, one for commands and one for events. Operations come back as a future over an
// error code, so a caller learns of failure there and not from the call itself. The two send
// methods return nothing.
class TarselGraphControler;
class TarselGraphBuilder;
class TarselGraphOMX;

using TarselGraphFuture = TarselFuture<TARSEL_ERRTYPE>;

class TarselGraphProxy {
public:
    TarselGraphProxy(TarselGraphControler* controller, TarselGraphBuilder* builder,
        const char* commandName, const char* eventName);
    virtual ~TarselGraphProxy();

    TarselGraphFuture init();
    TarselGraphFuture prepare();
    TarselGraphFuture start();
    TarselGraphFuture pause();
    TarselGraphFuture stop();
    TarselGraphFuture flush();
    TarselGraphFuture deinit();
    TarselGraphFuture setPosition(unsigned long ms);
    // The result travels through the pointer while the future carries only the error code, so the
    // pointed-to variable has to stay alive until the future completes; getDuration works the same
    // way.
    TarselGraphFuture getPosition(unsigned long* ms);
    TarselGraphFuture getDuration(unsigned long* ms);
    TarselGraphFuture createGraph();
    TarselGraphFuture destroyGraph();
    TarselGraphFuture setURI(char* uri, char* headers);
    TarselGraphFuture setFD(int fd, int64_t offset, int64_t length);
    TarselGraphFuture initAsync(char* uri, char* headers);
    TarselGraphFuture initAsync(int fd, int64_t offset, int64_t length);

    void sendStatusEvent(ITarselGraphStatusEvent* listener, int event, int arg1, int arg2);
    void sendPortSettingChanged(
        TarselGraphOMX* graph, TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port);
    void exitProxy();

private:
    TarselGraphFuture queue(TarselMethodRequest* request, const TarselGraphFuture& future);

    TarselGraphControler* controller_;
    TarselGraphBuilder* builder_;
    TarselScheduler command_;
    TarselScheduler event_;
};

#endif
