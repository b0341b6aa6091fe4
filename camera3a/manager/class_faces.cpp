// The faces class: face stabilisation over the face boxes the client sends.
#include <cstring>

#include "fw_manager.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(clsfaces, "clsface", "Framework class - Faces", 0x7);

void class_faces_initialize(fw_class_faces* c)
{
    if (!c)
        return;
    c->control = FACES_CTRL_MODE_NORMAL;
    c->state = FW_CLASS_STOPPED;
}

void class_faces_prepare_input(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings*)
{
    if (!c || !states)
        return;
    const hat_size& out = states->bound[HAT_IPIPE_OBJECT_MEMORY_DST].output;
    c->in.ft_frame_bound = {0, 0, out.width, out.height};
}

int class_faces_configure(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c || !states || !settings || !c->ops.control) {
        ZQT_ERR(clsfaces_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    ZQT_MSG(clsfaces_level, "%4d:%s: Face stabilization config:\n");
    ZQT_MSG(clsfaces_level, "%4d:%s:     Mode       %s\n",
        c->control == FACES_CTRL_MODE_NORMAL ? "FACES_CTRL_MODE_NORMAL"
                                             : "FACES_CTRL_MODE_SUSPEND");
    return c->ops.control(c->ops.handle, &c->control);
}

int class_faces_enable(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c)
        return -1;
    c->control = FACES_CTRL_MODE_NORMAL;
    int r = class_faces_configure(c, states, settings);
    c->state = FW_CLASS_STARTED;
    return r;
}

int class_faces_disable(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c)
        return -1;
    c->control = FACES_CTRL_MODE_SUSPEND;
    int r = class_faces_configure(c, states, settings);
    c->state = FW_CLASS_STOPPED;
    return r;
}

int class_faces_process(
    fw_class_faces* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c || !states || !settings || !c->ops.process || !c->ops.slot[2]) {
        ZQT_ERR(clsfaces_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    class_faces_prepare_input(c, states, settings);
    int r = c->ops.process(c->ops.handle, &c->in, &c->out);
    c->in.faces.update = 0;
    if (c->out.update)
        ZQT_LAYER(clsfaces_level, 1, "%4d:%s: Face boxes output: %d faces\n", int(c->out.face_num));
    r += reinterpret_cast<fw_algo_status_fn>(c->ops.slot[2])(c->ops.handle, &c->status);
    c->state = FW_CLASS_RUNNING;
    return r;
}
