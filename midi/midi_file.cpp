// MIDI file loading: the header and the track chunks, each chunk body in its
// own heap block.
#include "midi/midi_file.h"

#include "midi/midi_player.h"
#include "platform/dos/dos.h"
#include "platform/dos/runtime.h"

MidiSong midiSong;

namespace {

constexpr uint16_t HeaderSize = 14;
constexpr uint16_t ChunkHeaderSize = 8;
constexpr size_t MaxText = 255;  // the longest text a name or message holds

enum class LoadResult { Loaded, Corrupt, NoMemory };

uint32_t BigEndian(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value * 256 + p[i];
  return value;
}

bool Magic(const uint8_t* p, const char* text) {
  return p[0] == text[0] && p[1] == text[1] && p[2] == text[2] && p[3] == text[3];
}

// One block read; true when every byte arrived. A file that ends early is
// reported as damaged instead of leaving the rest of the block unread.
bool ReadAll(uint16_t handle, void* buffer, uint16_t count) {
  uint16_t done = 0;
  if (uint16_t err = DosRead(handle, buffer, count, done)) RtRunError(err, "LoadMidi");
  return done == count;
}

void StripDirectory(std::string& name) {
  for (size_t slash = name.find('\\'); slash != std::string::npos; slash = name.find('\\'))
    name = name.substr(slash + 1);
}

LoadResult ReadTracks(uint16_t handle) {
  for (int i = 0; i < midiSong.trackCount; ++i) {
    uint8_t chunk[ChunkHeaderSize];
    if (!ReadAll(handle, chunk, ChunkHeaderSize)) return LoadResult::Corrupt;
    uint32_t length = BigEndian(chunk + 4, 4);
    if (!Magic(chunk, "MTrk") || length > MaxTrackLength) return LoadResult::Corrupt;
    if (length == 0) continue;  // an empty track holds no block
    auto* block = static_cast<uint8_t*>(RtGetMem(length));
    if (!block) return LoadResult::NoMemory;  // the heap was too fragmented for this track
    MidiTrack& track = midiSong.tracks[i];
    track.data = block;
    track.length = uint16_t(length);
    if (!ReadAll(handle, block, uint16_t(length))) return LoadResult::Corrupt;
  }
  return LoadResult::Loaded;
}

LoadResult ReadSong(uint16_t handle) {
  uint8_t header[HeaderSize];
  if (!ReadAll(handle, header, HeaderSize)) return LoadResult::Corrupt;
  uint32_t format = BigEndian(header + 8, 2);
  if (!Magic(header, "MThd") || BigEndian(header + 4, 4) != 6 || format == 2) return LoadResult::Corrupt;
  midiSong.division = int32_t(BigEndian(header + 12, 2));
  midiSong.trackCount = uint8_t(BigEndian(header + 10, 2));
  if (format == 0) midiSong.trackCount = 1;
  // The song has room for 64 tracks; those after the 64th are not read.
  if (midiSong.trackCount > MaxTracks) midiSong.trackCount = MaxTracks;
  return ReadTracks(handle);
}

}  // namespace

bool LoadMidi(std::string& name) {
  if (name.empty()) {
    name = "No MIDI file";
    return false;
  }
  uint16_t handle = 0;
  uint16_t openError = DosOpen(name, dosmode::Read, handle);
  StripDirectory(name);
  if (openError) {
    name = "MIDI file not found";
    return false;
  }
  uint32_t size = 0, start = 0;
  if (uint16_t err = DosSeek(handle, 0, 2, size)) RtRunError(err, "LoadMidi");
  if (uint16_t err = DosSeek(handle, 0, 0, start)) RtRunError(err, "LoadMidi");
  if (RtMemAvail() <= size) {
    name = "Not enough memory to load MIDI file";
    DosClose(handle);
    return false;
  }
  LoadResult result = ReadSong(handle);
  DosClose(handle);
  if (result == LoadResult::Loaded) return true;
  UnloadMidi();
  name = result == LoadResult::Corrupt ? name + " corrupted" : "Not enough memory to load MIDI file";
  if (name.size() > MaxText) name.resize(MaxText);
  return false;
}

void UnloadMidi() {
  StopPlayback();
  for (int i = midiSong.trackCount - 1; i >= 0; --i) {
    MidiTrack& track = midiSong.tracks[i];
    if (track.length != 0 && track.data) {
      RtFreeMem(track.data);
      track.data = nullptr;
      track.length = 0;
    }
  }
}
