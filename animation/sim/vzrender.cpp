// `vzcontent render`: a content file's frames drawn by the display into PNG files, through the
// software renderer into a host canvas of 32-bit pixels and through the OpenGL ES 2 renderer
// on Mesa's surfaceless EGL (a framebuffer object as the host's surface, read back at every
// swap). The player runs on the phone's growing heap and the test host's clock, one timeline
// step a frame; a file the runtime refuses is named with the reason in words.
#include "vzrender.h"

#include <dlfcn.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include "HNCore.h"
#include "HNEmbed.h"
#include "HNPlayer.h"
#include "HNView.h"
#include "YLContent.h"
#include "YLContentFlash.h"
#include "test_host.h"

namespace {

// RGBA rows, top row first, as an 8-bit RGBA PNG file.
bool writePNG(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba)
{
    // A file left incomplete by a failure stays on disk; callers learn of it only from the false
    // result.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports an error by jumping back to this setjmp with a nonzero value, so the block is
    // left and ok stays false. ok turns true only after the last call that can jump, and no C++
    // object with a destructor may be created inside the block, because the jump would skip it.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA,
            PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, rgba.data() + size_t(y) * size_t(width) * 4);
        png_write_end(png, nullptr);
        ok = true;
    }
    // This also covers a failed creation: libpng accepts a pointer to a null struct here.
    png_destroy_write_struct(&png, &info);
    // fclose comes first in the expression so that the file is closed even when ok is false. Its
    // result counts because buffered bytes may reach the disk only now, and a full disk then shows
    // up here.
    return std::fclose(f) == 0 && ok;
}

// Keeps Mesa's modules loaded until the process ends: its driver keeps allocations of its own
// past eglTerminate, which a leak check then finds in the driver by name.
void pinMesaModules()
{
    std::ifstream maps("/proc/self/maps");
    // A module has several mappings, each on a line of its own; the set reduces them to one path
    // and so to one dlopen.
    std::set<std::string> paths;
    for (std::string line; std::getline(maps, line);) {
        // The path is the last column of a maps line and the columns before it hold no slash, so
        // the first slash starts it. Anonymous mappings have none and are skipped.
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        if (path.find("_dri.so") != std::string::npos
            || path.find("libEGL_mesa") != std::string::npos
            || path.find("libglapi") != std::string::npos)
            paths.insert(path);
    }
    // RTLD_NOLOAD loads nothing new: it only adds a reference to a module already in the process,
    // so a later dlclose by EGL cannot bring the count to zero.
    for (const std::string& path : paths)
        (void)dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); // never closed
}

// The host's GL surface: a surfaceless context drawing into a framebuffer object of the stage's
// size with a stencil buffer; each swap reads the frame back.
struct Surface {
    // renderWith sets the size before the renderer is switched on; makeCurrent allocates the
    // attachments from it and swapBuffers sizes its read by it.
    int width = 0, height = 0;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    // A framebuffer of 0 means the GL objects do not exist yet in the current context; makeCurrent
    // creates them then.
    GLuint framebuffer = 0, colour = 0, stencil = 0;
    std::vector<uint8_t> shown; // RGBA rows of the last swap, bottom row first
    // renderWith compares this count before and after a draw to learn whether a frame really
    // arrived.
    int swaps = 0;
    std::string error;

    // The callbacks below are plain functions that ignore their first argument, so they share
    // their state through this one instance. Only one GL render can therefore run at a time.
    static Surface& get()
    {
        static Surface s;
        return s;
    }
    // The three handles are written only on success; on failure error holds the reason, which
    // renderWith prints. The surface handed out is the address of this struct, a non-null token
    // that is never given to EGL as a surface.
    static int32_t initialize(void*, int32_t version, void** d, void** s, void** c)
    {
        Surface& h = get();
        // An EGL extension function has to be looked up at run time; it may be absent.
        auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (platformDisplay == nullptr) {
            h.error = "EGL has no eglGetPlatformDisplayEXT";
            return 0;
        }
        h.display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (h.display == EGL_NO_DISPLAY || !eglInitialize(h.display, nullptr, nullptr)) {
            h.error = "no surfaceless EGL display (Mesa's EGL, package libegl-mesa0)";
            return 0;
        }
        // This has to follow eglInitialize, which loads the driver: before it the modules would
        // not yet be listed in the process's maps.
        pinMesaModules();
        eglBindAPI(EGL_OPENGL_ES_API);
        // The surface type is named although no pbuffer is made: left out, it defaults to window
        // surfaces, which a platform without windows does not offer.
        const EGLint want[] = {
            EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        if (!eglChooseConfig(h.display, want, &config, 1, &count) || count == 0) {
            h.error = "no OpenGL ES 2 configuration";
            return 0;
        }
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, version, EGL_NONE};
        h.context = eglCreateContext(h.display, config, EGL_NO_CONTEXT, attributes);
        if (h.context == EGL_NO_CONTEXT) {
            h.error = "no OpenGL ES 2 context";
            return 0;
        }
        *d = h.display;
        *s = &h;
        *c = h.context;
        return 1;
    }
    // Binds the context without an EGL surface. The GL objects can be made only once a context is
    // current, which is why they are created here on the first call and not in initialize.
    static int32_t makeCurrent(void*, void*, void* c)
    {
        Surface& h = get();
        if (!eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGLContext(c)))
            return 0;
        if (h.framebuffer == 0) {
            glGenFramebuffers(1, &h.framebuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
            glGenTextures(1, &h.colour);
            glBindTexture(GL_TEXTURE_2D, h.colour);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, h.width, h.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                nullptr);
            glFramebufferTexture2D(
                GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, h.colour, 0);
            glGenRenderbuffers(1, &h.stencil);
            glBindRenderbuffer(GL_RENDERBUFFER, h.stencil);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, h.width, h.height);
            glFramebufferRenderbuffer(
                GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, h.stencil);
        }
        // Later calls need this bind too: without an EGL surface there is no usable default
        // framebuffer, so drawing has to go to this one.
        glBindFramebuffer(GL_FRAMEBUFFER, h.framebuffer);
        return 1;
    }
    // Reads from whatever framebuffer is bound at the time, so the renderer has to leave the one
    // from makeCurrent bound when it swaps. Rows of four-byte pixels already meet GL's default
    // pack alignment of 4, so shown has no padding between rows.
    static int32_t swapBuffers(void*, int32_t)
    {
        Surface& h = get();
        h.shown.assign(size_t(h.width) * size_t(h.height) * 4, 0);
        glReadPixels(0, 0, h.width, h.height, GL_RGBA, GL_UNSIGNED_BYTE, h.shown.data());
        ++h.swaps;
        return 1;
    }
    static void surfaceSize(void*, int32_t* w, int32_t* h)
    {
        *w = get().width;
        *h = get().height;
    }
    // There is no window surface that could be lost, so the token from initialize stays valid and
    // nothing is rebuilt.
    static int32_t resetSurface(void*, void** surface) { return *surface != nullptr ? 1 : 0; }
    static int32_t terminate(void*)
    {
        Surface& h = get();
        // The context is released first because EGL puts off destroying one that is still current.
        eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(h.display, h.context);
        eglTerminate(h.display);
        // The object names died with the context; zero makes the next makeCurrent create new ones.
        // The pixels in shown stay readable.
        h.framebuffer = 0;
        return 1;
    }
    // The GL canvas has a size but no pixel memory; its format tells the display so. renderWith
    // puts this in place of the canvas function that came with the test host's table.
    static void canvas(void*, HNCanvas* c)
    {
        c->width = uint16_t(get().width);
        c->height = uint16_t(get().height);
        c->pixels = nullptr;
        c->pixelFormat = kHNPixelFormatGL;
    }
};

// The last frame as RGBA rows, top row first.
std::vector<uint8_t> frameOf(const TestHost& host, bool gl, int width, int height)
{
    // Both sources hold four bytes a pixel in rows without padding. For GL, shown must already
    // hold a swap of this same size, which renderWith checks before it calls here.
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* o = &out[(size_t(y) * size_t(width) + size_t(x)) * 4];
            if (gl) {
                // GL rows start at the bottom, so the row is mirrored: with a height of 3, output
                // row 0 comes from row 2 and row 2 from row 0.
                const uint8_t* p
                    = &Surface::get().shown[(size_t(height - 1 - y) * size_t(width) + x) * 4];
                std::memcpy(o, p, 3);
            } else {
                const uint8_t* p = &host.canvasPixels[(size_t(y) * size_t(width) + x) * 4];
                o[0] = p[2]; // B, G, R, A in memory
                o[1] = p[1];
                o[2] = p[0];
            }
            o[3] = 255; // the stage is opaque
        }
    return out;
}

} // namespace

// Why a player refused or stopped, in words.
std::string vzReasonText(int32_t rc)
{
    switch (rc) {
    case kHNErrFile:
        return "the file could not be opened or read";
    case kHNErrMalformed:
        return "the file is not content the runtime reads, or it is damaged or cut short";
    case kHNErrVersion:
        return "its content version is newer than the runtime plays";
    case kHNErrUnknownTag:
        return "it holds a record the runtime does not know";
    case kHNErrScript3:
        return "it is written for the version 3 script machine (its file attributes say so), "
               "which this runtime does not have";
    case kHNErrNoMemory:
        return "the player ran out of memory";
    case kHNErrLibVersion:
        return "it needs a newer runtime library";
    default:
        return "the player stopped";
    }
}

namespace {

// Returns 1 in every case so that a caller can use the result directly as its status. A version of
// 0 leaves the bracketed part out of the message.
int refuse(const char* path, int32_t rc, int version)
{
    std::string v = version > 0 ? " (content version " + std::to_string(version) + ")" : "";
    std::fprintf(stderr, "vzcontent: %s refused%s: %s (result %d)\n", path, v.c_str(),
        vzReasonText(rc).c_str(), rc);
    return 1;
}

// The content version in the file's header, 0 when it has none.
int headerVersion(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return 0;
    // The version is the fourth byte: F, W, S, 8 gives 8. A file that cannot be opened, is shorter
    // than four bytes or starts with other letters gives 0.
    uint8_t head[4] = {};
    const size_t n = std::fread(head, 1, 4, f);
    std::fclose(f);
    const bool known = n == 4 && head[1] == 'W' && head[2] == 'S'
        && (head[0] == 'F' || head[0] == 'C' || head[0] == 'Y');
    return known ? head[3] : 0;
}

// Draws the file with one renderer on a player of its own. Each return after the player is made
// deletes it first, while host is still alive, because the player was built on that host and its
// table.
int renderWith(const char* path, const std::string& dir, int frames, bool gl)
{
    TestHost host;
    host.tickStep = 0;
    // 1 MiB growing to 64 MiB, as the phone's glue makes its player.
    HNPlayer* player = vzCore_newIncrementalMemalloc(1u << 20, 64u << 20, &host, host.table());
    if (player == nullptr) {
        std::fprintf(stderr, "vzcontent: no player\n");
        return 1;
    }
    // Read from the file itself, so that a refusal can name the version even when the player took
    // nothing from the file.
    const int version = headerVersion(path);
    int32_t rc = hn_player_open_file(player, path);
    // An open can return 0 and still leave an abort reason on the player; both count as a refusal.
    if (rc == 0 && hn_player_get_aborted_reason(player) != 0)
        rc = hn_player_get_aborted_reason(player);
    int status = 0;
    if (rc != 0) {
        status = refuse(path, rc, version);
        hn_player_delete(player);
        return status;
    }
    YLContent* main = player->core->mainContent;
    // The type has to be checked before the cast to YLContentFlash below.
    if (main == nullptr || main->type != kYLContentFlash) {
        std::fprintf(stderr, "vzcontent: %s holds no movie to draw\n", path);
        hn_player_delete(player);
        return 1;
    }
    const YLRect& r = static_cast<YLContentFlash*>(main)->frameRect();
    // The rectangle is in twentieths of a pixel and the division drops a remainder: a range of
    // 11000 gives 550 pixels, and 11010 does too.
    const int width = (r.xmax - r.xmin) / 20, height = (r.ymax - r.ymin) / 20;
    // Besides refusing empty stages, the limit keeps both sizes within the 16-bit canvas fields
    // and the pixel buffer at no more than 4096 x 4096 x 4 bytes, 64 MiB.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        std::fprintf(
            stderr, "vzcontent: %s: a stage of %dx%d pixels is not drawn\n", path, width, height);
        hn_player_delete(player);
        return 1;
    }
    host.canvasWidth = uint16_t(width);
    host.canvasHeight = uint16_t(height);
    host.canvasPixels.assign(size_t(width) * size_t(height) * 4, 0);
    if (gl) {
        // Clears the swap count, error and pixels of an earlier render. It has to come before the
        // size is set, and all hooks have to be in place before setRenderer is called in the loop.
        Surface::get() = Surface{};
        Surface::get().width = width;
        Surface::get().height = height;
        _vzHALEGL& egl = player->host.egl;
        egl.initialize = Surface::initialize;
        egl.makeCurrent = Surface::makeCurrent;
        egl.swapBuffers = Surface::swapBuffers;
        egl.getSurfaceSize = Surface::surfaceSize;
        egl.resetSurface = Surface::resetSurface;
        egl.terminate = Surface::terminate;
        player->host.canvas.get = Surface::canvas;
    }
    const char* name = gl ? "gl" : "software";
    for (int i = 0; i < frames && status == 0; ++i) {
        // The first step runs at the starting time. Later ones first move the clock by the host's
        // last timer value, or by 1 when that is not positive, so that time advances before every
        // further step.
        if (i > 0)
            host.ticks += host.lastTimer > 0 ? host.lastTimer : 1;
        rc = hn_player_process(player);
        if (rc == 0 && i == 0) {
            // The canvas exists from the first step on; a GL display brings its surface up.
            rc = hn_player_set_canvas_mode(player, 1);
            if (rc == 0)
                rc = hn_player_reset_canvas(player);
            // The reason comes from Surface::initialize when that failed; an empty error means the
            // refusal arose elsewhere.
            if (rc == 0 && gl && player->core->display.setRenderer(1, true) != 0) {
                std::fprintf(stderr, "vzcontent: the GL renderer was refused: %s\n",
                    Surface::get().error.empty() ? "the display refused it"
                                                 : Surface::get().error.c_str());
                status = 1;
                break;
            }
        }
        if (rc != 0) {
            status = refuse(path, rc, version);
            break;
        }
        // A GL draw can return 0 without a swap. shown would then be empty on the first frame,
        // where frameOf would read past its end, or hold the previous picture on a later one, so
        // an unchanged count is treated as a failure.
        const int before = Surface::get().swaps;
        player->core->display.invalidateAll();
        rc = vzCore_draw(player);
        if (rc != 0 || (gl && Surface::get().swaps == before)) {
            std::fprintf(stderr, "vzcontent: %s: frame %d was not drawn on %s (result %d)%s%s\n",
                path, i + 1, name, rc, gl && !Surface::get().error.empty() ? ": " : "",
                gl ? Surface::get().error.c_str() : "");
            status = 1;
            break;
        }
        char file[64];
        // Numbers are padded to three digits so that names sort in order, as in /frame-001-gl.png;
        // from 1000 on they simply grow wider. The directory is not created here, so a missing one
        // fails in writePNG.
        std::snprintf(file, sizeof file, "/frame-%03d-%s.png", i + 1, name);
        const std::string out = dir + file;
        if (!writePNG(out, width, height, frameOf(host, gl, width, height))) {
            std::fprintf(stderr, "vzcontent: cannot write %s\n", out.c_str());
            status = 1;
            break;
        }
        // The two numbers can differ, since a movie may stop or jump on its timeline while the
        // count of drawn frames goes on.
        std::printf("%s: frame %d (timeline frame %d), %dx%d\n", out.c_str(), i + 1,
            hn_player_get_main_current_frame(player) + 1, width, height);
    }
    hn_player_delete(player);
    return status;
}

} // namespace

int vzrender(const char* path, const char* dir, int frames, const std::string& renderers)
{
    // Arguments are checked before the file is touched, so a result of 2 never leaves output
    // behind.
    if (frames < 1 || (renderers != "software" && renderers != "gl" && renderers != "both")) {
        std::fprintf(stderr,
            "vzcontent render: FRAMES is at least 1, RENDERER one of "
            "software, gl, both\n");
        return 2;
    }
    int status = 0;
    if (renderers != "gl")
        status |= renderWith(path, dir, frames, false);
    // With "both", GL runs only after the software pass succeeded, so a refused file is reported
    // once. The second pass opens the file again on a new player and starts from the first frame.
    if (renderers != "software" && status == 0)
        status |= renderWith(path, dir, frames, true);
    return status;
}
