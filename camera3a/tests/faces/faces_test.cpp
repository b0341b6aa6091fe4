// Face stabilisation: faces pass after four consecutive updates at about the same place, with
// importance from size and distance to the frame centre, tuned by the DTP faces record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dtp_author.h"
#include "faces.h"
#include "ts_dtp.h"
#include "zjx/testing/log_capture.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(facesalgfw);
ZQT_DBG_EXTERN(fwfacesdtp);

namespace {

class Faces : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> image;
        std::string error;
        // Overlap coefficient 1, important above 5 % of the frame and within 25.5 % of the half
        // diagonal (squared).
        ASSERT_TRUE(dtp_author_compile("file order=le\nrecord alg=FACES id=1 mode=ALL key1=1 "
                                       "key2=0 version=1\nu8 1 50 255\nend\n",
            &image, &error))
            << error;
        ASSERT_EQ(ts_dtp_create(&list_, image.data(), uint32_t(image.size())), 0);
        fw_algo_create_in in{nullptr, list_};
        ASSERT_EQ(faces_create(&handle_, &in), 0);
        uint32_t mode = FACES_CTRL_MODE_NORMAL;
        ASSERT_EQ(faces_control(handle_, &mode), 0);
        in_.ft_frame_bound = {0, 0, 640, 480};
    }
    void TearDown() override
    {
        EXPECT_EQ(faces_delete(handle_), 0);
        (void)ts_dtp_free(list_);
    }
    fw_face_detect update(std::vector<faces_box> boxes, uint8_t enable = 1)
    {
        in_.faces = {};
        in_.faces.update = 0x63;
        in_.faces.enable = enable;
        in_.faces.face_num = int32_t(boxes.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            in_.faces.box[i] = boxes[i];
        fw_face_detect out{};
        EXPECT_EQ(faces_process(handle_, &in_, &out), 0);
        return out;
    }
    ts_dtp* list_ = nullptr;
    void* handle_ = nullptr;
    faces_process_in in_{};
};

const faces_box kCentre{220, 140, 200, 200}; // 13 % of the frame, centred
const faces_box kCorner{0, 0, 200, 200};     // large but far from the centre
const faces_box kSmall{310, 230, 20, 20};    // centred but small

TEST_F(Faces, PassAfterFourUpdatesWithImportance)
{
    for (int i = 0; i < 3; ++i) {
        fw_face_detect out = update({kCentre, kCorner});
        EXPECT_EQ(out.update, 0) << "update " << i << ": the empty list is unchanged";
        EXPECT_EQ(out.face_num, 0);
    }
    fw_face_detect out = update({kCentre, kCorner});
    EXPECT_EQ(out.update, 1);
    EXPECT_EQ(out.enable, 1);
    ASSERT_EQ(out.face_num, 2);
    EXPECT_EQ(out.box[1].left, 0);
    EXPECT_EQ(out.ft_imp_mask, 1) << "only the centred face is important";
    out = update({kCentre, kCorner});
    EXPECT_EQ(out.update, 0) << "the same list again";
    EXPECT_EQ(out.face_num, 2);

    // A new face between two stable ones: the output keeps the stable ones in input order.
    out = update({kCentre, kSmall, kCorner});
    ASSERT_EQ(out.face_num, 2);
    EXPECT_EQ(out.box[0].left, kCentre.left);
    EXPECT_EQ(out.box[1].left, kCorner.left);
    EXPECT_EQ(out.ft_imp_mask, 1);
}

TEST_F(Faces, NoUpdateTrackingOffAndFreshStarts)
{
    fw_face_detect out{};
    in_.faces = {};
    in_.faces.update = 0;
    in_.faces.enable = 1;
    in_.faces.face_num = 1;
    in_.faces.box[0] = kCentre;
    out.face_num = 9;
    EXPECT_EQ(faces_process(handle_, &in_, &out), 0);
    EXPECT_EQ(out.face_num, 0) << "no update: all zero";
    EXPECT_EQ(out.update, 0);
    out = update({kCentre}, 0);
    EXPECT_EQ(out.update, 0x63) << "tracking off is passed on";
    EXPECT_EQ(out.enable, 0);

    for (int i = 0; i < 4; ++i)
        out = update({kCentre});
    EXPECT_EQ(out.face_num, 1);
    out = update({});
    EXPECT_EQ(out.update, 0) << "an update without faces reports nothing";
    EXPECT_EQ(out.face_num, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(update({kCentre}).face_num, 0) << "a fresh history after the empty update";
    EXPECT_EQ(update({kCentre}).face_num, 1);
    EXPECT_EQ(faces_process(handle_, nullptr, &out), -1);
}

// With their dump layer on, the adapters print the records they pass (bound, flags, counter,
// mask and each face as height, left, top, width) and the parser its three values, or the
// three pointers when one is missing.
TEST_F(Faces, DumpsTheAdaptersRecordsAndTheTuning)
{
    const uint32_t alg_level = facesalgfw_level, dtp_level = fwfacesdtp_level;
    facesalgfw_level |= ZQT_DBG_LAYER(1);
    fwfacesdtp_level |= ZQT_DBG_LAYER(1);
    zjx::testing::LogCapture log;
    for (int i = 0; i < 4; ++i)
        (void)update({kCentre});
    faces_dtp_prms prms{};
    EXPECT_EQ(faces_dtp_process(&prms, list_), 0);
    EXPECT_EQ(faces_parse_dtp(&prms, nullptr, nullptr), -1);
    facesalgfw_level = alg_level;
    fwfacesdtp_level = dtp_level;
    for (const char* text :
        {"DATA_IN_PREPARE", "ft_frame_bound.left = 0", "ft_frame_bound.top = 0",
            "ft_frame_bound.width = 640", "ft_frame_bound.height = 480", "enable = 0", "update = 0",
            "counter = 1", " FACE  = 0 height = 200 left = 220 top = 140 width = 200",
            "DATA_OUT_POPULATE", "ft_imp_mask = 1", "FACESFWDTP :: search_faces_coef = 1",
            "FACESFWDTP :: imp_face_size_10perc = 50", "FACESFWDTP :: imp_face_dist_10perc = 255",
            "FACESFWDTP :: DTP_SUPPLY: EXIT", "FACESFWDTP :: dtp_data = ", "FACESFWDTP :: ehdl = "})
        EXPECT_TRUE(log.contains(text)) << text;
    EXPECT_TRUE(log.contains("FACESFWDTP :: out = 0x")) << "the parameters' address";
    size_t faces = 0;
    for (const zjx::testing::LogLine& line : log.taken())
        faces += line.message.find(" FACE  = 0 height = 200") != std::string::npos;
    EXPECT_EQ(faces, 5u) << "four updates in, the face passed on by the fourth";
}

TEST(FacesAlgorithm, OverlapAndWithoutTuning)
{
    EXPECT_EQ(faces_overlap_len(5, 3), 3);
    EXPECT_EQ(faces_overlap_len(-5, 3), 0);
    // Without a faces record every positive overlap matches and no face is important.
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(dtp_author_compile("file order=le\nrecord alg=AE id=7 mode=ALL key1=0 key2=0 "
                                   "version=1\nu8 0\nend\n",
        &image, &error));
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    fw_algo_create_in in{nullptr, list};
    void* handle = nullptr;
    ASSERT_EQ(faces_create(&handle, &in), 0);
    faces_process_in pin{};
    pin.ft_frame_bound = {0, 0, 640, 480};
    fw_face_detect out{};
    for (int i = 0; i < 4; ++i) {
        pin.faces = {};
        pin.faces.update = 1;
        pin.faces.enable = 1;
        pin.faces.face_num = 1;
        pin.faces.box[0] = {300 + i * 20, 220, 100, 100}; // drifting, still overlapping
        ASSERT_EQ(faces_process(handle, &pin, &out), 0);
    }
    EXPECT_EQ(out.face_num, 1);
    EXPECT_EQ(out.ft_imp_mask, 0);
    fw_algo_version v{};
    EXPECT_EQ(faces_version(&v), 0);
    EXPECT_EQ(v.framework_type, 7u);
    EXPECT_EQ(v.version, 10011u);
    EXPECT_EQ(faces_delete(handle), 0);
    (void)ts_dtp_free(list);
}

} // namespace
