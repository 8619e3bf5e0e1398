#!/usr/bin/env python3
"""Writes a live benchmark's run folder: FM.DAT (empty, or a copy of BANK)
and a zul33.cfg at unity whose preset 1 passes the input through, with MIDI
muted or at the given volume.

usage: bench/unity_folder.py DIR [CFG_NAME] [MIDI_VOLUME] [BANK]
       (CFG_NAME: zul33.cfg, MIDI_VOLUME: 0)
"""
import shutil
import sys

dir = sys.argv[1]
name = sys.argv[2] if len(sys.argv) > 2 else "zul33.cfg"
midi = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0
bank = sys.argv[4] if len(sys.argv) > 4 else ""
cfg = bytearray(12204)
cfg[1] = cfg[2] = cfg[3] = 1            # preset 1, its table all zero: pass-through
mixer = 6
for i in (0, 1, 6, 7, 12, 13): cfg[mixer + i] = 0xF8   # master, voice, line at 0 dB
for i in (2, 3, 4, 5): cfg[mixer + i] = 0x80           # tone flat
cfg[mixer + 20] = 255                                  # line left into the left input
for i in (23, 31, 37, 38): cfg[mixer + i] = 1          # gains x1
cfg[mixer + 8] = cfg[mixer + 9] = midi                 # MIDI volume
open(dir + "/" + name, "wb").write(cfg)
if bank:
    shutil.copy(bank, dir + "/FM.DAT")
else:
    open(dir + "/FM.DAT", "wb").write(bytes(1408))
