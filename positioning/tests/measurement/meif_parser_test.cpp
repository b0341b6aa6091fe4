// The boot-phase message protocol: byte stuffing both ways, checksums, lost serials, garbage,
// the patch images' record framing and the packet-mode revision frame watcher.
#include <gtest/gtest.h>

#include "TpMeMeifParser.h"
#include "TpMePatchImages.h"
#include "TpMeSignals.h"
#include "link_fixture.h"

namespace {

// Records what the parser dispatches, reading the held message during the dispatch.
struct MeifListener : TpHsm {
    // Stays null until the MeifFixture constructor sets it, so no message may be dispatched before
    // then: Listen reads through it.
    TpMeMeifParser* parser = nullptr;
    std::vector<std::pair<int, int>> events;
    // Each message is copied, since the parser's held bytes are read while its event is being
    // dispatched.
    std::vector<std::vector<uint8_t>> messages;

    MeifListener() : TpHsm(&Initial)
    {
        TpHsm::FillReservedEvents();
        Init();
    }
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Listen);
        return nullptr;
    }
    static TpHsmState Listen(TpHsm* me, const TpHsmEvent* e)
    {
        auto* self = static_cast<MeifListener*>(me);
        // Signals below Q_USER_SIG are the state machine's own. They go up to Top unrecorded,
        // because the tests compare the event list exactly.
        if (e->sig < Q_USER_SIG)
            return &TpHsm::Top;
        self->events.emplace_back(e->sig, e->par);
        if (e->sig == AI2AI_MEIF_MESSAGE) {
            const uint8_t* m = self->parser->GetMessage();
            self->messages.emplace_back(m, m + self->parser->GetMessageLength());
        }
        return nullptr;
    }
};

struct MeifFixture {
    // Members are built in this order and destroyed in reverse, so the log outlives the parser,
    // and the listener and chip exist before the parser takes their addresses.
    PublishedLog log{0xFF, 0x1};
    WrittenBytes chip;
    MeifListener listener;
    TpMeMeifParser parser{&listener, &chip};
    MeifFixture() { listener.parser = &parser; }
    void Feed(const std::vector<uint8_t>& bytes) { parser.Receive(bytes.data(), bytes.size()); }
};

// A chip message on the wire: start, stuffed body (type, length, serials, payload, sum), end.
std::vector<uint8_t> ChipMessage(uint16_t type, uint8_t serial, const std::vector<uint8_t>& body)
{
    // The length counts type, length, serials and body but not the checksum: two body bytes give
    // 8. Its high byte is fixed at 0, so the body must stay within 249 bytes.
    std::vector<uint8_t> m = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8),
        static_cast<uint8_t>(body.size() + 6), 0, serial, 0};
    m.insert(m.end(), body.begin(), body.end());
    uint16_t sum = 0;
    for (uint8_t b : m)
        sum = static_cast<uint16_t>(sum + b);
    // The sum covers the unstuffed bytes before it and goes low byte first.
    m.push_back(static_cast<uint8_t>(sum));
    m.push_back(static_cast<uint8_t>(sum >> 8));
    std::vector<uint8_t> wire = {0xA5, 0x93};
    // Stuffing runs over the whole message, header included, while the start and end markers stay
    // single.
    for (uint8_t b : m) {
        wire.push_back(b);
        if (b == 0xA5)
            wire.push_back(b);
    }
    wire.push_back(0xA5);
    wire.push_back(0x68);
    return wire;
}

} // namespace

TEST(MeifParser, SendStuffsPayloadAndChecksumButNotTheHeader)
{
    MeifFixture f;
    const uint8_t payload[2] = {0xA5, 0x00};
    // The sum is 0xA5 + 8 + 1 + 0xA5 = 0x153, sent as 53 01. The doubled payload byte counts once.
    ASSERT_TRUE(f.parser.Send(0x00A5, payload, 2));
    EXPECT_EQ(f.chip.bytes,
        (std::vector<uint8_t>{0xA5, 0x93, 0xA5, 0x00, 0x08, 0x00, 0x01, 0x00, 0xA5, 0xA5, 0x00,
            0x53, 0x01, 0xA5, 0x68}));
    f.chip.bytes.clear();
    const uint8_t exact[2] = {0x98, 0x00}; // type 3 + length 8 + serial 2 + 0x98 = 0xA5
    // The parser numbers its messages, so this second send carries serial 2, and the expected sum
    // depends on that.
    ASSERT_TRUE(f.parser.Send(TP_MEIF_STATE_REQUEST, exact, 2));
    EXPECT_EQ(f.chip.bytes,
        (std::vector<uint8_t>{0xA5, 0x93, 0x03, 0x00, 0x08, 0x00, 0x02, 0x00, 0x98, 0x00, 0xA5,
            0xA5, 0x00, 0xA5, 0x68}));
    // Odd or oversize payloads are refused whole.
    f.chip.bytes.clear();
    EXPECT_FALSE(f.parser.Send(16, payload, 1));
    EXPECT_TRUE(f.chip.bytes.empty());
    // One assertion in total also shows that the two accepted sends raised none.
    EXPECT_EQ(f.log.sink.asserts.size(), 1u);
}

TEST(MeifParser, ReceiveUnstuffsAndReportsLostSerials)
{
    MeifFixture f;
    f.Feed(ChipMessage(TP_MEIF_ACK, 1, {0xA5, 0x01}));
    ASSERT_EQ(f.listener.messages.size(), 1u);
    // Six header bytes, two body bytes and two checksum bytes make 10, so the doubled 0xA5 is held
    // once.
    EXPECT_EQ(f.listener.messages[0].size(), 10u) << "one 0xA5 in the body";
    EXPECT_EQ(f.listener.messages[0][6], 0xA5);
    f.listener.events.clear();
    // Serials 1 then 3: the message with serial 2 was lost.
    f.Feed(ChipMessage(TP_MEIF_ACK, 3, {0, 0}));
    // The loss is reported before the message that revealed it, and that message is still
    // delivered.
    EXPECT_EQ(f.listener.events,
        (std::vector<std::pair<int, int>>{{AI2AI_MEIF_MESSAGE_LOST, 2}, {AI2AI_MEIF_MESSAGE, 0}}));
    // A wrong checksum, and stray bytes, are garbage.
    f.listener.events.clear();
    std::vector<uint8_t> bad = ChipMessage(TP_MEIF_ACK, 4, {1, 2});
    // Counting back past 68, A5 and the sum's high byte, this is the sum's low byte.
    bad[bad.size() - 4] ^= 0x10;
    f.Feed(bad);
    // The two stray bytes together add one garbage event, not one each.
    f.Feed({0x11, 0x22});
    EXPECT_EQ(f.listener.events,
        (std::vector<std::pair<int, int>>{{AI2AI_MEIF_GARBAGE, 0}, {AI2AI_MEIF_GARBAGE, 0}}));
}

TEST(MeifParser, PatchImagesAndRecords)
{
    const uint32_t sizes[4] = {279, 2737, 6407, 2462};
    for (int image = 0; image < 4; ++image) {
        uint32_t size = 0;
        const uint8_t* data = TpMeMeifImage(image, &size);
        ASSERT_EQ(size, sizes[image]);
        uint32_t records = 0, at = 0;
        while (at < size) {
            // A record begins with its own length, low byte first, and that length includes these
            // two bytes.
            const uint32_t length = data[at] | (data[at + 1] << 8);
            // This has to stop the test on failure: a length of 0 would never advance the loop.
            ASSERT_GE(length, 8u);
            ASSERT_LE(length, 2044u);
            at += length;
            ++records;
        }
        // The records must fill the image exactly; a last record running past the end would leave
        // a larger offset.
        EXPECT_EQ(at, size);
        if (image == 0) {
            EXPECT_EQ(records, 3u) << "the first variant's image goes as three records";
        }
        // A fresh fixture per image keeps the chip's bytes down to one message, so the fixed
        // offsets below hold.
        MeifFixture f;
        EXPECT_EQ(f.parser.SendPatchMsg(image, records - 1), 1);
        // The message length (payload + 6) is a multiple of four.
        const uint16_t length = static_cast<uint16_t>(f.chip.bytes[4] | (f.chip.bytes[5] << 8));
        EXPECT_EQ(length % 4, 0);
        // Record indexes start at 0, so the count itself is one past the last record and returns
        // 0.
        EXPECT_EQ(f.parser.SendPatchMsg(image, records), 0);
    }
}

TEST(MeifParser, RevisionFrameSwitchesOnlyForKnownRevisions)
{
    for (uint32_t revision : {0x2012B1F1u, 0x2016F1F1u, 0x200D87F1u}) {
        MeifFixture f;
        std::vector<uint8_t> frame = TpChipModel::Frame(0x40, 0, 7, {revision});
        f.Feed(frame);
        // Detection must be the first event. For the unknown revision, no event or a different
        // first event passes.
        const bool detected = !f.listener.events.empty()
            && f.listener.events[0].first == AI2AI_ECPU_VERSION_DETECTED;
        EXPECT_EQ(detected, revision != 0x200D87F1u) << std::hex << revision;
    }
    MeifFixture f;
    std::vector<uint8_t> frame = TpChipModel::Frame(0x40, 0, 7, {0x2012B1F1u});
    // The loop above detects this revision, so the flipped bit alone must prevent the switch.
    frame[frame.size() - 2] ^= 1;
    f.Feed(frame);
    // Other events are allowed here; just the detection is ruled out.
    for (const auto& e : f.listener.events)
        EXPECT_NE(e.first, AI2AI_ECPU_VERSION_DETECTED);
}
