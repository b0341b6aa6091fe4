// Demo helper for the animation runtime: `vzcontent make FILE FORM` writes a generated content
// file (shapes, a bitmap, a font and texts, a sound, a sprite and a button over two frames) in
// the plain, compressed, own, own compressed or ZIP form, a small picture in one of the test
// host's image formats ("image", "wideimage"), a playing movie ("timeline": a square that
// moves over four frames, a button that stops the movie, a text field) or a movie run by its
// script ("script": computed values traced, a clip moved by an enter-frame handler), or a scene
// of the script 3D library ("scene3d": a red triangle), or one whose script reads the built-in
// objects made on first use ("builtins"); `vzcontent list FILE`
// opens it in a player on the test host and lists the header and the dictionary; `vzcontent
// play FILE [STEPS] [X,Y]` plays it frame by frame through the embedding interface (pressing
// at X,Y after the second frame) and prints what each frame draws and traces; `vzcontent render
// FILE DIR [FRAMES] [software|gl|both]` draws its frames into PNG files (vzrender.cpp). Exit
// status 0 when the file opened (and played or was drawn) cleanly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "HNCore.h"
#include "HNEmbed.h"
#include "HNInput.h"
#include "HNPlayer.h"
#include "HNView.h"
#include "YLContent.h"
#include "YLContentFlash.h"
#include "swf_writer.h"
#include "test_host.h"
#include "vzrender.h"

namespace {

swfw::Bytes demoMovie(swfw::Form form)
{
    using namespace swfw;
    Movie m;
    m.frameCount = 2;
    m.add(tag(9, ByteWriter().u8(0x20).u8(0x40).u8(0x80).bytes));
    m.add(tag(2, defineShape(1, 1)));
    m.add(tag(32, defineShape(2, 3)));
    m.add(tag(36, defineBitsLossless(3, 5, 4, 4, true)));
    m.add(tag(48, defineFont2(4, "Demo Sans", {'A', 'B', 'C'}, true, false, true, 1)));
    m.add(tag(11, defineText(5, 4, {0, 1, 2}, false)));
    m.add(tag(37, defineEditText(6, 4, "score", "0")));
    m.add(tag(14, defineSound(7, 0x2B, Bytes(32, 0x55))));
    m.add(tag(39,
        defineSprite(8, 1,
            ByteWriter().raw(tag(26, placeObject2(1, 1))).raw(showFrame()).raw(endTag()).bytes)));
    m.add(tag(34, defineButton2(9, 1, {{0x0008, doAction({0x07})}})));
    m.add(tag(26, placeObject2(8, 1)));
    m.add(tag(43, ByteWriter().text("start").bytes));
    m.add(showFrame());
    m.add(tag(26, placeObject2(9, 2)));
    m.add(showFrame());
    m.add(endTag());
    return m.file(form);
}

swfw::Bytes timelineMovie()
{
    using namespace swfw;
    Movie m;
    m.frameCount = 4;
    m.frameRate = 10 << 8;
    std::vector<uint16_t> codes{' '};
    for (uint16_t c = 'a'; c <= 'z'; ++c)
        codes.push_back(c);
    m.add(tag(2, defineShape(1, 1)));
    m.add(tag(2, defineShape(2, 1, 800)));
    m.add(tag(48, defineFont2(3, "Mono", codes, true, false, true, 0, 512)));
    m.add(tag(37, defineEditTextWith(4, 3, "hello", 0x0100)));
    m.add(tag(34,
        defineButton2Records(
            5, false, {{0x0B, 2, 1, 0, 0}, {0x06, 1, 2, 200, 200}}, {{0x0008, actionStop()}})));
    m.add(tag(26, placeObject2At(1, 1, 0, 0)));
    m.add(tag(26, placeObject2At(5, 2, 2000, 4000)));
    m.add(tag(26, placeObject2At(4, 3, 0, 5600)));
    m.add(showFrame());
    for (int32_t x : {1000, 2000, 3000}) {
        m.add(tag(26, placeObject2Move(1, x, 0)));
        m.add(showFrame());
    }
    m.add(endTag());
    return m.file();
}

// A movie whose first frame runs a script: a function, string and number operators of the
// content version, an array sorted numerically, and an enter-frame handler that moves the
// square and counts frames; every result is traced.
swfw::Bytes scriptMovie()
{
    using namespace swfw;
    Movie m;
    m.version = 7;
    m.frameCount = 2;
    m.add(tag(2, defineShape(1, 1)));
    m.add(tag(26, placeObject2At(1, 1, 0, 0)));
    m.add(tag(39,
        defineSprite(2, 1,
            ByteWriter()
                .raw(tag(26, placeObject2At(1, 1, 0, 0)))
                .raw(showFrame())
                .raw(endTag())
                .bytes)));
    m.add(tag(26, placeObject2At(2, 2, 0, 2000, "box")));
    m.add(tag(12, doAction(actions(R"(
        function2 square 0 n:1
            push r:1, r:1
            multiply
            return
        end
        push "7 squared is ", 7, 1, "square"
        callfunction
        add2
        trace
        push "\"1\" + 2 = ", "1", 2
        add2
        add2
        trace
        push "-7 % 3 = ", -7, 3
        modulo
        add2
        trace
        push 16, 1, 9, 10, 1.5, 2, 4
        initarray
        push "sort"
        callmethod
        push "numeric sort: "
        stackswap
        add2
        trace
        push "frames", 0
        setvariable
        push "onEnterFrame"
        function -
            push "frames", "frames"
            getvariable
            increment
            setvariable
            push "box"
            getvariable
            push "_x", "frames"
            getvariable
            push 20
            multiply
            setmember
            push "enter frame ", "frames"
            getvariable
            add2
            trace
        end
        setvariable
    )"))));
    m.add(showFrame());
    m.add(showFrame());
    m.add(endTag());
    return m.file();
}

// A movie of the script 3D library's kind: it exports the library's package, defines its
// scene class (whose own renderCamera draws the scene's one triangle, projected here, with the
// drawing API in 0xFF0000) and renders the scene of a triangle whose material is 0xC00000 from
// an enter-frame handler. On the GL surface the runtime's native scene update and drawing take
// over from the second frame (the material's colour); in software the class's own method draws
// the same triangle (its own colour).
swfw::Bytes scene3DMovie()
{
    using namespace swfw;
    // Stage 80 x 60, the projection centre at (40, 30), focus 100 and zoom 2, the camera at
    // z -100: a world point lands at centre + focus zoom (x, y) / (1.001001 * 100 + focus).
    const double corners[3][2] = {{-15, -10}, {15, -10}, {0, 12}};
    const double scale = 100.0 * 2.0 / (1.001001 * 100.0 + 100.0);
    std::string drawing = "push 0\npush \"this\"\ngetvariable\npush \"container\"\ngetmember\n"
                          "push \"clear\"\ncallmethod\npop\n"
                          "push 100, 16711680, 2\npush \"this\"\ngetvariable\n"
                          "push \"container\"\ngetmember\npush \"beginFill\"\ncallmethod\npop\n";
    for (int i = 0; i <= 3; ++i) {
        char line[160];
        std::snprintf(line, sizeof line,
            "push %.4f, %.4f, 2\npush \"this\"\ngetvariable\npush \"container\"\ngetmember\n"
            "push \"%s\"\ncallmethod\npop\n",
            corners[i % 3][1] * scale, corners[i % 3][0] * scale, i == 0 ? "moveTo" : "lineTo");
        drawing += line;
    }
    drawing += "push 0\npush \"this\"\ngetvariable\npush \"container\"\ngetmember\n"
               "push \"endFill\"\ncallmethod\npop\n";
    std::string vertices;
    for (int i = 2; i >= 0; --i)
        vertices += "push \"x\", " + std::to_string(int(corners[i][0])) + ", \"y\", "
            + std::to_string(int(corners[i][1])) + ", \"z\", 0, 3\ninitobject\n";
    const std::string proto = "push \"_global\"\ngetvariable\npush \"org\"\ngetmember\n"
                              "push \"papervision3d\"\ngetmember\npush \"core\"\ngetmember\n"
                              "push \"proto\"\ngetmember\n";
    const std::string script = "push \"_global\"\ngetvariable\n"
                               "push \"org\", \"papervision3d\", \"core\", \"proto\", "
                               "\"SceneObject3D\"\nfunction -\nend\n"
                               "push 1\ninitobject\npush 1\ninitobject\npush 1\ninitobject\n"
                               "push 1\ninitobject\nsetmember\n"
        + proto + "push \"SceneObject3D\"\ngetmember\npush \"prototype\"\ngetmember\n"
        + "push \"renderCamera\"\nfunction - camera\n" + drawing + "end\nsetmember\n"
        + "push \"s\", 0\n" + proto + "push \"SceneObject3D\"\nnewmethod\nsetvariable\n"
        + "push \"c\", 1, \"c\", 2\npush \"this\"\ngetvariable\n"
          "push \"createEmptyMovieClip\"\ncallmethod\nsetvariable\n"
          "push \"c\"\ngetvariable\npush \"_x\", 40\nsetmember\n"
          "push \"c\"\ngetvariable\npush \"_y\", 30\nsetmember\n"
          "push \"s\"\ngetvariable\npush \"container\", \"c\"\ngetvariable\nsetmember\n"
          "push \"tri\", \"faces\", \"vertices\"\n"
        + vertices
        + "push 3\ninitarray\npush 1\ninitobject\npush 1\ninitarray\n"
          "push \"visible\", true, \"x\", 0, \"y\", 0, \"z\", 0, \"_scaleX\", 1, \"_scaleY\", 1, "
          "\"_scaleZ\", 1\n"
          "push \"_material\", \"fillAlpha\", 100, \"fillColor\", 12582912, 2\ninitobject\n"
          "push \"_container\", \"c\"\ngetvariable\npush 10\ninitobject\nsetvariable\n"
          "push \"s\"\ngetvariable\npush \"objects\", \"tri\"\ngetvariable\npush 1\ninitarray\n"
          "setmember\n"
          "push \"cam\", \"x\", 0, \"y\", 0, \"z\", -100, \"focus\", 100, \"zoom\", 2, 5\n"
          "initobject\nsetvariable\n"
          "push \"onEnterFrame\"\nfunction -\npush \"cam\"\ngetvariable\npush 1\n"
          "push \"s\"\ngetvariable\npush \"renderCamera\"\ncallmethod\npop\nend\nsetvariable\n"
          "push \"cam\"\ngetvariable\npush 1\npush \"s\"\ngetvariable\n"
          "push \"renderCamera\"\ncallmethod\npop\n";
    Movie m;
    m.version = 7;
    m.frameCount = 2;
    m.width = 80 * 20;
    m.height = 60 * 20;
    m.add(tag(9, ByteWriter().u8(0xE0).u8(0xF0).u8(0xFF).bytes));
    m.add(exportAssets({{1, "__Packages.org.papervision3d.Papervision3D"}}));
    m.add(tag(12, doAction(actions(script))));
    m.add(showFrame());
    m.add(showFrame());
    m.add(endTag());
    return m.file();
}

// One frame whose script reads the built-in objects made on first use: Math, Key and the 3D
// package.
swfw::Bytes builtInsMovie()
{
    using namespace swfw;
    Movie m;
    m.version = 7;
    m.add(tag(12, doAction(actions(R"(
        push "Math"
        getvariable
        push "PI"
        getmember
        trace
        push "Key"
        getvariable
        push "UP"
        getmember
        trace
        push "vz3d"
        getvariable
        push "geom"
        getmember
        typeof
        trace
    )"))));
    m.add(showFrame());
    m.add(endTag());
    return m.file();
}

int usage()
{
    std::fprintf(stderr,
        "usage: vzcontent make FILE "
        "[plain|compressed|own|owncompressed|zip|image|wideimage|timeline|script|scene3d|"
        "builtins]\n"
        "       vzcontent list FILE\n"
        "       vzcontent play FILE [STEPS] [X,Y]\n"
        "       vzcontent render FILE DIR [FRAMES] [software|gl|both]\n");
    return 2;
}

const char* kindName(uint16_t kind)
{
    switch (kind) {
    case kYLElementBitmap:
        return "bitmap";
    case kYLElementButton:
        return "button";
    case kYLElementDynamicText:
        return "edit text";
    case kYLElementMorphShape:
        return "morph shape";
    case kYLElementShape:
        return "shape";
    case kYLElementSound:
        return "sound";
    case kYLElementSprite:
        return "sprite";
    case kYLElementFont:
        return "font";
    case kYLElementStaticText:
        return "static text";
    default:
        return "other";
    }
}

int make(const char* path, const std::string& form)
{
    swfw::Bytes bytes;
    if (form == "zip")
        bytes = swfw::zipArchive({{"readme.txt", swfw::Bytes{'h', 'i'}},
            {"main.swf", demoMovie(swfw::Form::Compressed)}});
    else if (form == "timeline")
        bytes = timelineMovie();
    else if (form == "script")
        bytes = scriptMovie();
    else if (form == "scene3d")
        bytes = scene3DMovie();
    else if (form == "builtins")
        bytes = builtInsMovie();
    else if (form == "image")
        bytes = TestHost_makeImage(3, 2, true, 0x80);
    else if (form == "wideimage")
        bytes = TestHost_makeWideImage(40, 30, false, 0xFF);
    else if (form == "plain" || form == "compressed" || form == "own" || form == "owncompressed")
        bytes = demoMovie(form == "compressed" ? swfw::Form::Compressed
                : form == "own"                ? swfw::Form::Own
                : form == "owncompressed"      ? swfw::Form::OwnCompressed
                                               : swfw::Form::Plain);
    else
        return usage();
    std::ofstream out(path, std::ios::binary);
    out.write(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("wrote %s: %zu bytes (%s)\n", path, bytes.size(), form.c_str());
    return out ? 0 : 1;
}

int list(const char* path)
{
    TestHost host;
    HNPlayer* player = vzCore_new(1 << 20, &host, host.table());
    if (player == nullptr) {
        std::printf("no player\n");
        return 1;
    }
    const int32_t rc = hn_player_open_file(player, path);
    std::printf("open %s: result %d\n", path, rc);
    int status = rc == 0 ? 0 : 1;
    if (rc == 0) {
        auto* main = static_cast<YLContentFlash*>(player->core->mainContent);
        const YLRect& r = main->frameRect();
        std::printf("version %u, stage %dx%d px, %u.%02u fps, %u frames loaded%s\n",
            static_cast<unsigned>(static_cast<uint8_t>(main->version)), (r.xmax - r.xmin) / 20,
            (r.ymax - r.ymin) / 20, main->frameRateRaw() >> 8,
            (main->frameRateRaw() & 0xFF) * 100 / 256, main->rootSprite->loadedFrames,
            player->core->archive != nullptr ? " (from main.swf in a ZIP archive)" : "");
        std::printf("dictionary (%u elements):\n", main->dictionary.count());
        for (uint32_t id = 0; id < 0x10000; ++id) {
            YLElement* e = main->dictionary.getElement(static_cast<uint16_t>(id));
            if (e == nullptr)
                continue;
            std::printf("  id %-3u %s", id, kindName(e->kind));
            if (e->kind == kYLElementFont) {
                auto* f = static_cast<YLElementFont*>(e);
                std::printf(" \"%s\", %u glyphs, 'B' is glyph %u", YLString_text(f->name),
                    f->glyphCount, f->findGlyphIndexForCode('B'));
            } else if (e->kind == kYLElementSound) {
                auto* s = static_cast<YLElementSound*>(e);
                std::printf(" type %u, %u Hz, %s", s->audioType, s->sampleRate,
                    s->stereo ? "stereo" : "mono");
            } else if (e->kind == kYLElementBitmap) {
                auto* b = static_cast<YLElementBitmap*>(e);
                std::printf(" %ux%u, type %u", b->width(), b->height(), b->pixels.bitmapType);
            } else if (e->kind == kYLElementSprite) {
                std::printf(" %u frame(s)", static_cast<YLElementSprite*>(e)->frameCount);
            }
            std::printf("\n");
        }
    } else {
        const int32_t reason = hn_player_get_aborted_reason(player);
        std::printf("aborted with reason %d: %s\n", reason, vzReasonText(reason).c_str());
    }
    hn_player_delete(player);
    if (!host.liveBlocks.empty()) {
        std::printf("host blocks left after delete: %zu\n", host.liveBlocks.size());
        status = 1;
    }
    return status;
}

const char* stateName(uint8_t state)
{
    switch (state) {
    case kHNStateUp:
        return " up";
    case kHNStateOver:
        return " over";
    case kHNStateDown:
        return " down";
    case kHNStateOutDown:
        return " down outside";
    default:
        return "";
    }
}

int play(const char* path, int steps, int pressX, int pressY)
{
    TestHost host;
    host.tickStep = 0;
    HNPlayer* player = vzCore_new(1 << 20, &host, host.table());
    if (player == nullptr)
        return 1;
    int status = 0;
    const int32_t rc = hn_player_open_file(player, path);
    std::printf("open %s: result %d, %d fps, %d frames\n", path, rc,
        hn_player_get_movie_rate(player), hn_player_get_main_frame_count(player));
    for (int i = 0; i < steps && rc == 0; ++i) {
        const int32_t step = hn_player_process(player);
        std::printf("step %d at %u ms: result %d, frame %d, next timer %u ms\n", i, host.ticks,
            step, hn_player_get_main_current_frame(player), host.lastTimer);
        for (const std::string& line : host.debugLines)
            if (line.rfind("<Trace> ", 0) == 0)
                std::printf("  trace %s\n", line.c_str() + 8);
        host.debugLines.clear();
        if (step != 0) {
            status = 1;
            break;
        }
        const HNDrawItem* items = nullptr;
        uint32_t count = 0;
        if (hn_player_get_draw_list(player, &items, &count) != 0)
            count = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const HNDrawItem& d = items[k];
            std::printf("  draw %-11s id %u at depth %u/%u: (%d,%d)-(%d,%d) px%s%s%s\n",
                kindName(d.kind), d.characterId, d.depthPath[0], d.depthPath[1],
                d.deviceBounds.xmin, d.deviceBounds.ymin, d.deviceBounds.xmax, d.deviceBounds.ymax,
                stateName(d.state), d.text[0] != 0 ? " text " : "", d.text);
        }
        if (i == 1 && pressX >= 0) {
            const int32_t pressed = hn_player_mouse_press(player, pressX, pressY);
            const int32_t released = hn_player_mouse_release(player, pressX, pressY);
            std::printf("press and release at (%d,%d): %d %d\n", pressX, pressY, pressed, released);
        }
        host.ticks += host.lastTimer;
    }
    if (rc != 0) {
        const int32_t reason = hn_player_get_aborted_reason(player);
        std::printf("aborted with reason %d: %s\n", reason, vzReasonText(reason).c_str());
        status = 1;
    }
    hn_player_delete(player);
    if (!host.liveBlocks.empty()) {
        std::printf("host blocks left after delete: %zu\n", host.liveBlocks.size());
        status = 1;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "make") == 0)
        return make(argv[2], argc >= 4 ? argv[3] : "plain");
    if (argc >= 3 && std::strcmp(argv[1], "list") == 0)
        return list(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "play") == 0) {
        int x = -1, y = -1;
        if (argc >= 5 && std::sscanf(argv[4], "%d,%d", &x, &y) != 2)
            return usage();
        return play(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5, x, y);
    }
    if (argc >= 4 && std::strcmp(argv[1], "render") == 0)
        return vzrender(
            argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 1, argc >= 6 ? argv[5] : "both");
    return usage();
}
