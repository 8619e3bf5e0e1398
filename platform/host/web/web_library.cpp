// libwebsockets reached through a table filled when it is loaded: every
// function the console calls is defined here under its own name (the
// library's header checks each signature) and jumps to the library's. The
// header declares them visible, so they cannot be hidden; the loader never
// takes one of them for the library's.
#include "platform/host/web/web_library.h"

#include <libwebsockets.h>

#include "platform/host/shared_library.h"

namespace {

// Lets the console call libwebsockets by its ordinary function names while the real addresses are
// looked up at run time. This one list is expanded three times: into slot numbers, into the names
// to look up and into the functions that forward each call. Loading goes through LoadWebLibrary,
// which has to succeed before a forwarding function is called; from then on a call takes its
// address from the slot table and passes its arguments on. An entry gives the name, the parameters
// and the same parameters as call arguments, so a further library function needs just one more
// entry.
#define ZUL_WEB_FUNCTIONS(X)                                                                                  \
  X(lws_add_http_common_headers,                                                                              \
    (lws * wsi, unsigned int code, const char* type, lws_filepos_t length, unsigned char** p, unsigned char* end), \
    (wsi, code, type, length, p, end))                                                                        \
  X(lws_add_http_header_by_name,                                                                              \
    (lws * wsi, const unsigned char* name, const unsigned char* value, int length, unsigned char** p,          \
     unsigned char* end),                                                                                     \
    (wsi, name, value, length, p, end))                                                                       \
  X(lws_callback_http_dummy, (lws * wsi, lws_callback_reasons reason, void* user, void* in, size_t length),     \
    (wsi, reason, user, in, length))                                                                          \
  X(lws_callback_on_writable, (lws * wsi), (wsi))                                                             \
  X(lws_cancel_service, (lws_context * context), (context))                                                   \
  X(lws_close_reason, (lws * wsi, lws_close_status status, unsigned char* buffer, size_t length),              \
    (wsi, status, buffer, length))                                                                            \
  X(lws_context_destroy, (lws_context * context), (context))                                                  \
  X(lws_create_context, (const lws_context_creation_info* info), (info))                                      \
  X(lws_finalize_write_http_header, (lws * wsi, unsigned char* start, unsigned char** p, unsigned char* end),   \
    (wsi, start, p, end))                                                                                     \
  X(lws_frame_is_binary, (lws * wsi), (wsi))                                                                  \
  X(lws_get_peer_simple, (lws * wsi, char* name, size_t length), (wsi, name, length))                         \
  X(lws_get_protocol, (lws * wsi), (wsi))                                                                     \
  X(lws_get_urlarg_by_name, (lws * wsi, const char* name, char* buffer, int length), (wsi, name, buffer, length)) \
  X(lws_hdr_copy, (lws * wsi, char* buffer, int length, lws_token_indexes token), (wsi, buffer, length, token))  \
  X(lws_hdr_total_length, (lws * wsi, lws_token_indexes token), (wsi, token))                                  \
  X(lws_http_transaction_completed, (lws * wsi), (wsi))                                                       \
  X(lws_is_final_fragment, (lws * wsi), (wsi))                                                                \
  X(lws_remaining_packet_payload, (lws * wsi), (wsi))                                                         \
  X(lws_return_http_status, (lws * wsi, unsigned int code, const char* body), (wsi, code, body))              \
  X(lws_service, (lws_context * context, int timeout), (context, timeout))                                    \
  X(lws_set_log_level, (int level, void (*log)(int, const char*)), (level, log))                              \
  X(lws_set_timeout, (lws * wsi, pending_timeout reason, int seconds), (wsi, reason, seconds))                 \
  X(lws_sul_schedule, (lws_context * context, int thread, lws_sorted_usec_list_t * sul, sul_cb_t cb, lws_usec_t us), \
    (context, thread, sul, cb, us))                                                                           \
  X(lws_write, (lws * wsi, unsigned char* buffer, size_t length, lws_write_protocol protocol),                 \
    (wsi, buffer, length, protocol))

// The expansions ignore the parts of an entry they do not need, but all macros passed as X must
// accept the same three arguments. The parentheses around params and args keep their inner commas
// from splitting them into more.
#define ZUL_SLOT(name, params, args) name##_slot,
#define ZUL_NAME(name, params, args) #name,
// Slots count from 0 in list order, so lws_add_http_common_headers is 0 and lws_write is 23.
// WebSlots comes after the last entry and is therefore the number of functions, 24, which also
// sizes the table below.
enum WebSlot { ZUL_WEB_FUNCTIONS(ZUL_SLOT) WebSlots };
// Built from the same list as the enum, so the name at an index belongs to the slot of that
// number; a name added here by hand would shift the two apart.
const char* const webNames[] = {ZUL_WEB_FUNCTIONS(ZUL_NAME)};
// Untyped, since the functions have different signatures; each stub casts its own entry back to
// the right type.
void* webSlots[WebSlots];
SharedLibrary web{ZUL_WEB_LIBRARY, "the web server's library", webNames, webSlots, WebSlots};

}  // namespace

// For lws_service this defines a function taking (context, timeout) that fetches entry
// lws_service_slot, casts it to the type the header declares and calls it with the same two
// arguments. The call through a null pointer stands inside decltype, is never evaluated and only
// yields the return type; it follows the parameters because it uses their names. Returning the
// call directly also works for functions that return void.
#define ZUL_STUB(name, params, args)                                                           \
  extern "C" auto name params->decltype((*static_cast<decltype(&name)>(nullptr)) args) {                             \
    return reinterpret_cast<decltype(&name)>(SharedLibraryFunction(web, name##_slot)) args;    \
  }
// Expanded outside the unnamed namespace, because the other sources of the console must be able to
// link to these functions.
ZUL_WEB_FUNCTIONS(ZUL_STUB)

bool LoadWebLibrary(std::string& error) { return LoadSharedLibrary(web, error); }
