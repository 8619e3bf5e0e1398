// Libraries loaded on first use, and the table of functions found in them.
#include "platform/host/shared_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

std::mutex loadLock;

// Each library's answer: "" once loaded, else why it could not be. Made on
// first use: a library may be asked for while the program's statics are
// still being set up.
std::map<const SharedLibrary*, std::string>& Answers() {
  static std::map<const SharedLibrary*, std::string> answers;
  return answers;
}

// Whether an address lies in this program itself rather than in a library.
bool InThisProgram(void* address) {
  static Dl_info own{};
  static bool known = ::dladdr(reinterpret_cast<void*>(&InThisProgram), &own) != 0;
  Dl_info info{};
  return known && ::dladdr(address, &info) != 0 && info.dli_fbase == own.dli_fbase;
}

std::string Load(SharedLibrary& library) {
  void* handle = ::dlopen(library.file, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::string(library.file) + ", " + library.use + ", cannot be loaded" +
           (why ? std::string(" (") + why + ")" : "");
  }
  for (size_t i = 0; i < library.count; ++i) {
    // Looked up the way the loader links a call: a preloaded library that
    // defines the function comes first. Never this program's own stub.
    void* address = ::dlsym(RTLD_DEFAULT, library.names[i]);
    if (!address || InThisProgram(address)) address = ::dlsym(handle, library.names[i]);
    if (!address) return std::string(library.file) + ", " + library.use + ", has no " + library.names[i];
    library.slots[i] = address;
  }
  return "";
}

}  // namespace

bool LoadSharedLibrary(SharedLibrary& library, std::string& error) {
  std::lock_guard<std::mutex> hold(loadLock);
  auto& answers = Answers();
  auto found = answers.find(&library);
  if (found == answers.end()) {
    std::string answer = Load(library);
    if (!answer.empty())
      for (size_t i = 0; i < library.count; ++i) library.slots[i] = nullptr;
    found = answers.emplace(&library, answer).first;
  }
  if (!found->second.empty()) error = found->second;
  return found->second.empty();
}

void* SharedLibraryFunction(SharedLibrary& library, size_t slot) {
  if (void* address = library.slots[slot]) return address;
  std::string error;
  if (!LoadSharedLibrary(library, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return library.slots[slot];
}

std::string SharedLibraryPath(SharedLibrary& library) {
  if (!library.count || !library.slots[0]) return "";
  Dl_info info{};
  if (::dladdr(library.slots[0], &info) == 0 || !info.dli_fname) return "";
  return info.dli_fname;
}

bool SharedLibraryLoaded(const SharedLibrary& library) { return library.count && library.slots[0]; }
