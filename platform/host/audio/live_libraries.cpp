// JACK and ALSA reached through tables filled when the library is loaded.
// Every function the back-ends call is defined here under its own name (the
// library headers check each signature) and jumps to the library's; they
// are hidden, so the library itself and anything preloaded never see them.
#include "platform/host/audio/live_libraries.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <cstdarg>

#include "platform/host/shared_library.h"

// Two lists of functions, one for JACK and one for ALSA, are each expanded three times: into slot
// numbers, into the names to look up and into stubs under the libraries' own names. A load works
// on a library's SharedLibrary object, which ties its names to its slots; a stub then asks that
// object for the address in its slot, casts it to the type the header declares and passes its
// arguments on. All three expansions come from one list, so slot, name and stub stay in step.
// jack_client_open alone is written out by hand in each of the three places.
#define ZUL_HIDDEN __attribute__((visibility("hidden")))

namespace {

// ---- JACK ------------------------------------------------------------------
// jack_client_open takes a variable argument list: it has its own stub below.
#define ZUL_JACK_FUNCTIONS(X)                                                                              \
  X(jack_activate, (jack_client_t * c), (c))                                                               \
  X(jack_client_close, (jack_client_t * c), (c))                                                           \
  X(jack_client_thread_id, (jack_client_t * c), (c))                                                       \
  X(jack_connect, (jack_client_t * c, const char* from, const char* to), (c, from, to))                    \
  X(jack_deactivate, (jack_client_t * c), (c))                                                             \
  X(jack_free, (void* p), (p))                                                                             \
  X(jack_get_buffer_size, (jack_client_t * c), (c))                                                        \
  X(jack_get_client_name, (jack_client_t * c), (c))                                                        \
  X(jack_get_ports, (jack_client_t * c, const char* name, const char* type, unsigned long flags),           \
    (c, name, type, flags))                                                                                \
  X(jack_get_sample_rate, (jack_client_t * c), (c))                                                        \
  X(jack_is_realtime, (jack_client_t * c), (c))                                                            \
  X(jack_midi_event_get, (jack_midi_event_t * event, void* buffer, uint32_t index), (event, buffer, index)) \
  X(jack_midi_get_event_count, (void* buffer), (buffer))                                                   \
  X(jack_on_shutdown, (jack_client_t * c, JackShutdownCallback fn, void* arg), (c, fn, arg))               \
  X(jack_port_get_buffer, (jack_port_t * port, jack_nframes_t frames), (port, frames))                     \
  X(jack_port_get_latency_range, (jack_port_t * port, jack_latency_callback_mode_t mode,                   \
                                  jack_latency_range_t * range),                                           \
    (port, mode, range))                                                                                   \
  X(jack_port_name, (const jack_port_t* port), (port))                                                     \
  X(jack_port_register,                                                                                    \
    (jack_client_t * c, const char* name, const char* type, unsigned long flags, unsigned long size),       \
    (c, name, type, flags, size))                                                                          \
  X(jack_port_set_latency_range, (jack_port_t * port, jack_latency_callback_mode_t mode,                   \
                                  jack_latency_range_t * range),                                           \
    (port, mode, range))                                                                                   \
  X(jack_ringbuffer_create, (size_t size), (size))                                                         \
  X(jack_ringbuffer_read, (jack_ringbuffer_t * ring, char* to, size_t count), (ring, to, count))           \
  X(jack_ringbuffer_write, (jack_ringbuffer_t * ring, const char* from, size_t count), (ring, from, count)) \
  X(jack_ringbuffer_write_space, (const jack_ringbuffer_t* ring), (ring))                                  \
  X(jack_set_buffer_size, (jack_client_t * c, jack_nframes_t frames), (c, frames))                         \
  X(jack_set_buffer_size_callback, (jack_client_t * c, JackBufferSizeCallback fn, void* arg), (c, fn, arg)) \
  X(jack_set_error_function, (void (*fn)(const char*)), (fn))                                              \
  X(jack_set_info_function, (void (*fn)(const char*)), (fn))                                               \
  X(jack_set_latency_callback, (jack_client_t * c, JackLatencyCallback fn, void* arg), (c, fn, arg))       \
  X(jack_set_process_callback, (jack_client_t * c, JackProcessCallback fn, void* arg), (c, fn, arg))       \
  X(jack_set_xrun_callback, (jack_client_t * c, JackXRunCallback fn, void* arg), (c, fn, arg))

// Makes an enumerator by pasting: jack_free becomes `jack_free_slot,`. The parameters and
// arguments go unused here, but the lists hand three things to whatever macro they are given. The
// comma at the end lets the next entry, or the count, follow directly.
#define ZUL_SLOT(name, params, args) name##_slot,
// The lookup name is the function's own spelling: an operand of # is not macro-expanded first, so
// the string stays as the list has it.
#define ZUL_NAME(name, params, args) #name,
// jack_client_open takes slot 0 and the list follows in its order: jack_activate is 1, jack_free
// is 6. JackSlots comes last and so is the number of slots, which sizes the table below.
enum JackSlot { jack_client_open_slot, ZUL_JACK_FUNCTIONS(ZUL_SLOT) JackSlots };
// Must keep the enum's order, with jack_client_open first in both. An entry added by hand to only
// one of them would shift the rest, and a stub would then call another function's address through
// its own type, which no compiler check catches.
const char* const jackNames[] = {"jack_client_open", ZUL_JACK_FUNCTIONS(ZUL_NAME)};
// One address for each enumerator, at the same index as its name. Static storage makes them all
// null at the start.
void* jackSlots[JackSlots];
// The count given here holds for both arrays, so names and slots must be equally long.
SharedLibrary jack{ZUL_JACK_LIBRARY, "JACK's client library", jackNames, jackSlots, JackSlots};

// ---- ALSA ------------------------------------------------------------------
#define ZUL_ALSA_FUNCTIONS(X)                                                                                \
  X(snd_lib_error_set_handler, (snd_lib_error_handler_t handler), (handler))                                 \
  X(snd_pcm_close, (snd_pcm_t * pcm), (pcm))                                                                 \
  X(snd_pcm_drop, (snd_pcm_t * pcm), (pcm))                                                                  \
  X(snd_pcm_hw_params, (snd_pcm_t * pcm, snd_pcm_hw_params_t * p), (pcm, p))                                 \
  X(snd_pcm_hw_params_any, (snd_pcm_t * pcm, snd_pcm_hw_params_t * p), (pcm, p))                             \
  X(snd_pcm_hw_params_set_access, (snd_pcm_t * pcm, snd_pcm_hw_params_t * p, snd_pcm_access_t access),       \
    (pcm, p, access))                                                                                        \
  X(snd_pcm_hw_params_set_buffer_size_near, (snd_pcm_t * pcm, snd_pcm_hw_params_t * p, snd_pcm_uframes_t * v), \
    (pcm, p, v))                                                                                             \
  X(snd_pcm_hw_params_set_channels, (snd_pcm_t * pcm, snd_pcm_hw_params_t * p, unsigned int v), (pcm, p, v)) \
  X(snd_pcm_hw_params_set_format, (snd_pcm_t * pcm, snd_pcm_hw_params_t * p, snd_pcm_format_t v), (pcm, p, v)) \
  X(snd_pcm_hw_params_set_period_size_near,                                                                  \
    (snd_pcm_t * pcm, snd_pcm_hw_params_t * p, snd_pcm_uframes_t * v, int* dir), (pcm, p, v, dir))            \
  X(snd_pcm_hw_params_set_rate_near, (snd_pcm_t * pcm, snd_pcm_hw_params_t * p, unsigned int* v, int* dir),   \
    (pcm, p, v, dir))                                                                                        \
  X(snd_pcm_hw_params_sizeof, (), ())                                                                        \
  X(snd_pcm_link, (snd_pcm_t * a, snd_pcm_t * b), (a, b))                                                    \
  X(snd_pcm_open, (snd_pcm_t * *pcm, const char* name, snd_pcm_stream_t stream, int mode),                   \
    (pcm, name, stream, mode))                                                                               \
  X(snd_pcm_prepare, (snd_pcm_t * pcm), (pcm))                                                               \
  X(snd_pcm_readi, (snd_pcm_t * pcm, void* buffer, snd_pcm_uframes_t size), (pcm, buffer, size))             \
  X(snd_pcm_start, (snd_pcm_t * pcm), (pcm))                                                                 \
  X(snd_pcm_sw_params, (snd_pcm_t * pcm, snd_pcm_sw_params_t * p), (pcm, p))                                 \
  X(snd_pcm_sw_params_current, (snd_pcm_t * pcm, snd_pcm_sw_params_t * p), (pcm, p))                         \
  X(snd_pcm_sw_params_set_avail_min, (snd_pcm_t * pcm, snd_pcm_sw_params_t * p, snd_pcm_uframes_t v),        \
    (pcm, p, v))                                                                                             \
  X(snd_pcm_sw_params_set_start_threshold, (snd_pcm_t * pcm, snd_pcm_sw_params_t * p, snd_pcm_uframes_t v),  \
    (pcm, p, v))                                                                                             \
  X(snd_pcm_sw_params_sizeof, (), ())                                                                        \
  X(snd_pcm_wait, (snd_pcm_t * pcm, int timeout), (pcm, timeout))                                            \
  X(snd_pcm_writei, (snd_pcm_t * pcm, const void* buffer, snd_pcm_uframes_t size), (pcm, buffer, size))      \
  X(snd_strerror, (int code), (code))

// No entry is written by hand here, so the list's first function, snd_lib_error_set_handler, has
// slot 0. Both enums are unscoped and share one namespace; the jack_ and snd_ prefixes keep their
// enumerators apart.
enum AlsaSlot { ZUL_ALSA_FUNCTIONS(ZUL_SLOT) AlsaSlots };
const char* const alsaNames[] = {ZUL_ALSA_FUNCTIONS(ZUL_NAME)};
void* alsaSlots[AlsaSlots];
SharedLibrary alsa{ZUL_ALSA_LIBRARY, "ALSA's library", alsaNames, alsaSlots, AlsaSlots};

}  // namespace

// Defines one stub. The return type is that of a call through a pointer of the header's type;
// decltype evaluates nothing, so the null pointer is never called. A parameter list that differs
// from the header's does not compile, as C linkage allows no overloads. `args` carries its own
// parentheses and so completes the call, and `return` also serves the functions that return void.
#define ZUL_STUB(library, name, params, args)                                                       \
  extern "C" ZUL_HIDDEN auto name params->decltype((*static_cast<decltype(&name)>(nullptr)) args) {                                  \
    return reinterpret_cast<decltype(&name)>(SharedLibraryFunction(library, name##_slot)) args;     \
  }
// The lists pass three arguments and ZUL_STUB takes four: this wrapper fills in which library
// object the slot belongs to.
#define ZUL_JACK_STUB(name, params, args) ZUL_STUB(jack, name, params, args)
#define ZUL_ALSA_STUB(name, params, args) ZUL_STUB(alsa, name, params, args)
// A further library function that a back-end calls needs just a line in its list, which gives it a
// slot, a name and a stub together. The lists' order does not matter to callers, since the slot
// numbers are used only in here.
ZUL_JACK_FUNCTIONS(ZUL_JACK_STUB)
ZUL_ALSA_FUNCTIONS(ZUL_ALSA_STUB)

// The one argument that may follow is the server's name, when the options ask for one.
extern "C" ZUL_HIDDEN jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status,
                                                      ...) {
  // The pointer type keeps the `...`, so the library is called by the convention for variable
  // arguments, as it expects.
  auto open = reinterpret_cast<decltype(&jack_client_open)>(SharedLibraryFunction(jack, jack_client_open_slot));
  // Without this flag the caller passed no further argument, and reading one with va_arg would be
  // undefined.
  if (!(options & JackServerName)) return open(name, options, status);
  va_list more;
  va_start(more, status);
  // A `...` cannot be handed on as it stands, so the name is read out and passed again as an
  // ordinary argument. The pointer stays good after va_end: it points to the caller's string, not
  // into the list.
  const char* server = va_arg(more, const char*);
  va_end(more);
  return open(name, options, status, server);
}

// Each library is loaded through its own object, so a run that uses only ALSA can do without JACK
// being installed, and the other way round.
bool LoadJackLibrary(std::string& error) { return LoadSharedLibrary(jack, error); }
bool LoadAlsaLibrary(std::string& error) { return LoadSharedLibrary(alsa, error); }
std::string JackLibraryFile() { return SharedLibraryPath(jack); }

// Looks at the same object the JACK stubs use, so it speaks for the very library they call into.
bool JackLibraryLoaded() { return SharedLibraryLoaded(jack); }
