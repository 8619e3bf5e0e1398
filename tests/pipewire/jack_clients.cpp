// The JACK test clients and the zul33 run of the live-audio tests, here on
// PipeWire's JACK library.
#include "liveaudio/jack_fixture.cpp"
