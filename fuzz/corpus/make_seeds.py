#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

usage: fuzz/corpus/make_seeds.py BUILD_DIR

The seeds are real inputs laid out as each target reads its bytes: the
shipped configuration (BUILD_DIR/data/zul33.cfg, as the build makes it) with
its computed preset tables, FM.DAT and the bank source, the MIDI test files,
key scripts, MIDI maps and terminal input as the README describes them. The
seeds are kept in the tree; run this again after a target changes the way it
reads its input.
"""
import math
import re
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

CONFIG_SIZE = 12204
PARAMS_OFFSET = 46
TABLES_OFFSET = 718
TABLE_SIZE = 827
SHAPER_OFFSET = 10642
ECHO_OFFSET = 11154
PRESETS = 12


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def guitar(n, seed):
    """n card bytes of a plucked tone that dies away, as a guitar gives them."""
    out = bytearray()
    for i in range(n):
        level = math.exp(-i / (n / 3))
        v = 100 * level * (math.sin(i * (0.05 + 0.01 * seed)) + 0.3 * math.sin(i * 0.31))
        out.append(max(0, min(255, int(128 + v))))
    return bytes(out)


def echo_struct(cfg):
    """The echo settings as the chain's record holds them (delay, decay,
    five tap delays, five tap decays, volume), from the file's interleaved form."""
    words = struct.unpack_from("<13H", cfg, ECHO_OFFSET)
    delay, decay = words[0], words[1]
    taps = words[2:12]
    tap_delay = taps[0::2]
    tap_decay = taps[1::2]
    return struct.pack("<13H", delay, decay, *tap_delay, *tap_decay, words[12])


def chain_seeds(cfg):
    shaper = cfg[SHAPER_OFFSET:SHAPER_OFFSET + 512]
    echo = echo_struct(cfg)
    for p in range(PRESETS):
        table = cfg[TABLES_OFFSET + TABLE_SIZE * p:TABLES_OFFSET + TABLE_SIZE * (p + 1)]
        for switches in (0, 1, 2, 3):
            if switches not in (3, p % 3):
                continue
            head = bytes([switches, p + 1, p * 37 & 0xFF, 0, 0, 0, 0, 0])
            card = guitar(700, p)
            samples = bytearray()
            for i, b in enumerate(card):
                samples += bytes([b, (b * 7 + i) & 0xFF])
            write("chain_fuzz", "preset%02d-switches%d" % (p + 1, switches), table + head + echo + shaper + bytes(samples))


def calc_seeds(cfg):
    for p in range(PRESETS):
        params = cfg[PARAMS_OFFSET + 56 * p:PARAMS_OFFSET + 56 * (p + 1)]
        write("calc_fuzz", "preset%02d" % (p + 1), params)
        write("calc_fuzz", "preset%02d-all-on" % (p + 1), params + b"\x1f")


def config_seeds(cfg):
    write("config_fuzz", "shipped.cfg", cfg)
    views = bytearray(cfg)
    views[0] = 1  # the other view
    views[1] = 12
    write("config_fuzz", "view1-preset12.cfg", bytes(views))
    write("config_fuzz", "short.cfg", cfg[:TABLES_OFFSET])


def fm_bank_seeds():
    bank = read(os.path.join(SOURCE, "data", "FM.DAT"))
    write("fm_bank_fuzz", "FM.DAT", bank)
    source = read(os.path.join(SOURCE, "data", "fm_bank.txt"))
    write("fm_bank_fuzz", "fm_bank.txt", source[:16384])
    # An SBI instrument: signature, a name, then the 11 register bytes.
    write("fm_bank_fuzz", "one.sbi", b"SBI\x1a" + b"clean guitar".ljust(32, b"\0") + bank[:16])
    # 128 IBK instruments after the signature, the bank's bytes as their registers.
    ibk = b"IBK\x1a" + b"".join(bank[(i * 11) % 1397:(i * 11) % 1397 + 11].ljust(16, b"\0") for i in range(128))
    write("fm_bank_fuzz", "bank.ibk", ibk + b"\0" * (128 * 9))


def midi_seeds():
    folder = os.path.join(SOURCE, "tests", "fixtures", "midi")
    # A varied few: one or two tracks, the three file types, damaged files,
    # controllers, unusual messages and one longer song.
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        picked = any(part in name for part in ("tracks-type", "corrupt", "c-major", "illegal-message-all",
                                               "control-40", "gm-percussion", "sysex", "tempo", "running"))
        if name.endswith(".mid") and 0 < os.path.getsize(path) <= 20000 and picked:
            shutil.copyfile(path, os.path.join(HERE, "midi_fuzz", name))


def text_seeds():
    readme = read(os.path.join(SOURCE, "README.md"))
    write("text_fuzz", "readme-part.txt", b"\x20" + readme[:6000])
    lines = b"".join(b"line %d: " % i + bytes(range(0x80 + i % 64, 0x80 + i % 64 + 40)) + b"\r\n" for i in range(80))
    write("text_fuzz", "code-pages.txt", b"\x20\x03\0\x02\0\x01\x01" + lines)
    write("text_fuzz", "tabs-and-long-lines.txt", b"\x20" + (b"a\tb\tc " * 60 + b"\n") * 30)


def utf8_text_seeds():
    readme = read(os.path.join(SOURCE, "README.md"))
    write("utf8_text_fuzz", "readme-part.txt", readme[:6000])
    write("utf8_text_fuzz", "three-code-pages.txt",
          "Grüße, blåbærsyltetøy, Привет, ½ ← € 日本\r\n\tline two\n\x1a".encode())
    write("utf8_text_fuzz", "almost-utf8.txt", b"ok \xc3\xbc then \xc0\xaf overlong, \xed\xa0\x80 surrogate, cut \xe2\x82")


def key_script_seeds():
    write("key_script_fuzz", "readme.keys",
          "# seconds  down|up|tap  KEY\n0.5 tap F6\n1.0 tap Alt+L\n1.5 down Ctrl\n1.6 tap Up\n1.7 up Ctrl\n")
    write("key_script_fuzz", "chords.keys",
          "0 tap Ctrl+Alt+Del\n0.25 tap Shift+F1\n0.5 down Alt\n0.6 tap M\n0.7 up Alt\n2 tap Esc\n3 tap Space\n")
    write("key_script_fuzz", "every-name.keys",
          "".join("%d.%d tap %s\n" % (i // 10, i % 10, k) for i, k in enumerate(
              ["F1", "F12", "Enter", "Esc", "Space", "Tab", "Backspace", "Up", "Down", "Left", "Right", "Home",
               "End", "PgUp", "PgDn", "Ins", "Del", "A", "Z", "0", "9", "Minus", "PadPlus", "Shift+Tab"])))


def midi_in_seeds():
    readme_map = ("# foot switches that send 127 when pressed and 0 when let go\n"
                  "cc 80 >=64 tap Space     # distortion on/off\n"
                  "cc 81 >=64 tap Enter     # reverberator on/off\n"
                  "note 36 tap F1\n"
                  "pc 12 tap F              # the presets values panel\n"
                  "note 60 tap Esc          # ends the run in order\n")
    write("midi_in_fuzz", "readme-map", b"\0" + readme_map.encode())
    messages = bytes([0xC0, 0x0C, 0xB0, 0x50, 0x7F, 0x50, 0x00, 0x90, 0x24, 0x40, 0x80, 0x24, 0x00,
                      0xF8, 0xC1, 0x02, 0xFE, 0x91, 0x3C, 0x7F, 0xF0, 0x7E, 0x7F, 0xF7, 0xB0, 0x51, 0x40])
    write("midi_in_fuzz", "messages", b"\0" + messages)
    # Words of the map's vocabulary, by index.
    # Rules as indices of the target's own vocabulary (bit 7 adds a space),
    # one rule a line.
    source = read(os.path.join(SOURCE, "fuzz", "midi_in_fuzz.cpp")).decode()
    listed = source[source.index("words[] = {"):]
    listed = listed[:listed.index("};")]
    vocabulary = [w.encode().decode("unicode_escape") for w in re.findall(r'"((?:[^"\\]|\\.)*)"', listed)]
    words = []
    for rule in (["cc", "64", ">=64", "tap", "Space"], ["note", "1", "tap", "Alt+", "x"], ["pc", "0", "tap", "F12"]):
        for k, word in enumerate(rule):
            words.append(vocabulary.index(word) | (0x80 if k + 1 < len(rule) and not word.endswith("+") else 0))
        words.append(vocabulary.index("\n"))
    write("midi_in_fuzz", "words", bytes([1]) + bytes(words))


def terminal_keys_seeds():
    def pieces(data, pace=0x10):
        out = bytearray()
        for i in range(0, len(data), 8):
            chunk = data[i:i + 8]
            out.append(pace | (len(chunk) - 1))
            out += chunk
        return bytes(out)
    legacy = b"abc\x1b[A\x1b[B\x1b[C\x1b[D\x1bOP\x1b[15~\x1b[24~\x1b[1;5A\x1b[3~\x1bm\r\t\x7f\x1b"
    write("terminal_keys_fuzz", "legacy", b"\0" + pieces(legacy) + bytes([0x80]))
    kitty = (b"\x1b[97u\x1b[97;1:3u\x1b[57441u\x1b[57441;1:3u\x1b[1;5:1A\x1b[1;5:3A"
             b"\x1b[13u\x1b[27u\x1b[9;2u\x1b[P\x1b[2;1:3P\x1b[99;5u")
    write("terminal_keys_fuzz", "kitty", b"\1" + pieces(kitty, 0x30))
    write("terminal_keys_fuzz", "paste", b"\0" + pieces(b"\x1b[200~hello\x1b[201~" + b"x" * 40, 0x00))


def file_dialog_seeds():
    def name(text):
        chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .~-_+,;=[]!"
        return bytes([len(text) - 1]) + bytes(chars.index(c) for c in text)
    tree = [(0x80, "MUSIC"), (0x00, "SONG.MID"), (0x01, "ROCK.MID"), (0x81, "TEXTS"),
            (0x02, "readme.txt"), (0x40, "LOCKED.TXT"), (0x00, "a long name.txt"), (0x02, "NOTES.TXT")]
    body = bytes([len(tree)]) + b"".join(bytes([kind]) + name(n) for kind, n in tree)
    down, enter, up, right = 1, 8, 0, 2
    keys = bytes([down, enter, down, down, enter, up, right, enter])
    write("file_dialog_fuzz", "picker", bytes([1, 0, 0, 0, 0, 0x37, 0]) + body + keys)
    write("file_dialog_fuzz", "own-frame", bytes([0, 5, 3, 60, 18, 0x27, 1]) + body + keys + bytes([3, 3, 8]))


def key_commands_seeds(cfg):
    state = cfg[0:6] + cfg[6:46] + cfg[PARAMS_OFFSET:PARAMS_OFFSET + 56 * PRESETS]
    passes = bytearray()
    # Held keys by scan code: F1..F3, arrows, +/-, Alt+M, Ctrl+arrows.
    for held, ctrl_alt in (([0x3B], 0), ([0x48], 0), ([0x50, 0x4D], 0), ([0x4E], 0), ([0x4A], 0),
                           ([0x32], 0x08), ([0x4B], 0x04), ([0x3C], 0), ([0x1C], 0), ([0x39], 0)):
        passes += bytes([len(held)]) + bytes(held) + bytes([ctrl_alt])
    write("key_commands_fuzz", "shipped-state", state + bytes(passes))
    other = bytearray(state)
    other[0] = 1
    write("key_commands_fuzz", "view1", bytes(other) + bytes(passes))


def web_messages_seeds():
    # A page's session: keys by KeyboardEvent.code with modifiers, button
    # taps, frame answers, the focus lost; then the browser's keys of no PC.
    session = ["a", "d F3", "u F3", "d ControlLeft", "d ArrowUp", "d ArrowUp", "u ArrowUp", "u ControlLeft",
               "t Space", "t F5", "t Delete ca", "t ArrowLeft a", "t KeyW c", "d ShiftRight", "d KeyF", "r", "a"]
    write("web_messages_fuzz", "session", "\n".join(session) + "\n")
    write("web_messages_fuzz", "unknown-keys", "d MetaLeft\nu MetaLeft\nt AudioVolumeUp\nd Pause\nd NumpadEnter\nu NumpadEnter\n")
    write("web_messages_fuzz", "malformed", "x KeyA\nd Key<A>\nd KeyA junk\nt KeyA cc\n\nd " + "K" * 70 + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cfg = read(os.path.join(sys.argv[1], "data", "zul33.cfg"))
    if len(cfg) != CONFIG_SIZE:
        sys.exit("not a configuration: %d bytes" % len(cfg))
    for entry in os.listdir(HERE):
        if os.path.isdir(os.path.join(HERE, entry)):
            shutil.rmtree(os.path.join(HERE, entry))
    os.makedirs(os.path.join(HERE, "midi_fuzz"))
    chain_seeds(cfg)
    calc_seeds(cfg)
    config_seeds(cfg)
    fm_bank_seeds()
    midi_seeds()
    text_seeds()
    utf8_text_seeds()
    key_script_seeds()
    midi_in_seeds()
    terminal_keys_seeds()
    file_dialog_seeds()
    key_commands_seeds(cfg)
    web_messages_seeds()


if __name__ == "__main__":
    main()
