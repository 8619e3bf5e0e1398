// The rows and views the main loop redraws in the middle of a live run (it
// runs at real-time priority there) allocate nothing: the preset row, the
// switch rows, the volume row, and the whole screen in each view.
#include <atomic>
#include <cstddef>

#include "console/console_fixture.h"
#include "console/screen.h"
#include "mixer/mixer_panel.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own hook (its headers do not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

thread_local bool counting = false;
std::atomic<int> allocations{0};

#if defined(__SANITIZE_ADDRESS__)
void OnMalloc(const volatile void*, size_t) {
  if (counting) allocations.fetch_add(1);
}
void OnFree(const volatile void*) {}
#endif

}  // namespace

namespace {

using RedrawAllocations = ConsoleTest;

template <typename Fn>
int AllocationsOf(Fn fn) {
#if defined(__SANITIZE_ADDRESS__)
  static bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  static_cast<void>(installed);
#endif
  allocations = 0;
  counting = true;
  fn();
  counting = false;
  return allocations;
}

TEST_F(RedrawAllocations, RowsAndViewsDrawWithoutAllocating) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "counts allocations through the sanitizer's hooks";
#endif
  midiFileName = "A LONG NAME OF A MIDI FILE.MID";
  textFileName = "A LONG NAME OF A TEXT FILE.TXT";
  currentPreset = 5;
  EXPECT_EQ(AllocationsOf(DrawPresetRow), 0);
  EXPECT_EQ(AllocationsOf(DrawSwitchRows), 0);
  EXPECT_EQ(AllocationsOf(DrawVolumeRow), 0);
  for (uint8_t view : {ViewHelp, ViewPresets, ViewText}) {
    viewMode = view;
    EXPECT_EQ(AllocationsOf(RedrawScreen), 0) << "view " << int(view);
  }
}

}  // namespace
