// A library preloaded into zul33 by the live audio tests: every
// jack_activate fails, as on a server that refuses to run the client.
extern "C" int jack_activate(void*) { return -1; }
