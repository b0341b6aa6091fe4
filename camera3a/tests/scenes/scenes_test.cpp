// The scenes module: the built-in scene table, a scene record written with dtpc, and the
// lookup by view-finder mode and scene id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtp_author.h"
#include "scenes.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

// Looks scenes up the way the framework does: create a handle from a DTP list, set view finder and
// scene with control, fetch the settings with process, then delete the handle. load turns DTP text
// into a list that the test must free, and settings_of runs the control and process steps and
// copies the resulting chain into a vector. The tests differ mainly in whether the list holds a
// usable scene record. This debug level is global to the process, so the test that changes it has
// to put it back.
extern uint32_t fwscene_level;

namespace {

// Returns the settings as id and value pairs, with the terminating node included, so the size is
// one more than the number of settings. An unknown scene is not an error: process still returns 0,
// and only the null settings pointer, reported through found, tells it apart from a scene without
// settings.
std::vector<std::pair<uint32_t, int32_t>> settings_of(
    void* handle, uint32_t vf, uint32_t scene, bool* found)
{
    scene_control_in control{vf, scene};
    EXPECT_EQ(scenes_control(handle, &control), 0);
    scene_entry entry{99, nullptr};
    EXPECT_EQ(scenes_process(handle, &entry, nullptr), 0);
    *found = entry.settings != nullptr;
    std::vector<std::pair<uint32_t, int32_t>> list;
    for (const scene_setting* s = entry.settings; s; s = s->next) {
        list.emplace_back(s->id, s->value);
        if (s->id == 0) {
            EXPECT_EQ(s->next, nullptr) << "the terminating node ends the list";
        }
    }
    return list;
}

// The caller frees the list with ts_dtp_free. Failures are reported with EXPECT because ASSERT
// cannot be used in a function that returns a value, so the test goes on after one.
ts_dtp* load(const std::string& text)
{
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(dtp_author_compile(text, &image, &error)) << error;
    ts_dtp* list = nullptr;
    EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    return list;
}

TEST(Scenes, BuiltInTable)
{
    // A camera whose DTP files hold no scene record.
    ts_dtp* list = load("file order=le\nrecord alg=AE id=9 mode=ALL key1=0 key2=0 version=1\n"
                        "u8 1\nend\n");
    fw_algo_create_in in{nullptr, list};
    void* handle = nullptr;
    ASSERT_EQ(scenes_create(&handle, &in), 0);
    bool found = false;
    auto a = settings_of(handle, 1, 2, &found);
    ASSERT_EQ(a.size(), 12u) << "eleven settings and the terminating node";
    // A setting's position is not its id: here id 12 stands at index 10, and in the night scene
    // below at index 8.
    EXPECT_EQ(a[10], (std::pair<uint32_t, int32_t>{12, 30})) << "AE frame rate last";
    EXPECT_EQ(a[11].first, 0u);
    auto night = settings_of(handle, 0, 13, &found);
    EXPECT_EQ(night[0], (std::pair<uint32_t, int32_t>{1, 2})) << "night: AE mode night";
    EXPECT_EQ(night[8], (std::pair<uint32_t, int32_t>{12, 5}));
    auto manual = settings_of(handle, 0, 1, &found);
    EXPECT_TRUE(found);
    // Scene 1 is known but changes nothing, so it gives a list of one node where an unknown scene
    // gives none.
    EXPECT_EQ(manual.size(), 1u) << "scene 1: the terminating node alone";
    for (uint32_t scene : {0u, 15u}) {
        settings_of(handle, 0, scene, &found);
        EXPECT_FALSE(found) << scene;
    }
    settings_of(handle, 2, 2, &found);
    EXPECT_FALSE(found) << "no group for view-finder mode 2";
    ASSERT_EQ(scenes_delete(handle), 0);
    // The built-in data survive a delete.
    ASSERT_EQ(scenes_create(&handle, &in), 0);
    // The second handle sees the same table, so deleting the first one freed nothing that is
    // shared.
    EXPECT_EQ(settings_of(handle, 1, 2, &found).size(), 12u);
    ASSERT_EQ(scenes_delete(handle), 0);
    fw_algo_version v{};
    EXPECT_EQ(scenes_version(&v), 0);
    EXPECT_EQ(v.framework_type, 3u);
    EXPECT_EQ(v.version, 0x1000u);
    EXPECT_EQ(scenes_create(nullptr, &in), 1);
    EXPECT_EQ(scenes_delete(nullptr), 1);
    (void)ts_dtp_free(list);
}

// Every operation traces its entry and its successful exit under the trace bit.
TEST(Scenes, OperationsTraceEntryAndExit)
{
    ts_dtp* list = load("file order=le\nrecord alg=AE id=9 mode=ALL key1=0 key2=0 version=1\n"
                        "u8 1\nend\n");
    fw_algo_create_in in{nullptr, list};
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    FILE* saved = stddbg;
    const uint32_t level = fwscene_level;
    stddbg = log;
    fwscene_level = 0x7 | 0x8;
    void* handle = nullptr;
    // From here until the level and stream are restored, results are only stored. An ASSERT that
    // failed in between would return at once and leave the other tests logging to this file.
    const int created = scenes_create(&handle, &in);
    bool found = false;
    if (created == 0)
        (void)settings_of(handle, 1, 2, &found);
    const int deleted = created == 0 ? scenes_delete(handle) : 1;
    fwscene_level = level;
    stddbg = saved;
    (void)ts_dtp_free(list);
    ASSERT_EQ(created, 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(found);
    std::string text;
    // Going back to the start is also what allows reading from a stream that was just written.
    rewind(log);
    for (int ch; (ch = fgetc(log)) != EOF;)
        text += char(ch);
    fclose(log);
    // Each search starts after the previous match, so the eight lines must appear in this order,
    // not merely somewhere in the log.
    size_t at = 0;
    for (const char* op : {"scenes_create", "scenes_control", "scenes_process", "scenes_delete"})
        for (const char* line : {": SCN : Enter\n", ": SCN : Exit ok\n"}) {
            const size_t found_at = text.find(std::string(op) + line, at);
            ASSERT_NE(found_at, std::string::npos) << op << line << text;
            at = found_at + 1;
        }
}

// Builds one scene of the record: its id, a fixed word and 13 pairs, 28 words in all. The pairs
// are taken by value, so padding them leaves the caller's vector as it was.
std::string scene_words(uint32_t id, std::vector<std::pair<uint32_t, int32_t>> pairs)
{
    std::string text = "u32 " + std::to_string(id) + " 100\n";
    // Pads with zero pairs up to 13, because a scene takes the same room however few settings it
    // has; otherwise the next scene would be read from the wrong place.
    pairs.resize(13, {0, 0});
    for (auto [k, v] : pairs)
        text += "u32 " + std::to_string(k) + "\ni32 " + std::to_string(v) + "\n";
    return text;
}

TEST(Scenes, RecordFromTheTuningFiles)
{
    std::vector<std::pair<uint32_t, int32_t>> all13;
    for (uint32_t i = 1; i <= 13; ++i)
        all13.emplace_back(i, int32_t(i * 10));
    std::string text = "file order=be\nrecord alg=SCENE id=1 mode=ALL key1=0 key2=0 version=1\n"
                       "u32 1 2 3\n"                   // words A and B, three groups
                       "u32 0 2\n"                     // group: view finder 0, two scenes
        + scene_words(5, {{1, 5}, {0, 0}, {7, 1}})     // the pairs after the first 0 are ignored
        + scene_words(6, all13) + "u32 0 1\n"          // a second group of view finder 0
        + scene_words(7, {{1, 3}}) + "u32 1 0\nend\n"; // view finder 1 without scenes
    ts_dtp* list = load(text);
    fw_algo_create_in in{nullptr, list};
    void* handle = nullptr;
    ASSERT_EQ(scenes_create(&handle, &in), 0);
    bool found = false;
    auto five = settings_of(handle, 0, 5, &found);
    // The pair 1, 5 and the terminating node: the zero id in second place ends the list, so the
    // pair 7, 1 after it is not seen.
    ASSERT_EQ(five.size(), 2u);
    EXPECT_EQ(five[0], (std::pair<uint32_t, int32_t>{1, 5}));
    auto six = settings_of(handle, 0, 6, &found);
    // The record has room for just 13 pairs and this scene uses them all, so the terminating node
    // is not taken from the record.
    EXPECT_EQ(six.size(), 14u) << "thirteen settings and the terminating node";
    EXPECT_EQ(six[12], (std::pair<uint32_t, int32_t>{13, 130}));
    settings_of(handle, 0, 7, &found);
    EXPECT_FALSE(found) << "only the first group of a view-finder mode is searched";
    settings_of(handle, 1, 2, &found);
    // The built-in table does have scene 2 for view finder 1, so this shows that a record replaces
    // the table as a whole and does not add to it.
    EXPECT_FALSE(found);
    ASSERT_EQ(scenes_delete(handle), 0);
    (void)ts_dtp_free(list);

    // A record whose counts it cannot hold falls back to the built-in table.
    list = load("file order=le\nrecord alg=SCENE id=1 mode=ALL key1=0 key2=0 version=1\n"
                "u32 1 2 1 0 500\nend\n");
    // The record claims 500 scenes in its one group but ends right there. Create still succeeds,
    // and the lookup below finds the built-in scene of 11 settings.
    in.dtp = list;
    ASSERT_EQ(scenes_create(&handle, &in), 0);
    EXPECT_EQ(settings_of(handle, 0, 2, &found).size(), 12u);
    ASSERT_EQ(scenes_delete(handle), 0);
    (void)ts_dtp_free(list);
}

} // namespace
