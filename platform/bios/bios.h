// The machine's own BIOS: INT 8 (timer tick), INT 9 (keyboard), INT 10h
// (video: mode 3, cursor), INT 16h (keyboard service), INT 1Ah (tick
// count), INT 1Bh (Ctrl-Break) and INT 2Fh (multiplex: "not Windows", no
// CD-ROM), and the BIOS data area they keep at segment 0x40.
#pragma once
#include <cstdint>

namespace bda {
constexpr uint16_t ShiftFlags = 0x17;      // bit 0 RShift, 1 LShift, 2 Ctrl, 3 Alt
constexpr uint16_t ShiftFlags2 = 0x18;     // bit 0 LCtrl, 1 LAlt, 3 pause active
constexpr uint16_t BufferHead = 0x1A;
constexpr uint16_t BufferTail = 0x1C;
constexpr uint16_t BufferFirst = 0x1E;     // 16 words of type-ahead buffer
constexpr uint16_t VideoMode = 0x49;
constexpr uint16_t CursorPos = 0x50;       // page 0: column, row
constexpr uint16_t CursorEnd = 0x60;
constexpr uint16_t CursorStart = 0x61;
constexpr uint16_t TickCount = 0x6C;       // doubleword
constexpr uint16_t MidnightFlag = 0x70;
constexpr uint16_t BreakFlag = 0x71;
constexpr uint16_t BufferStart = 0x80;
constexpr uint16_t BufferEnd = 0x82;
constexpr uint16_t KeyboardStatus3 = 0x96; // bit 0 E1 seen, 1 E0 seen, 2 RCtrl, 3 RAlt
}  // namespace bda

constexpr uint32_t TicksPerDay = 0x1800B0;

void BiosInit();
// INT 2Fh function 1600h answers this version when set (tests only).
void SetWindowsEnhancedMode(uint8_t major, uint8_t minor);
// Number of INT 1Bh calls the BIOS made (Ctrl-Break), for tests.
uint32_t BreakCount();
// Called after every video mode set (INT 10h function 0), on the thread
// that set it: the terminal screen switches to its own screen there.
void SetVideoModeHook(void (*hook)());
// Called after every read of the tick count through INT 1Ah, on the
// reading thread under the interrupt lock: the program takes its key
// gate's snapshot that way, so the key sender learns that a key pass ended.
void SetTickReadHook(void (*hook)());
// Called at the end of every BIOS timer tick (INT 8), under the lock.
void SetTimerTickHook(void (*hook)());
// Video mode sets since boot: a program that set one is past its start-up
// checks (it has taken the screen).
uint32_t VideoModeSets();
// Whether the program is waiting for a key through INT 16h (any thread may ask).
bool BiosWaitingForKey();
