// Acceptance of the installed auto-focus library out/lib/libfocusrig_2.0.so as the phone runs
// it: inside the installed kelvard, on the installed simulated camera (its DW9716 lens: 0 to
// 1023, 20 us a unit, infinity sharp at 80, 10 cm at 800; the module EEPROM) with the
// installed AF tuning, asked through the installed client library. A single auto focus ends
// where the simulated subject is sharp, and the lens was moved there.
#include "camera_rig.h"

namespace {

using camera_rig::read_file;

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new camera_rig::PrivateRoot);

uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); }
void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

class FocusrigAcceptance : public camera_rig::CameraRig {
protected:
    // The target of the last move or script the simulated lens was given; -1 before any.
    int last_lens_target() const
    {
        std::istringstream log(read_file(record_));
        std::string line;
        int target = -1;
        while (std::getline(log, line)) {
            size_t at = line.find(" target=");
            if ((line.find("LENS move") != std::string::npos
                    || line.find("LENS script") != std::string::npos)
                && at != std::string::npos)
                target = atoi(line.c_str() + at + 8);
        }
        return target;
    }
};

struct Subject {
    double cm;
};
void PrintTo(const Subject& s, std::ostream* os) { *os << s.cm << " cm"; }

class FocusrigAcceptanceSubject : public FocusrigAcceptance,
                                  public ::testing::WithParamInterface<Subject> { };

TEST_P(FocusrigAcceptanceSubject, SingleAutoFocusEndsWhereTheSubjectIsSharp)
{
    const double cm = GetParam().cm;
    describe("subject " + std::to_string(cm) + "\n");
    start_kelvard();
    connect();
    ASSERT_EQ(calls_.init(handle_), 0) << read_file(log_);
    camera_rig::Settings settings{};
    ASSERT_EQ(calls_.read_settings(handle_, &settings), 0);
    put_le32(settings.bytes + 68, 0); // focus mode: auto
    ASSERT_EQ(calls_.write_settings(handle_, &settings), 0);
    ASSERT_EQ(calls_.view_finder(handle_, 1), 0) << read_file(log_);
    ASSERT_EQ(calls_.a_focus(handle_, 1), 0) << read_file(log_);
    // The status's AF state: 1 failed, 2 succeeded.
    uint32_t state = 0;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            camera_rig::Status status{};
            state = calls_.read_status(handle_, &status) == 0 ? le32(status.bytes + 80) : 0;
            return state == 1 || state == 2;
        },
        std::chrono::seconds(9)))
        << "state " << state << "\n"
        << read_file(log_).substr(0, 8000);
    EXPECT_EQ(state, 2u) << "focused";
    // The subject is sharp at infinity + (macro - infinity) x 10 / distance; the search's fine
    // step is 1/64 of the travel between its stops.
    const int sharp = int(80 + (800 - 80) * 10 / cm + 0.5);
    camera_rig::MakerNote note{};
    ASSERT_EQ(calls_.read_maker_note(handle_, &note), 0);
    ASSERT_EQ(note.received, 16480u);
    const int final_position = int32_t(le32(note.data + 400 + 8));
    free(note.data);
    EXPECT_LE(std::abs(final_position - sharp), 12) << "final " << final_position;
    EXPECT_LE(std::abs(last_lens_target() - sharp), 13) << "the lens went there";
    EXPECT_EQ(calls_.a_focus(handle_, 0), 0);
    EXPECT_EQ(calls_.view_finder(handle_, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Distances, FocusrigAcceptanceSubject,
    ::testing::Values(Subject{100}, Subject{25}),
    [](const auto& info) { return std::to_string(int(info.param.cm)) + "cm"; });

} // namespace
