// The events thread inside a real HAL object on the simulated camera: subscriptions carried
// out on the thread, statistics events delivered only once their queue took the ISP buffer,
// the newest of several pending events, HS/VS and time-out events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "entities_camera.h"
#include "hal_ent_events.h"
#include "hal_ipipe.h"
#include "hal_manager.h"
#include "hal_stat.h"
#include "zqt_dbg.h"

namespace {

// What the callbacks saw, handed from the events thread to the test.
struct delivered {
    // Held for every access to events: the callback writes from the events thread while the test
    // thread waits and reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<hat_event> events;

    // Static so that it can be registered as a plain function pointer; self is the &seen_ handed
    // over at registration. The event is copied under the lock, so the test never reads through
    // the caller's pointer.
    static int callback(void* self, const hat_event* event)
    {
        auto* d = static_cast<delivered*>(self);
        std::lock_guard<std::mutex> lock(d->mutex);
        d->events.push_back(*event);
        d->changed.notify_all();
        return 0;
    }

    // Returns true as soon as at least count events have arrived, also when they came before the
    // call, and false after five seconds. Nothing is removed, so a test follows it with take() and
    // checks the exact number there.
    bool wait_for(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(
            lock, std::chrono::seconds(5), [&] { return events.size() >= count; });
    }

    // Hands over everything collected so far and leaves events empty, so the next wait_for()
    // counts from zero again. The result is built while the lock is still held.
    std::vector<hat_event> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(events);
    }
};

// Builds a HAL with a video node and an ISP node and sets up all that a subscription needs before
// a test registers its callback. The HAL is destroyed in TearDown, before the members go, so
// camera_ and seen_ are still there while it shuts down.
class EventsThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The nodes are described before the HAL is configured with their paths. extra_ comes
        // last, so its lines belong to the ISP node.
        camera_.describe(std::string("device ") + entities_camera::kVideo
            + "\ncard omap3isp/v4l2/none/none\n" + "device " + entities_camera::kIsp
            + "\ncard omap3isp/private/none/none\n" + extra_);
        hal_ = hai_manager_create();
        ASSERT_NE(nullptr, hal_);
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, entities_camera::kVideo, 0));
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_AEWB, 0, entities_camera::kIsp, 0));
        // AF and histogram name the AEWB subdevice and pass no path, where the two calls above
        // give a node of their own.
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_AF, HAT_SUBDEV_AEWB, nullptr, 0));
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_HIST, HAT_SUBDEV_AEWB, nullptr, 0));
        // Statistics objects and the memory output, where the pipe's events are registered.
        hat_ipipe_object_cfg list[]
            = {{HAT_IPIPE_OBJECT_AEWB, HAT_SUBDEV_AEWB, 0}, {HAT_IPIPE_OBJECT_AF, HAT_SUBDEV_AF, 0},
                {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
        ASSERT_EQ(0, hai_ipipe_configure(hal_, 0, 3, list));
        ASSERT_EQ(0, hai_ipipe_enable(hal_, 0));
        // Only the AEWB and AF queues are configured. A statistics event is delivered only after
        // its queue took the ISP buffer, so tests for these two types depend on this step.
        ASSERT_EQ(0, hai_stat_config(hal_, 0, HAT_STAT_AEWB, 1, 4096));
        ASSERT_EQ(0, hai_stat_config(hal_, 0, HAT_STAT_AF, 1, 4096));
        // Drops the requests made during setup, so that the counts in the tests cover only their
        // own calls.
        camera_.take_requests();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when there may be no HAL to
        // destroy.
        if (hal_ != nullptr)
            (void)hai_manager_destroy(hal_);
    }

    // Reaches below the public interface to the entity's own context, for its flags and for calls
    // that skip the callback registration. Returns null when the events context is not found.
    hatp_ent_events_ctx* entity()
    {
        void* ctx = nullptr;
        (void)haip_mngr_get_ctx(hal_, HAT_ENTITY_EVENTS, &ctx, nullptr);
        return ctx != nullptr ? static_cast<hatp_events_ctx*>(ctx)->entity : nullptr;
    }

    // Must be filled before EventsThread::SetUp() runs, as the camera description is put together
    // there.
    std::string extra_; // more lines for the ISP node
    entities_camera camera_;
    hat_handle* hal_ = nullptr;
    delivered seen_;
};

// Same fixture with an ISP node that answers each subscription with EINVAL. The line is set before
// the base SetUp, which reads it.
class EventsRefused : public EventsThread {
protected:
    void SetUp() override
    {
        extra_ = "fail VIDIOC_SUBSCRIBE_EVENT EINVAL\n";
        EventsThread::SetUp();
    }
};

TEST_F(EventsRefused, RefusedSubscriptionDeliversNothingAndIsRetried)
{
    // Registration reports success although the driver refuses the subscription; the refusal shows
    // only in the request log and in the entity's flags.
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, delivered::callback, &seen_));
    EXPECT_EQ(1u, camera_.take_requests("VIDIOC_SUBSCRIBE_EVENT refused").size());
    // The event type is the bit number in flags. The bit stays clear after a refusal, and that
    // makes the next registration ask the driver again.
    EXPECT_EQ(0u, entity()->flags & (1u << HAT_EVENT_TYPE_AEWB));
    ASSERT_EQ(0, haip_ent_events_register_event(entity(), 0, HAT_EVENT_TYPE_AEWB));
    // One and not two, because the first refusal was already taken out of the log above.
    EXPECT_EQ(1u, camera_.take_requests("VIDIOC_SUBSCRIBE_EVENT refused").size()); // tried again
    ASSERT_TRUE(camera_.raise("aewb"));
    EXPECT_TRUE(camera_.take_requests("DQEVENT").empty());
    EXPECT_TRUE(seen_.take().empty());
}

TEST_F(EventsThread, StatisticsEventReachesTheCallbackWithItsBuffer)
{
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, delivered::callback, &seen_));
    auto subscribed = camera_.take_requests("VIDIOC_SUBSCRIBE_EVENT");
    ASSERT_EQ(1u, subscribed.size()); // done on the thread before the registration returned
    // The driver is asked for the V4L2 id of the event, not the HAL type; EventsTable below lists
    // the pairs.
    EXPECT_TRUE(has_fields(subscribed[0], {"type=0x8000101"})) << subscribed[0];

    ASSERT_TRUE(camera_.raise("aewb"));
    ASSERT_TRUE(seen_.wait_for(1));
    std::vector<hat_event> events = seen_.take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(HAT_EVENT_TYPE_AEWB, events[0].type);
    EXPECT_EQ(1u, events[0].avail);
    // The event does not name its frame: the index is -1 and the frame number comes with the
    // buffer pulled below.
    EXPECT_EQ(-1, events[0].frame_index);
    EXPECT_NE(0u, events[0].time[0]);

    hat_stat_buffer stat = {};
    // No wait is needed here, since the event was delivered only after the queue had taken the
    // buffer.
    ASSERT_EQ(0, hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AEWB, &stat));
    EXPECT_EQ(1, stat.frame); // the frame that just ended
    ASSERT_NE(nullptr, stat.buffer);
    EXPECT_EQ(1, static_cast<const uint16_t*>(stat.buffer)[0]);
    EXPECT_EQ(0, hai_stat_push_and_unlock(hal_, 0, HAT_STAT_AEWB, &stat));
}

TEST_F(EventsThread, OnePassDeliversTheNewestOfSeveralEvents)
{
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AF, delivered::callback, &seen_));
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, delivered::callback, &seen_));
    // Three AF frames pending at one wake-up: one event, whose buffer holds the third frame.
    ASSERT_TRUE(camera_.raise("af 3", 3));
    ASSERT_TRUE(seen_.wait_for(1));
    ASSERT_TRUE(camera_.raise("aewb")); // a later event: anything else pending came before it
    ASSERT_TRUE(seen_.wait_for(2));
    std::vector<hat_event> events = seen_.take();
    // Delivering each AF frame separately would put an AF event at index 1 or make the total
    // larger than two.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(HAT_EVENT_TYPE_AF, events[0].type);
    EXPECT_EQ(HAT_EVENT_TYPE_AEWB, events[1].type);
    hat_stat_buffer stat = {};
    ASSERT_EQ(0, hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AF, &stat));
    // The single buffer belongs to the newest frame, so frames 1 and 2 were passed over.
    EXPECT_EQ(3, stat.frame);
    EXPECT_EQ(-1, hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AF, &stat)); // only one was filled
}

TEST_F(EventsThread, RegisteringTwiceSubscribesOnceAndUnregisteringUnsubscribes)
{
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, delivered::callback, &seen_));
    // The second registration goes straight to the entity. Its flag bit is already set, so no
    // further request is sent and the count below stays at one for both calls.
    ASSERT_EQ(0, haip_ent_events_register_event(entity(), 0, HAT_EVENT_TYPE_AEWB));
    EXPECT_EQ(1u, camera_.take_requests("VIDIOC_SUBSCRIBE_EVENT").size());
    ASSERT_EQ(0, hai_events_unregister_event(hal_, 0, HAT_EVENT_TYPE_AEWB));
    EXPECT_EQ(1u, camera_.take_requests("VIDIOC_UNSUBSCRIBE_EVENT").size());
    // The bit is cleared together with the driver's subscription; a bit left set would keep a
    // later registration from subscribing.
    EXPECT_EQ(0u, entity()->flags & (1u << HAT_EVENT_TYPE_AEWB));
}

TEST_F(EventsThread, HsVsEventCarriesOnlyItsType)
{
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_HS_VS, delivered::callback, &seen_));
    auto subscribed = camera_.take_requests("VIDIOC_SUBSCRIBE_EVENT");
    ASSERT_EQ(1u, subscribed.size());
    // rfind with position 0 is a prefix test: the logged request begins with the path of the node
    // it was sent to.
    EXPECT_EQ(0u, subscribed[0].rfind(entities_camera::kVideo, 0))
        << subscribed[0]; // the memory output's node
    ASSERT_TRUE(camera_.raise("hsvs"));
    ASSERT_TRUE(seen_.wait_for(1));
    hat_event e = seen_.take()[0];
    EXPECT_EQ(HAT_EVENT_TYPE_HS_VS, e.type);
    EXPECT_EQ(0u, e.time[0] + e.time[1] + e.avail);
    // Zero here, where statistics and time-out events carry -1.
    EXPECT_EQ(0, e.frame_index);
}

// A frame's V-sync opens it, its statistics close it: the V-sync handler has run before the
// statistics of the same frame are delivered, whatever the order of the events in one pass.
TEST_F(EventsThread, AFramesVsyncComesBeforeItsStatistics)
{
    // AEWB is registered before HS/VS, the reverse of the expected delivery, so the order of
    // registration cannot produce the right result by itself.
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, delivered::callback, &seen_));
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_HS_VS, delivered::callback, &seen_));
    for (int frame = 1; frame <= 5; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(camera_.raise("frame"));
        // Each round waits for its own pair and takes it, so a surplus event from one frame would
        // break the count of the next.
        ASSERT_TRUE(seen_.wait_for(2));
        std::vector<hat_event> events = seen_.take();
        ASSERT_EQ(2u, events.size());
        EXPECT_EQ(HAT_EVENT_TYPE_HS_VS, events[0].type);
        EXPECT_EQ(HAT_EVENT_TYPE_AEWB, events[1].type);
        hat_stat_buffer stat = {};
        // The buffer goes back in every round. A statistics event depends on the queue taking the
        // ISP buffer, so one kept here could hold back the event of a later frame.
        ASSERT_EQ(0, hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AEWB, &stat));
        EXPECT_EQ(0, hai_stat_push_and_unlock(hal_, 0, HAT_STAT_AEWB, &stat));
    }
}

TEST_F(EventsThread, TimeoutEventsOnlyWithATimeoutSet)
{
    // The time-out counts from the thread's next poll: the subscribe command wakes it.
    ASSERT_EQ(0, haip_ent_events_set_timeout(entity(), 5));
    ASSERT_EQ(
        0, hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_TIMEOUT, delivered::callback, &seen_));
    // The filter without the VIDIOC_ prefix covers subscribe and unsubscribe requests alike.
    EXPECT_TRUE(camera_.take_requests("SUBSCRIBE").empty()); // no device event behind it
    ASSERT_TRUE(seen_.wait_for(1));
    hat_event e = seen_.take()[0];
    EXPECT_EQ(HAT_EVENT_TYPE_TIMEOUT, e.type);
    EXPECT_EQ(-1, e.frame_index);
    EXPECT_EQ(0u, e.avail);
}

// Checks the mapping functions without a camera. The last row is a type outside the known ones: it
// falls back to id 0, the memory output and the name "None".
TEST(EventsTable, TypesIdsAndObjects)
{
    struct row {
        uint32_t type, id, object;
        const char* name;
    } const rows[] = {
        {HAT_EVENT_TYPE_AEWB, 0x08000101, HAT_IPIPE_OBJECT_AEWB, "HAT_EVENT_TYPE_AEWB"},
        {HAT_EVENT_TYPE_AF, 0x08000102, HAT_IPIPE_OBJECT_AF, "HAT_EVENT_TYPE_AF"},
        {HAT_EVENT_TYPE_HIST, 0x08000103, HAT_IPIPE_OBJECT_HIST, "HAT_EVENT_TYPE_HIST"},
        {HAT_EVENT_TYPE_HS_VS, 0x08000104, HAT_IPIPE_OBJECT_MEMORY_DST, "HAT_EVENT_TYPE_HS_VS"},
        {HAT_EVENT_TYPE_TIMEOUT, 0, HAT_IPIPE_OBJECT_MEMORY_DST, "HAT_EVENT_TYPE_TIMEOUT"},
        {9, 0, HAT_IPIPE_OBJECT_MEMORY_DST, "None"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.id, haips_events_hal_to_v4l2_event(r.type));
        EXPECT_EQ(r.object, haips_events_type_to_object(r.type));
        EXPECT_STREQ(r.name, haips_events_type_name(r.type));
        // Id 0 stands for "no device event" and is shared by the time-out and the unknown type, so
        // it cannot be mapped back to one type.
        if (r.id != 0) {
            EXPECT_EQ(r.type, haips_events_v4l2_to_hal_event(r.id));
        }
    }
    // An id just past the HS/VS one is unknown and gives type 0.
    EXPECT_EQ(0u, haips_events_v4l2_to_hal_event(0x08000105));
}

} // namespace

// Every entity module's debug variable is found in the linker section of a program that links
// the framework whole, with its name, description and initial level.
extern "C" dbg_variable __start_zqtdbgvarlist[] __attribute__((weak));
// The linker defines the __start_ and __stop_ symbols for a section whose name is a C identifier.
// Being weak, they resolve to null instead of failing the link when no such section exists.
extern "C" dbg_variable __stop_zqtdbgvarlist[] __attribute__((weak));

namespace {

// Looks up each module by name in the section, in whatever order the linker placed the entries,
// and compares the texts byte for byte.
TEST(EntityDebugModules, AllInTheSection)
{
    struct module {
        const char *name, *description;
        uint32_t level;
    } const modules[] = {
        {"halmedv4l", "HAL Media Entity - V4L2", 7},
        {"halcamsen", "HAL Private - Camera Sensor Commmon", 7},
        {"halvirt", "HAL Private - Camera Sensor - Virtual", 7},
        {"halimx072", "HAL Private - Camera Sensor - IMX072", 7},
        {"halcamled", "HAL Private - Camera Flash - Led", 7},
        {"halflashadp", "HAL Private - Camera Flash - RT8515", 7},
        {"halcamdummy", "HAL Private - Camera Flash - Dummy", 7},
        {"halcamisp", "HAL Private - Camera ISP Private", 7},
        {"halcamevn", "HAL Private - Events", 7},
    };
    // A null start means that the section is absent, so the test ends here before walking it.
    ASSERT_NE(nullptr, __start_zqtdbgvarlist);
    for (const module& m : modules) {
        const dbg_variable* found = nullptr;
        // __stop_zqtdbgvarlist is one past the last entry. The magic is compared first, so the
        // name is looked at only in entries that carry it.
        for (const dbg_variable* v = __start_zqtdbgvarlist; v < __stop_zqtdbgvarlist; v++)
            if (strcmp(v->magic, ZQT_DBG_MAGIC) == 0 && strcmp(v->name, m.name) == 0)
                found = v;
        ASSERT_NE(nullptr, found) << m.name;
        EXPECT_STREQ(m.description, found->description);
        // The entry holds a pointer to the level, so this reads the value in force now; it equals
        // the initial one only while nothing in the program has changed it.
        EXPECT_EQ(m.level, *found->level) << m.name;
    }
}

} // namespace
