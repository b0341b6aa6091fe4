// Graph proxy and its requests: each request calls its target on the command thread and
// stores the result in its future; status events travel on the event thread.
#include "tarsel_graph_proxy.h"

#include "tarsel_graph_builder.h"
#include "tarsel_graph_controller.h"
#include "tarsel_graph_omx.h"

namespace {

// A request with a future: the result of the work is stored in the future once it ran.
class TarselGraphFutureRequest : public TarselMethodRequest {
public:
    explicit TarselGraphFutureRequest(const TarselGraphFuture& future) : future_(future) { }
    int call() override
    {
        future_.set(run());
        return 0;
    }
    int isCancelled() override { return 0; }

protected:
    virtual TARSEL_ERRTYPE run() = 0;

private:
    TarselGraphFuture future_;
};

#define CONTROLLER_REQUEST(Name, work)                                                             \
    class Name : public TarselGraphFutureRequest {                                                 \
    public:                                                                                        \
        Name(TarselGraphControler* c, const TarselGraphFuture& f)                                  \
            : TarselGraphFutureRequest(f), controller_(c)                                          \
        { }                                                                                        \
                                                                                                   \
    protected:                                                                                     \
        TARSEL_ERRTYPE run() override { return controller_->work(); }                              \
                                                                                                   \
    private:                                                                                       \
        TarselGraphControler* controller_;                                                         \
    };

#define BUILDER_REQUEST(Name, work)                                                                \
    class Name : public TarselGraphFutureRequest {                                                 \
    public:                                                                                        \
        Name(TarselGraphBuilder* b, const TarselGraphFuture& f)                                    \
            : TarselGraphFutureRequest(f), builder_(b)                                             \
        { }                                                                                        \
                                                                                                   \
    protected:                                                                                     \
        TARSEL_ERRTYPE run() override { return builder_->work(); }                                 \
                                                                                                   \
    private:                                                                                       \
        TarselGraphBuilder* builder_;                                                              \
    };

CONTROLLER_REQUEST(TarselGraphRequestInit, init)
CONTROLLER_REQUEST(TarselGraphRequestStart, start)
CONTROLLER_REQUEST(TarselGraphRequestPause, pause)
CONTROLLER_REQUEST(TarselGraphRequestStop, stop)
CONTROLLER_REQUEST(TarselGraphRequestFlush, flush)
CONTROLLER_REQUEST(TarselGraphRequestDeinit, deinit)
BUILDER_REQUEST(TarselGraphRequestPrepare, prepare)
BUILDER_REQUEST(TarselGraphRequestCreateGraph, createGraph)
BUILDER_REQUEST(TarselGraphRequestDestroyGraph, destroyGraph)

class TarselGraphRequestSetPosition : public TarselGraphFutureRequest {
public:
    TarselGraphRequestSetPosition(
        TarselGraphControler* c, const TarselGraphFuture& f, unsigned long ms)
        : TarselGraphFutureRequest(f), controller_(c), position_(static_cast<uint32_t>(ms))
    { }

protected:
    TARSEL_ERRTYPE run() override { return controller_->setPosition(position_); }

private:
    TarselGraphControler* controller_;
    uint32_t position_;
};

class TarselGraphRequestGetPosition : public TarselGraphFutureRequest {
public:
    TarselGraphRequestGetPosition(
        TarselGraphControler* c, const TarselGraphFuture& f, unsigned long* out)
        : TarselGraphFutureRequest(f), controller_(c), out_(out)
    { }

protected:
    TARSEL_ERRTYPE run() override { return controller_->getPosition(out_); }

private:
    TarselGraphControler* controller_;
    unsigned long* out_;
};

class TarselGraphRequestGetDuration : public TarselGraphFutureRequest {
public:
    TarselGraphRequestGetDuration(
        TarselGraphControler* c, const TarselGraphFuture& f, unsigned long* out)
        : TarselGraphFutureRequest(f), controller_(c), out_(out)
    { }

protected:
    TARSEL_ERRTYPE run() override { return controller_->getDuration(out_); }

private:
    TarselGraphControler* controller_;
    unsigned long* out_;
};

class TarselGraphRequestSetURI : public TarselGraphFutureRequest {
public:
    TarselGraphRequestSetURI(
        TarselGraphBuilder* b, const TarselGraphFuture& f, char* uri, char* headers)
        : TarselGraphFutureRequest(f), builder_(b), uri_(uri), headers_(headers)
    { }

protected:
    TARSEL_ERRTYPE run() override { return builder_->setURI(uri_, headers_); }

private:
    TarselGraphBuilder* builder_;
    char* uri_;
    char* headers_;
};

class TarselGraphRequestSetFD : public TarselGraphFutureRequest {
public:
    TarselGraphRequestSetFD(
        TarselGraphBuilder* b, const TarselGraphFuture& f, int fd, int64_t offset, int64_t length)
        : TarselGraphFutureRequest(f), builder_(b), fd_(fd), offset_(offset), length_(length)
    { }

protected:
    TARSEL_ERRTYPE run() override { return builder_->setFD(fd_, offset_, length_); }

private:
    TarselGraphBuilder* builder_;
    int fd_;
    int64_t offset_;
    int64_t length_;
};

class TarselGraphRequestInitAsyncURI : public TarselGraphFutureRequest {
public:
    TarselGraphRequestInitAsyncURI(TarselGraphBuilder* b, TarselGraphControler* c,
        const TarselGraphFuture& f, char* uri, char* headers)
        : TarselGraphFutureRequest(f), builder_(b), controller_(c), uri_(uri), headers_(headers)
    { }

protected:
    TARSEL_ERRTYPE run() override
    {
        TARSEL_ERRTYPE r = builder_->setURI(uri_, headers_);
        return r != 0 ? r : builder_->createGraph();
    }

private:
    TarselGraphBuilder* builder_;
    [[maybe_unused]] TarselGraphControler* controller_;
    char* uri_;
    char* headers_;
};

class TarselGraphRequestInitAsyncFD : public TarselGraphFutureRequest {
public:
    TarselGraphRequestInitAsyncFD(TarselGraphBuilder* b, TarselGraphControler* c,
        const TarselGraphFuture& f, int fd, int64_t offset, int64_t length)
        : TarselGraphFutureRequest(f),
          builder_(b),
          controller_(c),
          fd_(fd),
          offset_(offset),
          length_(length)
    { }

protected:
    TARSEL_ERRTYPE run() override
    {
        TARSEL_ERRTYPE r = builder_->setFD(fd_, offset_, length_);
        return r != 0 ? r : builder_->createGraph();
    }

private:
    TarselGraphBuilder* builder_;
    [[maybe_unused]] TarselGraphControler* controller_;
    int fd_;
    int64_t offset_;
    int64_t length_;
};

class TarselGraphRequestSendStatusEvent : public TarselMethodRequest {
public:
    TarselGraphRequestSendStatusEvent(ITarselGraphStatusEvent* listener, int event, int a1, int a2)
        : listener_(listener), event_(event), a1_(a1), a2_(a2)
    { }
    int call() override
    {
        if (listener_ != nullptr) {
            listener_->HandleStatusEvent(event_, a1_, a2_);
        }
        return 0;
    }
    int isCancelled() override { return 0; }

private:
    ITarselGraphStatusEvent* listener_;
    int event_;
    int a1_;
    int a2_;
};

class TarselGraphRequestPortSettingChanged : public TarselMethodRequest {
public:
    TarselGraphRequestPortSettingChanged(
        TarselGraphOMX* graph, TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port)
        : graph_(graph), type_(type), port_(port)
    { }
    int call() override
    {
        if (type_ == TARSEL_E_GRAPH_VIDEO_DECODER) {
            graph_->videoPortSettingChanged(type_, port_);
        } else if (type_ == TARSEL_E_GRAPH_AUDIO_DECODER) {
            graph_->audioPortSettingChanged(type_, port_);
        }
        return 0;
    }
    int isCancelled() override { return 0; }

private:
    TarselGraphOMX* graph_;
    TARSEL_E_GRAPH_COMPONENT_TYPE type_;
    unsigned long port_;
};

} // namespace

TarselGraphProxy::TarselGraphProxy(TarselGraphControler* controller, TarselGraphBuilder* builder,
    const char* commandName, const char* eventName)
    : controller_(controller), builder_(builder), command_(commandName), event_(eventName)
{ }

TarselGraphProxy::~TarselGraphProxy() = default;

TarselGraphFuture TarselGraphProxy::queue(
    TarselMethodRequest* request, const TarselGraphFuture& future)
{
    if (command_.enqueue(request) != 0) {
        // The command thread cannot take it: the future answers at once instead of never.
        delete request;
        TarselGraphFuture copy = future;
        copy.set(TARSEL_E_LOCK);
    }
    return future;
}

TarselGraphFuture TarselGraphProxy::init()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestInit(controller_, f), f);
}

TarselGraphFuture TarselGraphProxy::prepare()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestPrepare(builder_, f), f);
}

TarselGraphFuture TarselGraphProxy::start()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestStart(controller_, f), f);
}

TarselGraphFuture TarselGraphProxy::pause()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestPause(controller_, f), f);
}

TarselGraphFuture TarselGraphProxy::stop()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestStop(controller_, f), f);
}

TarselGraphFuture TarselGraphProxy::flush()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestFlush(controller_, f), f);
}

TarselGraphFuture TarselGraphProxy::deinit()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestDeinit(controller_, f), f);
}

TarselGraphFuture TarselGraphProxy::setPosition(unsigned long ms)
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestSetPosition(controller_, f, ms), f);
}

TarselGraphFuture TarselGraphProxy::getPosition(unsigned long* ms)
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestGetPosition(controller_, f, ms), f);
}

TarselGraphFuture TarselGraphProxy::getDuration(unsigned long* ms)
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestGetDuration(controller_, f, ms), f);
}

// reach-kept: no caller: the graph manager starts through initAsync
TarselGraphFuture TarselGraphProxy::createGraph()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestCreateGraph(builder_, f), f);
}

TarselGraphFuture TarselGraphProxy::destroyGraph()
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestDestroyGraph(builder_, f), f);
}

// reach-kept: no caller: the graph manager starts through initAsync
TarselGraphFuture TarselGraphProxy::setURI(char* uri, char* headers)
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestSetURI(builder_, f, uri, headers), f);
}

// reach-kept: no caller: the graph manager starts through initAsync
TarselGraphFuture TarselGraphProxy::setFD(int fd, int64_t offset, int64_t length)
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestSetFD(builder_, f, fd, offset, length), f);
}

TarselGraphFuture TarselGraphProxy::initAsync(char* uri, char* headers)
{
    TarselGraphFuture f;
    return queue(new TarselGraphRequestInitAsyncURI(builder_, controller_, f, uri, headers), f);
}

TarselGraphFuture TarselGraphProxy::initAsync(int fd, int64_t offset, int64_t length)
{
    TarselGraphFuture f;
    return queue(
        new TarselGraphRequestInitAsyncFD(builder_, controller_, f, fd, offset, length), f);
}

void TarselGraphProxy::sendStatusEvent(
    ITarselGraphStatusEvent* listener, int event, int arg1, int arg2)
{
    auto* request = new TarselGraphRequestSendStatusEvent(listener, event, arg1, arg2);
    if (event_.enqueue(request) != 0) {
        delete request;
    }
}

void TarselGraphProxy::sendPortSettingChanged(
    TarselGraphOMX* graph, TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port)
{
    auto* request = new TarselGraphRequestPortSettingChanged(graph, type, port);
    if (command_.enqueue(request) != 0) {
        delete request;
    }
}

void TarselGraphProxy::exitProxy()
{
    auto* stop_command = new TarselExitScheduler();
    if (command_.enqueue(stop_command) != 0) {
        delete stop_command;
    }
    auto* stop_events = new TarselExitScheduler();
    if (event_.enqueue(stop_events) != 0) {
        delete stop_events;
    }
    TarselThreadManager* manager = TarselThreadManager::getInstance();
    manager->waitTask(&command_);
    manager->waitTask(&event_);
}
