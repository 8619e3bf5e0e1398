// FM chip: silent until the synthesizer is wired in.
#include "platform/opl3.h"

AudioFrame OplRenderFrame() { return AudioFrame{}; }
