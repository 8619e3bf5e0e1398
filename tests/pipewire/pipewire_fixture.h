// A private PipeWire daemon for the tests (pipewire and wireplumber under
// dbus-run-session, a null sink and source, its own runtime folder), and
// the test process on PipeWire's JACK library so that the JACK test clients
// join it.
#pragma once
#include <string>

// The remote name JACK clients give as their server's name.
constexpr const char* PipeWireRemote = "pipewire-0";

class PipeWireDaemon {
 public:
  PipeWireDaemon();
  ~PipeWireDaemon() { Stop(); }
  bool up() const { return up_; }
  // Why it is not up, for the skip message.
  const std::string& why() const { return why_; }
  // Kills the pipewire process, as a crash would (wireplumber stays).
  void Kill();
  // A new pipewire after Kill; true once clients can join it again.
  bool Restart();
  // Ends everything it started (once).
  void Stop();
  // Assignments for a zul33 command line: this daemon, and zul33 on its
  // own JACK library (it finds PipeWire's itself).
  std::string Environment() const;

 private:
  bool WaitUp(double seconds);
  std::string dir_;
  int pid_ = -1;  // dbus-run-session, leader of its process group
  bool up_ = false;
  std::string why_;
};
