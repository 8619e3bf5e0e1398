// Host libraries that only some runs use (live audio, the web console),
// loaded when a run first asks for them instead of at every start: a
// render of a file then maps and relocates none of them. Each library has a
// table of the functions the back-ends call; stubs with the library's own
// names (hidden inside this program) jump through it.
#pragma once
#include <cstddef>
#include <string>

struct SharedLibrary {
  const char* file;          // the name the loader searches for, "libjack.so.0"
  const char* use;           // what it is, for the error: "JACK's client library"
  const char* const* names;  // the functions the back-ends call, in slot order
  void** slots;              // their addresses once the library is loaded
  size_t count;
};

// Loads the library and finds every function of its table (once; later
// calls give the first answer). On failure `error` says which library is
// missing or lacks what, and nothing of it is used.
bool LoadSharedLibrary(SharedLibrary& library, std::string& error);
// The address of one function, loading the library first if nobody did;
// a library that cannot be loaded here ends the process with the reason
// (the back-ends load it before they call any of it).
void* SharedLibraryFunction(SharedLibrary& library, size_t slot);
// The file the library was loaded from ("" before it is loaded).
std::string SharedLibraryPath(SharedLibrary& library);
// Whether the library was loaded; asks the loader nothing (safe at exit,
// whatever state the loader is in).
bool SharedLibraryLoaded(const SharedLibrary& library);
