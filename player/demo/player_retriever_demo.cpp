// The player's metadata demo: the media framework's metadata retriever over one file, as the
// gallery and the music application ask it. In a private root whose /system/lib holds the media
// engine library the retriever loads by name, it prints every metadata text the file has
// ("KEY=value" lines), writes the frame it gives for a thumbnail as a binary PPM and the album
// art as it is.
//   player_retriever_demo ENGINE_LIBRARY MEDIA_FILE THUMBNAIL.ppm [ALBUM_ART_FILE]
// The private root is made under ZJX_BUILD_DIR (else /tmp).
#include "private_system.h"
#include "tarsel_metadata_retriever.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace android;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// RGB565 words (little-endian) widened to 8 bits a channel.
bool write_thumbnail(const std::string& path, const VideoFrame& frame)
{
    if (frame.mWidth == 0 || frame.mHeight == 0
        || frame.mSize < size_t(frame.mWidth) * frame.mHeight * 2)
        return false;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << frame.mWidth << " " << frame.mHeight << "\n255\n";
    for (size_t i = 0; i < size_t(frame.mWidth) * frame.mHeight; ++i) {
        const unsigned p = frame.mData[2 * i] | (frame.mData[2 * i + 1] << 8);
        const unsigned r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
        const char rgb[3]
            = {char((r << 3) | (r >> 2)), char((g << 2) | (g >> 4)), char((b << 3) | (b >> 2))};
        out.write(rgb, 3);
    }
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s ENGINE_LIBRARY MEDIA_FILE THUMBNAIL.ppm [ALBUM_ART_FILE]\n",
            argv[0]);
        return 2;
    }
    const std::string engine = read_file(argv[1]);
    if (engine.empty()) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string entered = enter_private_system();
    if (!entered.empty()) {
        fprintf(stderr, "private root: %s\n", entered.c_str());
        return 1;
    }
    mkdir("/system/lib", 0755);
    if (!write_private_file(TarselMetadataRetrieverVisualOn::kLibraryPath, engine)) {
        fprintf(stderr, "cannot place the engine library\n");
        return 1;
    }
    sp<TarselMetadataRetriever> retriever = new TarselMetadataRetriever();
    if (retriever->setDataSource(argv[2]) != 0) {
        fprintf(stderr, "the retriever refused %s\n", argv[2]);
        return 1;
    }
    static const struct {
        int key;
        const char* name;
    } keys[] = {{METADATA_KEY_TITLE, "title"}, {METADATA_KEY_ARTIST, "artist"},
        {METADATA_KEY_ALBUM, "album"}, {METADATA_KEY_ALBUMARTIST, "album artist"},
        {METADATA_KEY_AUTHOR, "author"}, {METADATA_KEY_COMPOSER, "composer"},
        {METADATA_KEY_GENRE, "genre"}, {METADATA_KEY_YEAR, "year"}, {METADATA_KEY_DATE, "date"},
        {METADATA_KEY_CD_TRACK_NUMBER, "track"}, {METADATA_KEY_DISC_NUMBER, "disc"},
        {METADATA_KEY_COMMENT, "comment"}, {METADATA_KEY_COPYRIGHT, "copyright"},
        {METADATA_KEY_WRITER, "writer"}, {METADATA_KEY_MIMETYPE, "mime type"},
        {METADATA_KEY_DURATION, "duration (ms)"}, {METADATA_KEY_NUM_TRACKS, "tracks"},
        {METADATA_KEY_CODEC, "codec"}, {METADATA_KEY_BIT_RATE, "bit rate"},
        {METADATA_KEY_FRAME_RATE, "frame rate"}, {METADATA_KEY_VIDEO_FORMAT, "video format"},
        {METADATA_KEY_VIDEO_WIDTH, "video width"}, {METADATA_KEY_VIDEO_HEIGHT, "video height"}};
    for (const auto& k : keys) {
        const char* value = retriever->extractMetadata(k.key);
        if (value != nullptr)
            printf("%s=%s\n", k.name, value);
    }
    int status = 0;
    std::unique_ptr<VideoFrame> frame(retriever->getFrameAtTime(-1, 0));
    if (frame == nullptr || !write_thumbnail(argv[3], *frame)) {
        fprintf(stderr, "no thumbnail frame\n");
        status = 1;
    } else {
        printf("thumbnail=%ux%u\n", frame->mWidth, frame->mHeight);
    }
    if (argc == 5) {
        std::unique_ptr<MediaAlbumArt> art(retriever->extractAlbumArt());
        if (art == nullptr) {
            fprintf(stderr, "no album art\n");
            status = 1;
        } else {
            std::ofstream out(argv[4], std::ios::binary);
            out.write(reinterpret_cast<const char*>(art->mData), std::streamsize(art->mSize));
            printf("album art=%u bytes\n", art->mSize);
        }
    }
    return status;
}
