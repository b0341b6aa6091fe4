// The V4L2 buffer entity: streams buffers that the caller allocates (user-pointer I/O) through a
// V4L2 video node. Each operation is one request (or one poll) on the bound node; it keeps no
// state. It logs under its own debug module, "halbufv4l".
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>

#include "hal_ent_log.h"
#include "hal_ent_v4l2.h"
#include "hal_ipipe_private.h"

ZQT_DBG_VARIABLE(halbufv4l, "halbufv4l", "HAL Buffer Entity - V4L2", 7);

namespace {

constexpr uint32_t kTimingBit = 0x40;
constexpr int kWaitMilliseconds = 5000;

// One buffer request: the record zeroed, then type and memory set.
v4l2_buffer buffer_request(uint32_t point, uint32_t index)
{
    v4l2_buffer request;
    memset(&request, 0, sizeof request);
    request.index = index;
    request.type = haip_ctrl_hal_to_v4l2_point(point);
    request.memory = V4L2_MEMORY_USERPTR;
    return request;
}

int stream(int fd, uint32_t point, unsigned long request, const char* name, const char* function)
{
    osal_time mark;
    (void)osal_time_now(&mark);
    int type = static_cast<int>(haip_ctrl_hal_to_v4l2_point(point));
    int result = ioctl(fd, request, &type);
    if (halbufv4l_level & kTimingBit)
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: ioctl %s\n", (int)getpid(),
            haes_time_mark(&mark), function, name);
    if (result != 0 && (halbufv4l_level & ZQT_DBG_ERR))
        zqt_dbg_print(ZQT_PRIO_ERROR, "%s: ERROR: %s - %s\n", function, name, strerror(errno));
    return result;
}

} // namespace

int haes_buf_v4l2_start(hat_iface* self, int fd, uint32_t point)
{
    ZQT_FUNC(halbufv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    return stream(fd, point, VIDIOC_STREAMON, "VIDIOC_STREAMON", __func__);
}

int haes_buf_v4l2_stop(hat_iface* self, int fd, uint32_t point)
{
    ZQT_FUNC(halbufv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    return stream(fd, point, VIDIOC_STREAMOFF, "VIDIOC_STREAMOFF", __func__);
}

int haes_buf_v4l2_queue(
    hat_iface* self, int fd, uint32_t point, uint32_t index, uint32_t length, void* address)
{
    ZQT_FUNC(halbufv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    v4l2_buffer request = buffer_request(point, index);
    request.m.userptr = reinterpret_cast<unsigned long>(address);
    request.length = length;
    ZQT_MSG(halbufv4l_level,
        "%4d:%s: VIDIOC_QBUF: dev=%d, point=%d, mem=%d, len=%d, buf=%p, index=%d\n", fd, (int)point,
        (int)request.memory, (int)length, address, (int)index);
    osal_time mark;
    (void)osal_time_now(&mark);
    int result = ioctl(fd, VIDIOC_QBUF, &request);
    HAES_TIMING(halbufv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_QBUF\n");
    if (result != 0)
        HAES_ERR_FN(halbufv4l_level, "%s: ERROR: VIDIOC_QBUF - %s\n", strerror(errno));
    return result;
}

int haes_buf_v4l2_dequeue(hat_iface* self, int fd, uint32_t point, uint32_t* index)
{
    ZQT_FUNC(halbufv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    v4l2_buffer request = buffer_request(point, 0);
    osal_time mark;
    (void)osal_time_now(&mark);
    int result = ioctl(fd, VIDIOC_DQBUF, &request);
    HAES_TIMING(halbufv4l_level, kTimingBit, &mark, "%4d:%7d:%s: ioctl VIDIOC_DQBUF\n");
    if (result != 0)
        HAES_ERR_FN(halbufv4l_level, "%s: ERROR: VIDIOC_DQBUF - %s\n", strerror(errno));
    if (index != nullptr)
        *index = result == 0 ? request.index : UINT32_MAX;
    return result;
}

int haes_buf_v4l2_status(hat_iface* self, int fd, uint32_t point, uint32_t index, void* address,
    uint32_t* length, uint32_t* flags)
{
    (void)address;
    ZQT_FUNC(halbufv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    v4l2_buffer request = buffer_request(point, index);
    int result = ioctl(fd, VIDIOC_QUERYBUF, &request);
    if (result != 0) {
        HAES_ERR_FN(halbufv4l_level, "%s: ERROR: VIDIOC_QUERYBUF - %s\n", strerror(errno));
        return result;
    }
    if (length != nullptr)
        *length = request.length;
    if (flags != nullptr)
        *flags = request.flags;
    return 0;
}

int haes_buf_v4l2_negotiate(hat_iface* self, int fd, uint32_t point, uint32_t count)
{
    ZQT_FUNC(halbufv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u, count=%u)\n", (void*)self,
        fd, point, count);
    v4l2_requestbuffers request;
    memset(&request, 0, sizeof request);
    request.count = count;
    request.type = haip_ctrl_hal_to_v4l2_point(point);
    request.memory = V4L2_MEMORY_USERPTR;
    int result = ioctl(fd, VIDIOC_REQBUFS, &request);
    if (result < 0) {
        HAES_ERR_FN(halbufv4l_level, "%s: ERROR: VIDIOC_REQBUFS - %s\n", strerror(errno));
        return result;
    }
    return 0;
}

int haes_buf_v4l2_wait(hat_iface* self, int fd, uint32_t point)
{
    ZQT_FUNC(halbufv4l_level, "%4d:%s: Enter (this=%p, fd=%d, point=%u)\n", (void*)self, fd, point);
    pollfd entry = {fd, POLLIN, 0};
    int result = poll(&entry, 1, kWaitMilliseconds);
    if (result < 0)
        return result;
    return result > 0 ? 0 : -1;
}

hat_iface_buffer haes_buf_v4l2_ops = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    haes_buf_v4l2_start,
    haes_buf_v4l2_stop,
    haes_buf_v4l2_queue,
    haes_buf_v4l2_dequeue,
    haes_buf_v4l2_status,
    haes_buf_v4l2_negotiate,
    haes_buf_v4l2_wait,
};

hat_sub_module haes_buf_v4l2_record = {"V4L2", nullptr, "v4l2", nullptr, nullptr, HAT_ENTITY_BUFFER,
    HAT_IFACE_COUNT_BUFFER, &haes_buf_v4l2_ops.head, 0};
HAT_SUB_MODULE_REGISTER(haes_buf_v4l2, haes_buf_v4l2_record);
