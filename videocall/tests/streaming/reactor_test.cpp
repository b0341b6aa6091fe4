// The socket reactor and the reception thread over real loop-back UDP and TCP sockets.
#include "M4OSA_Thread.h"
#include "M4STACK_Reception.h"
#include "posix_net.h"

#include <gtest/gtest.h>
#include <zjx/testing/wait.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace streaming_test;

namespace {

// A UDP socket of the table with a handler that records every datagram it drains.
struct Receiver {
    // The tests hand the address of this member to the reactor, so a Receiver has to stay in place
    // while it is added. The mutex already makes it impossible to copy or move.
    M4STACK_SocketHandler handler{};
    std::mutex mutex;
    std::condition_variable changed;
    // Filled under the mutex by read, which may run on the reception thread. The tests look at it
    // without the lock only after wait_for has seen the expected count, or after a step on their
    // own thread.
    std::vector<std::string> got;
    // Counts calls of read, including those that find no datagram, so it can exceed the size of
    // got.
    std::atomic<int> calls{0};

    Receiver()
    {
        M4STACK_NetAddress any = loopback(0);
        M4STACK_NetAddress none{};
        // Port 0 lets the system pick a free port, which send_to later asks for through
        // posix_net_port. EXPECT is used because the ASSERT macros contain a return and cannot
        // stand in a constructor.
        EXPECT_EQ(
            posix_net().socketOpen(&handler.socket, &any, M4STACK_kSocketDatagram, &none), 0u);
        handler.context = this;
        handler.read = &Receiver::read;
    }
    // Closes only the socket and takes the handler out of nothing: a reactor or reception that
    // still holds it must be closed, or done with it, first.
    ~Receiver() { (void)posix_net().socketClose(handler.socket); }

    static M4OSA_ERR read(M4OSA_Context context)
    {
        auto* self = static_cast<Receiver*>(context);
        self->calls++;
        M4OSA_UInt8 buffer[64];
        // Goes in as the capacity of the buffer and comes back as the size of the datagram.
        M4OSA_UInt32 length = sizeof buffer;
        const M4OSA_ERR err = posix_net().socketReceive(self->handler.socket, buffer, &length);
        if (err == M4NO_ERROR) {
            std::lock_guard lock(self->mutex);
            self->got.emplace_back(reinterpret_cast<char*>(buffer), length);
            self->changed.notify_all();
        }
        // Handing the receive code back lets the caller tell a stored datagram from an empty
        // socket or a failure.
        return err;
    }

    // Waits until got holds at least count datagrams in total since construction, not count new
    // ones: a second wait for one more datagram has to ask for 2. Returns false after ten seconds.
    bool wait_for(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(
            lock, std::chrono::seconds(10), [&] { return got.size() >= count; });
    }
};

// Sends from a fresh unbound socket to the receiver's loop-back port. A failing ASSERT_EQ leaves
// only this helper, not the calling test.
void send_to(const Receiver& r, const std::string& text)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(posix_net_port(r.handler.socket));
    ASSERT_EQ(
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Counts runs of the stop callback. Because wait tests the count under the same mutex, a callback
// that ran before wait was entered is still seen.
struct StopNotice {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    static void fire(M4OSA_Context context)
    {
        auto* self = static_cast<StopNotice*>(context);
        std::lock_guard lock(self->mutex);
        self->count++;
        self->changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count > 0; });
    }
};

} // namespace

TEST(Reactor, GrowsPastFiveHandlersAndDrainsEachSocket)
{
    M4REAC_Context* reactor = nullptr;
    ASSERT_EQ(M4REAC_open(&reactor, &posix_net()), 0u);
    std::vector<std::unique_ptr<Receiver>> receivers;
    for (int i = 0; i < 6; i++) {
        // The unique_ptr keeps each handler at a fixed address while the vector grows and
        // reallocates.
        receivers.push_back(std::make_unique<Receiver>());
        ASSERT_EQ(M4REAC_addSocketHandler(reactor, &receivers.back()->handler), 0u);
    }
    // A handler that was never added is refused and changes nothing.
    Receiver stranger;
    EXPECT_EQ(M4REAC_removeSocketHandler(reactor, &stranger.handler), 0x80000001u);
    // Six handlers added in order have the positions 0 to 5. Starting from 99 shows that the 5 was
    // written by the call.
    M4OSA_UInt32 at = 99;
    EXPECT_TRUE(M4REAC_isSocketHandlerPresent(reactor, &receivers[5]->handler, &at));
    EXPECT_EQ(at, 5u);

    for (int i = 0; i < 6; i++) {
        send_to(*receivers[i], "p" + std::to_string(i));
    }
    // With two more datagrams the first socket holds three, so a single step passes only if it
    // calls a handler again until its socket is empty.
    send_to(*receivers[0], "second");
    send_to(*receivers[0], "third");
    // Loop-back datagrams are queued by the time sendto returns: one step serves them all.
    M4STACK_SocketHandler* handlers[6];
    M4OSA_ERR codes[6];
    ASSERT_EQ(M4REAC_step(reactor, 1000, handlers, codes), 0u);
    for (int i = 0; i < 6; i++) {
        ASSERT_GE(receivers[i]->got.size(), 1u) << i;
        EXPECT_EQ(receivers[i]->got[0], "p" + std::to_string(i));
        EXPECT_EQ(handlers[i], nullptr); // nothing reported
    }
    EXPECT_EQ(receivers[0]->got, (std::vector<std::string>{"p0", "second", "third"}));
    EXPECT_EQ(stranger.calls.load(), 0);

    // Removing the first shifts the rest down; its socket is no longer served.
    ASSERT_EQ(M4REAC_removeSocketHandler(reactor, &receivers[0]->handler), 0u);
    // The position is optional: a null pointer asks only whether the handler is present.
    EXPECT_FALSE(M4REAC_isSocketHandlerPresent(reactor, &receivers[0]->handler, nullptr));
    // Sent before "last", so it is already queued when the step serves the sixth receiver. The
    // unchanged count of 3 below therefore means not served, rather than not yet arrived.
    send_to(*receivers[0], "ignored");
    send_to(*receivers[5], "last");
    ASSERT_EQ(M4REAC_step(reactor, 1000, nullptr, nullptr), 0u);
    EXPECT_EQ(receivers[5]->got.back(), "last");
    EXPECT_EQ(receivers[0]->got.size(), 3u);

    // A quiet wait is not an error.
    EXPECT_EQ(M4REAC_step(reactor, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(M4REAC_close(reactor), 0u);
}

TEST(Reactor, WakeUpStopsOnlyItsOwnReactor)
{
    M4REAC_Context* a = nullptr;
    M4REAC_Context* b = nullptr;
    ASSERT_EQ(M4REAC_open(&a, &posix_net()), 0u);
    ASSERT_EQ(M4REAC_open(&b, &posix_net()), 0u);
    ASSERT_EQ(M4REAC_stop(a), 0u);
    // The reactor that was not stopped is stepped first and with no waiting time. If the stop of
    // the other one reached it, this step would return the stop code instead of 0.
    EXPECT_EQ(M4REAC_step(b, 0, nullptr, nullptr), 0u);
    // The stop was requested before this step began, so the request has to be kept until a step
    // picks it up.
    EXPECT_EQ(M4REAC_step(a, 1000, nullptr, nullptr), 0x80C10001u);
    // Starts at 1 so that the 0 expected below must come from the call.
    M4OSA_UInt32 state = 1;
    ASSERT_EQ(M4REAC_getState(a, &state), 0u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(M4REAC_close(a), 0u);
    EXPECT_EQ(M4REAC_close(b), 0u);
}

TEST(Reactor, ReportsHandlerCodesAndSocketFailure)
{
    M4REAC_Context* reactor = nullptr;
    ASSERT_EQ(M4REAC_open(&reactor, &posix_net()), 0u);
    Receiver odd;
    // A lambda without captures converts to the handler's plain function pointer. The context is
    // still the Receiver stored by its constructor, so the ordinary read can be called from here.
    odd.handler.read = [](M4OSA_Context context) -> M4OSA_ERR {
        Receiver::read(context); // consume the datagram, then complain
        return 0x80150099u;
    };
    ASSERT_EQ(M4REAC_addSocketHandler(reactor, &odd.handler), 0u);
    send_to(odd, "x");
    M4STACK_SocketHandler* handlers[1];
    M4OSA_ERR codes[1];
    // The step itself succeeds although the handler complained: an ordinary handler code is
    // reported only through the two arrays, at the handler's position.
    ASSERT_EQ(M4REAC_step(reactor, 1000, handlers, codes), 0u);
    EXPECT_EQ(handlers[0], &odd.handler);
    EXPECT_EQ(codes[0], 0x80150099u);

    // The function is exchanged while the handler stays added, and the next step uses the new one.
    odd.handler.read = [](M4OSA_Context context) -> M4OSA_ERR {
        Receiver::read(context);
        return M4ERR_NET_SOCKET;
    };
    send_to(odd, "y");
    // A socket failure is the exception to the reporting above: the step returns this code itself.
    EXPECT_EQ(M4REAC_step(reactor, 1000, handlers, codes), M4ERR_NET_SOCKET);
    EXPECT_EQ(M4REAC_close(reactor), 0u);
}

TEST(Reception, HandlersChangeWhileTheThreadRunsAndStopEndsIt)
{
    // Taken before the reception opens, so that the comparison at the end covers whatever sockets
    // it opens for itself.
    const int open_before = posix_net_open_count();
    M4STACK_Reception reception;
    ASSERT_EQ(M4STACK_receptionOpen(&reception, &posix_net()), 0u);
    EXPECT_EQ(M4STACK_receptionGetNetFunction(&reception)->socketWait, posix_net().socketWait);
    StopNotice stopped;
    M4STACK_receptionSetStopCallback(&reception, &StopNotice::fire, &stopped);
    ASSERT_EQ(M4STACK_receptionStart(&reception), 0u);

    // The add returns only once the thread has it: a datagram sent right after is served.
    Receiver r;
    ASSERT_EQ(M4STACK_receptionAddSocketHandler(&reception, &r.handler), 0u);
    EXPECT_EQ(reception.handlerCount, 1u);
    send_to(r, "hello");
    ASSERT_TRUE(r.wait_for(1));
    EXPECT_EQ(r.got[0], "hello");

    ASSERT_EQ(M4STACK_receptionRemoveSocketHandler(&reception, &r.handler), 0u);
    EXPECT_EQ(reception.handlerCount, 0u);
    // Read after the removal has returned. From then on the thread must not call the handler, so
    // the number has to be the same once the thread has stopped.
    const int calls = r.calls.load();
    // Nobody reads this datagram now, but it stays queued in the receiver's socket, and the
    // restarted thread delivers it below.
    send_to(r, "unheard");

    ASSERT_EQ(M4STACK_receptionStop(&reception), 0u);
    EXPECT_EQ(r.calls.load(), calls);
    M4OSA_UInt32 state = 0;
    ASSERT_EQ(M4OSA_threadSyncGetState(reception.thread, &state), 0u);
    EXPECT_EQ(state, 256u);

    // The thread starts again after a stop.
    ASSERT_EQ(M4STACK_receptionAddSocketHandler(&reception, &r.handler), 0u);
    ASSERT_EQ(M4STACK_receptionStart(&reception), 0u);
    // Two in total: "hello" from the first run and "unheard" from this one.
    ASSERT_TRUE(r.wait_for(2));
    EXPECT_EQ(r.got[1], "unheard");
    ASSERT_EQ(M4STACK_receptionStop(&reception), 0u);
    ASSERT_EQ(M4STACK_receptionClose(&reception), 0u);
    EXPECT_EQ(posix_net_open_count(), open_before + 1); // only the receiver's own socket
}

TEST(Reception, PeerHangUpEndsTheThreadThroughTheStopCallback)
{
    // A TCP connection whose far end closes: the handler reports the failure, the thread ends.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname reads it back for the client.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);

    M4STACK_SocketHandler tcp{};
    M4STACK_NetAddress server = loopback(ntohs(at.sin_port));
    M4STACK_NetAddress local{};
    ASSERT_EQ(posix_net().socketOpen(&tcp.socket, &server, M4STACK_kSocketStream, &local), 0u);
    ASSERT_EQ(posix_net().socketConnect(tcp.socket), 0u);
    // The connection waits in the listener's backlog, so connect and accept can follow each other
    // on one thread.
    const int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    // Returns the receive code unchanged: once the far end has closed, that code is the failure
    // which ends the thread.
    tcp.read = [](M4OSA_Context context) -> M4OSA_ERR {
        auto* h = static_cast<M4STACK_SocketHandler*>(context);
        M4OSA_UInt8 buffer[16];
        M4OSA_UInt32 length = sizeof buffer;
        return posix_net().socketReceive(h->socket, buffer, &length);
    };
    // No Receiver surrounds this handler, so it serves as its own context.
    tcp.context = &tcp;

    M4STACK_Reception reception;
    ASSERT_EQ(M4STACK_receptionOpen(&reception, &posix_net()), 0u);
    StopNotice stopped;
    M4STACK_receptionSetStopCallback(&reception, &StopNotice::fire, &stopped);
    ASSERT_EQ(M4STACK_receptionAddSocketHandler(&reception, &tcp), 0u);
    ASSERT_EQ(M4STACK_receptionStart(&reception), 0u);
    ::close(accepted);
    ASSERT_TRUE(stopped.wait());
    // The stop callback runs just before the thread object goes back to opened.
    ASSERT_TRUE(zjx::testing::wait_until([&] {
        M4OSA_UInt32 state = 0;
        return M4OSA_threadSyncGetState(reception.thread, &state) == 0 && state == 256u;
    }));
    // The thread has already ended by itself. Stopping it again must still succeed and must not
    // run the callback a second time, hence the count of 1.
    ASSERT_EQ(M4STACK_receptionStop(&reception), 0u);
    EXPECT_EQ(stopped.count, 1);
    ASSERT_EQ(M4STACK_receptionClose(&reception), 0u);
    (void)posix_net().socketClose(tcp.socket);
    ::close(listener);
}
