// One sample period of the card's analogue world: stereo floats in -1..1.
// The devices make and take these; the audio back-ends carry them.
#pragma once

struct AudioFrame {
  float left = 0;
  float right = 0;
};
