# Installs the systemd user unit for an installed zul33 (run by cmake
# --install): ExecStart names PREFIX/bin/zul33, and the unit starts it in
# the home folder, where zul33 sets up ~/.zul33 by itself.
file(READ "${ZUL_UNIT_SOURCE}" unit)
string(FIND "${unit}" "[Unit]" start)
string(SUBSTRING "${unit}" ${start} -1 unit)
string(REPLACE "%h/.local/bin/zul33" "${CMAKE_INSTALL_PREFIX}/${ZUL_BINDIR}/zul33" unit "${unit}")
string(REGEX REPLACE "WorkingDirectory=[^\n]*\n" "" unit "${unit}")
set(head "# zul33 as a headless pedal: a systemd user unit. It starts after the audio
# server, runs live on JACK with no screen and takes its keys from MIDI.
#   systemctl --user daemon-reload
#   systemctl --user enable --now zul33
#   journalctl --user -u zul33                # its start-up report
# On PipeWire, copy it to ~/.config/systemd/user/ and start zul33 through
# the server's JACK library: ExecStart=/usr/bin/pw-jack ${CMAKE_INSTALL_PREFIX}/${ZUL_BINDIR}/zul33 ...
")
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/zul33.service" "${head}${unit}")
message(STATUS "Installing: ${dir}/zul33.service")
