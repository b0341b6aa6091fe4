// Writes the movie of the acceptance test from its definition on the command line, the same
// numbers the test works its expected pixels out from:
//   OUT BG COLOUR X Y SIZE X2 Y2 DX COLOUR2
// A 240 x 320 pixel stage of colour BG at 30 frames a second. The clip "sq" holds one square
// of SIZE pixels in COLOUR; the clip stands at (X, Y) in frame 1 and at (X2, Y2) in frame 2.
// Frame 1 stops and installs a key listener: the content's Enter key (13) plays on to frame 2,
// which stops again; the Right key (39) moves the clip DX pixels right by script and gives it
// the colour COLOUR2 through Color.setRGB. Every frame and every scripted move tell the host
// through an FSCommand ("frame" with the frame number, "moved" with the clip's new _x).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "swf_writer.h"

namespace {

std::string frameOne(long dx, unsigned long colour2)
{
    return R"(
    stop
    push "k", 0, "Object"
    newobject
    setvariable
    push "k"
    getvariable
    push "onKeyDown"
    function -
      push 0, "Key"
      getvariable
      push "getCode"
      callmethod
      push 13
      equals2
      not
      if other
      push 0, "_root"
      getvariable
      push "play"
      callmethod
      pop
      jump done
    other:
      push 0, "Key"
      getvariable
      push "getCode"
      callmethod
      push 39
      equals2
      not
      if done
      push "_root"
      getvariable
      push "sq"
      getmember
      push "_x", "_root"
      getvariable
      push "sq"
      getmember
      push "_x"
      getmember
      push )"
        + std::to_string(dx) + R"(
      add2
      setmember
      push "c", "_root"
      getvariable
      push "sq"
      getmember
      push 1, "Color"
      newobject
      setvariable
      push )"
        + std::to_string(colour2) + R"(, 1, "c"
      getvariable
      push "setRGB"
      callmethod
      pop
      push "FSCommand:moved", "_root"
      getvariable
      push "sq"
      getmember
      push "_x"
      getmember
      geturl2 0
    done:
    end
    setmember
    push "k"
    getvariable
    push 1, "Key"
    getvariable
    push "addListener"
    callmethod
    pop
    geturl "FSCommand:frame" "1"
)";
}

const char* kFrameTwo = R"(
    stop
    geturl "FSCommand:frame" "2"
)";

bool write(const char* path, const swfw::Bytes& bytes)
{
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::perror(path);
        if (out != nullptr)
            std::fclose(out);
        return false;
    }
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 11) {
        std::fprintf(stderr, "usage: %s OUT BG COLOUR X Y SIZE X2 Y2 DX COLOUR2\n", argv[0]);
        return 2;
    }
    long v[9];
    for (int i = 0; i < 9; ++i)
        v[i] = std::strtol(argv[i + 2], nullptr, 0);
    const uint32_t bg = uint32_t(v[0]), colour = uint32_t(v[1]);
    const int32_t x = int32_t(v[2]), y = int32_t(v[3]), size = int32_t(v[4]), x2 = int32_t(v[5]),
                  y2 = int32_t(v[6]);
    swfw::Movie movie;
    movie.version = 6;
    movie.frameCount = 2;
    movie.frameRate = 30 << 8;
    movie.width = 240 * 20;
    movie.height = 320 * 20;
    movie.add(swfw::tag(9, {uint8_t(bg >> 16), uint8_t(bg >> 8), uint8_t(bg)}));
    movie.add(swfw::tag(2, swfw::defineShapeSquare(1, size * 20, colour)));
    const swfw::Bytes inner = swfw::tag(26, swfw::placeObject2At(1, 1, 0, 0));
    swfw::Bytes spriteTags = inner;
    const swfw::Bytes frame = swfw::showFrame(), end = swfw::endTag();
    spriteTags.insert(spriteTags.end(), frame.begin(), frame.end());
    spriteTags.insert(spriteTags.end(), end.begin(), end.end());
    movie.add(swfw::tag(39, swfw::defineSprite(2, 1, spriteTags)));
    movie.add(swfw::tag(26, swfw::placeObject2At(2, 1, x * 20, y * 20, "sq")));
    movie.add(swfw::tag(12, swfw::doAction(swfw::actions(frameOne(v[7], uint32_t(v[8]))))));
    movie.add(swfw::showFrame());
    movie.add(swfw::tag(26, swfw::placeObject2Move(1, x2 * 20, y2 * 20)));
    movie.add(swfw::tag(12, swfw::doAction(swfw::actions(kFrameTwo))));
    movie.add(swfw::showFrame()).add(swfw::endTag());
    return write(argv[1], movie.file()) ? 0 : 1;
}
