// The kit's lossless editor: turns or flips a finished JPEG file in the transform domain. The
// edges that do not fill a whole block group are trimmed, so that every block moves unchanged;
// the file's markers (EXIF and the like) are kept.
#include <new>
#include <vector>

#include <turbojpeg.h>

#include "kjl_common.h"

namespace {

// The object behind the handle: create stores the two streams, rotate reads the whole JPEG from
// `in` and writes the result to `out`, and destroy frees this object alone, closing neither
// stream.
struct Editor {
    HMSTREAM in = nullptr;
    HMSTREAM out = nullptr;
};

int operation(MLong transform)
{
    switch (transform) {
    case KJL_EDIT_FLIP_H:
        return TJXOP_HFLIP;
    case KJL_EDIT_FLIP_V:
        return TJXOP_VFLIP;
    case KJL_EDIT_ROT_CW:
        return TJXOP_ROT90;
    case KJL_EDIT_ROT_180:
        return TJXOP_ROT180;
    case KJL_EDIT_ROT_CCW:
        return TJXOP_ROT270;
    case KJL_EDIT_TRANSPOSE:
        return TJXOP_TRANSPOSE;
    case KJL_EDIT_TRANSVERSE:
        return TJXOP_TRANSVERSE;
    default:
        // The TJXOP values start at 0, so a negative number cannot be mistaken for an operation.
        return -1;
    }
}

} // namespace

extern "C" MRESULT kjlEditorCreate(HMSTREAM in, HMSTREAM out, MHandle* handle)
{
    if (handle != nullptr) {
        *handle = nullptr;
    }
    if (in == nullptr || out == nullptr || handle == nullptr) {
        return KJL_ERR_PARAM;
    }
    auto* e = new (std::nothrow) Editor;
    if (e == nullptr) {
        return KJL_ERR_MEMORY;
    }
    e->in = in;
    e->out = out;
    *handle = e;
    return MOK;
}

extern "C" MRESULT kjlEditorRotate(MHandle handle, MLong transform)
{
    auto* e = static_cast<Editor*>(handle);
    const int op = operation(transform);
    if (e == nullptr || op < 0) {
        return KJL_ERR_PARAM;
    }
    std::vector<MByte> file;
    MRESULT rc = MOK;
    try {
        rc = kjl::read_whole_stream(e->in, file);
    } catch (const std::bad_alloc&) {
        return KJL_ERR_MEMORY;
    }
    if (rc != MOK) {
        // A failed read is reported as a format error, so KJL_ERR_STREAM from this call means that
        // the output could not be written.
        return rc == KJL_ERR_STREAM ? KJL_ERR_FORMAT : rc;
    }
    tjhandle tj = tjInitTransform();
    if (tj == nullptr) {
        return KJL_ERR_MEMORY;
    }
    tjtransform xf{};
    xf.op = op;
    // Flipping a picture 100 pixels wide with block groups of 16, for example, keeps 96 columns;
    // without this option the partial strip would stay unflipped at its edge.
    xf.options = TJXOPT_TRIM;
    // A null pointer and size 0 make TurboJPEG allocate the output, so it has to go back through
    // tjFree, on the error path too.
    unsigned char* result = nullptr;
    unsigned long result_size = 0;
    if (tjTransform(tj, file.data(), file.size(), 1, &result, &result_size, &xf, 0) != 0) {
        tjFree(result);
        tjDestroy(tj);
        return KJL_ERR_FORMAT;
    }
    tjDestroy(tj);
    const auto size = static_cast<MLong>(result_size);
    // A short write counts as a failure, even though part of the file may already be in the
    // stream.
    rc = MStreamWrite(e->out, result, size) == size ? MOK : KJL_ERR_STREAM;
    tjFree(result);
    return rc;
}

extern "C" MRESULT kjlEditorDestroy(MHandle handle)
{
    if (handle == nullptr) {
        return KJL_ERR_PARAM;
    }
    delete static_cast<Editor*>(handle);
    return MOK;
}
