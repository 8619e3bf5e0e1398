// Playback sequencer and timer.
#include "midi/sequencer.h"

#include <cmath>

#include "midi/fm_driver.h"
#include "midi/midi_player.h"
#include "platform/dos/dos_vectors.h"
#include "platform/machine/ports.h"

int32_t songTime = 0;
int32_t ticksPerInterrupt = 1;
int32_t pitDivisor = 0;
int32_t pitAccumulator = 0;

namespace {

constexpr uint16_t PitControlPort = 0x43;
constexpr uint16_t PitChannel0Port = 0x40;
constexpr uint8_t PitRateGenerator = 0x34;  // channel 0, low then high byte, mode 2, binary
constexpr uint16_t PicCommandPort = 0x20;
constexpr uint8_t EndOfInterrupt = 0x20;
constexpr double WindowsRateLimit = 1000.0;
constexpr int32_t BiosDivisor = 65536;
constexpr int32_t SmallestDivisor = 2;    // a rate generator cannot count from 1
constexpr int32_t SongTimeLimit = 0x7F000000;  // long after every track has finished
// Events one timer interrupt handles at most: as many as 4000 a second
// come to at the timer's rate (33 at the starting 120 a second), and never
// fewer than 4. A song with thousands of notes at one moment would
// otherwise hold the interrupt for seconds and stop keys and samples; the
// rest wait for the next tick, taken up again at the track where this one
// stopped. Real songs stay far below.
constexpr int64_t EventsPerSecond = 4000;
constexpr int MinEventsPerInterrupt = 4;
int resumeTrack = 0;  // the track the next interrupt starts with

void ProgramTimer(int32_t divisor) {
  pitDivisor = divisor;
  OutPort(PitControlPort, PitRateGenerator);
  OutPort(PitChannel0Port, uint8_t(divisor & 0xFF));
  OutPort(PitChannel0Port, uint8_t((divisor >> 8) & 0xFF));
}

void SkipBytes(MidiTrack& track, uint32_t count) {
  if (track.time >= TrackFinished) return;
  uint32_t left = uint32_t(track.length - track.position);
  track.position = uint16_t(track.position + (count < left ? count : left));
}

void DoMetaEvent(MidiTrack& track) {
  uint8_t type = ReadTrackByte(track);
  uint32_t length = ReadVarLen(track);
  if (type == 0x2F) {
    track.time = TrackFinished;
  } else if (type == 0x51) {
    int32_t tempo = ReadTrackByte(track) * 65536;
    tempo += ReadTrackByte(track) * 256;
    tempo += ReadTrackByte(track);
    SetTempo(tempo);
  } else {
    SkipBytes(track, length);  // no further than the track's end
  }
}

void SkipSystemExclusive(MidiTrack& track) {
  // Up to and including F7; a track that ends first ends the event there.
  while (track.position < track.length && track.time < TrackFinished)
    if (ReadTrackByte(track) == 0xF7) return;
}

void DoChannelEvent(MidiTrack& track, uint8_t status) {
  uint8_t ch = status & 0x0F;
  bool drums = ch == 9 || ch == 15;
  switch (status >> 4) {
    case 0x8: {
      uint8_t note = ReadTrackByte(track), velocity = ReadTrackByte(track);
      if (!drums) NoteOff(ch, note, velocity);
      break;
    }
    case 0x9: {
      uint8_t note = ReadTrackByte(track), velocity = ReadTrackByte(track);
      if (drums) PlayDrum(ch, note, velocity);
      else NoteOn(ch, note, velocity);
      break;
    }
    case 0xA: case 0xB: case 0xE: SkipBytes(track, 2); break;
    case 0xC: channelProgram[ch] = ReadTrackByte(track); break;
    case 0xD: SkipBytes(track, 1); break;
    default: break;
  }
}

}  // namespace

int EventsPerInterrupt() {
  int64_t atRate = EventsPerSecond * pitDivisor / PitInputClock;
  return atRate > MinEventsPerInterrupt ? int(atRate) : MinEventsPerInterrupt;
}

// ---- track reading -----------------------------------------------------

uint8_t ReadTrackByte(MidiTrack& track) {
  if (track.time >= TrackFinished || track.position >= track.length) return 0;
  return track.data[track.position++];
}

uint32_t ReadVarLen(MidiTrack& track) {
  uint32_t value = 0;
  uint8_t b;
  do {
    b = ReadTrackByte(track);
    value = value * 128 + (b & 0x7F);
  } while (b >= 0x80);
  return value;
}

void AdvanceTrackTime(MidiTrack& track) {
  // A time at or past the end mark means finished; it is held there so the
  // sum cannot overflow.
  int64_t time = int64_t(track.time) + ReadVarLen(track);
  track.time = time >= TrackFinished ? TrackFinished : int32_t(time);
}

void DoEvent(MidiTrack& track) {
  uint16_t before = track.position;
  uint8_t status = ReadTrackByte(track);
  if (status < 0x80) {  // running status: the byte is data of the event
    status = track.runningStatus;
    track.position = before;  // a read at the track's end moved nothing, so nothing steps back
  }
  track.runningStatus = status;
  if (status == 0xFF) DoMetaEvent(track);
  if ((status >> 4) != 0xF) {
    DoChannelEvent(track, status);
  } else if (status == 0xF0) {
    SkipSystemExclusive(track);
  } else if (status == 0xF2) {
    SkipBytes(track, 2);
  } else if (status == 0xF3) {
    SkipBytes(track, 1);
  }
}

// ---- timer -------------------------------------------------------------

void SetTempo(int32_t tempo) {
  if (midiSong.division == 0) {  // no ticks per quarter note: the timer keeps the BIOS rate
    ticksPerInterrupt = 1;
    ProgramTimer(BiosDivisor);
    return;
  }
  if (tempo <= 0) return;  // a tempo of 0 has no rate: the song keeps its speed
  double rate = 1000000.0 / tempo * midiSong.division;
  ticksPerInterrupt = 1;
  if (windowsEnhanced && rate > WindowsRateLimit) {
    int32_t k = int32_t(std::trunc(rate / WindowsRateLimit)) + 1;
    rate /= k;
    ticksPerInterrupt = k;
  }
  double divisor = std::trunc(PitInputClock / rate);
  // The timer counts 16 bits: slower rates run at the slowest it has, faster
  // ones at the fastest, so the BIOS clock keeps its 18.2 ticks a second.
  if (divisor > BiosDivisor) divisor = BiosDivisor;
  if (divisor < SmallestDivisor) divisor = SmallestDivisor;
  ProgramTimer(int32_t(divisor));
}

void StartTimer() {
  SetTempo(midiSong.division * 25000 / 3);  // 120 ticks a second until the first tempo event
  DosSetVector(0x08, TimerHandler);
}

void StopTimer() {
  OutPort(PitControlPort, PitRateGenerator);
  OutPort(PitChannel0Port, 0);
  OutPort(PitChannel0Port, 0);
  if (savedTimerVector) DosSetVector(0x08, savedTimerVector);  // none before InitFm: INT 8 stays
}

void TimerHandler(Registers& regs) {
  if (songTime < SongTimeLimit) songTime += ticksPerInterrupt;  // held there instead of overflowing
  int budget = EventsPerInterrupt();
  int count = midiSong.trackCount;
  int first = resumeTrack < count ? resumeTrack : 0;
  resumeTrack = 0;
  for (int n = 0; n < count && budget > 0; ++n) {  // every track once, from where the last tick stopped
    int i = (first + n) % count;
    MidiTrack& track = midiSong.tracks[i];
    while (track.time < TrackFinished && track.position < track.length && track.time <= songTime) {
      if (budget-- == 0) {
        resumeTrack = i;
        break;
      }
      DoEvent(track);
      AdvanceTrackTime(track);
    }
  }
  pitAccumulator += pitDivisor;
  if (pitAccumulator > 65535) {
    pitAccumulator -= 65536;
    CallInterruptRoutine(savedTimerVector, regs);
  } else {
    OutPort(PicCommandPort, EndOfInterrupt);
  }
}

// ---- playback ----------------------------------------------------------

void StartPlayback() {
  for (int i = 0; i < midiSong.trackCount; ++i) {
    MidiTrack& track = midiSong.tracks[i];
    track.position = 0;
    track.time = 0;
    track.runningStatus = 0xFF;
    AdvanceTrackTime(track);
  }
  songTime = 0;
  ticksPerInterrupt = 1;
  resumeTrack = 0;
  ResetRhythm();
  StartTimer();
}

void StopPlayback() {
  StopTimer();
  for (int v = 0; v <= lastVoice; ++v) {
    if (!voices[v].active) continue;
    KeyOff(VoiceChannel[v]);
    voices[v].active = false;
  }
}
