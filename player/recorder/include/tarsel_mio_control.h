// The control interface the recorder engine drives its camera and audio sources through.
#ifndef PLAYER_RECORDER_TARSEL_MIO_CONTROL_H
#define PLAYER_RECORDER_TARSEL_MIO_CONTROL_H

class ITarselMIOControl {
public:
    virtual ~ITarselMIOControl() = default;
    [[nodiscard]] virtual int init(void* argument) = 0;
    [[nodiscard]] virtual int start(void* argument) = 0;
    [[nodiscard]] virtual int pause(void* argument) = 0;
    [[nodiscard]] virtual int flush(void* argument) = 0;
    [[nodiscard]] virtual int reset(void* argument) = 0;
    [[nodiscard]] virtual int stop(void* argument) = 0;
};

#endif
