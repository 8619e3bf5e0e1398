/* Preloaded into a render by bench_fm_song: records every call the program
 * makes into the FM synthesis library (resets, register writes, generated
 * frames), in order, to the file named by FM_CALLS_OUT, so that the library
 * alone can be fed exactly the same work. Record format, little-endian:
 *   'R' rate(u32) | 'W' reg(u16) value(u8) | 'G' frames(u32)
 * Consecutive OPL3_Generate calls are counted in one 'G' record. */
#define _GNU_SOURCE
#include <adplug/nukedopl.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* out;
static uint32_t generated;

static void Flush(void) {
  if (generated == 0 || !out) return;
  fputc('G', out);
  fwrite(&generated, sizeof generated, 1, out);
  generated = 0;
}

static void Open(void) {
  if (out) return;
  const char* path = getenv("FM_CALLS_OUT");
  if (path) out = fopen(path, "wb");
}

__attribute__((destructor)) static void Close(void) {
  Flush();
  if (out) fclose(out);
  out = NULL;
}

void OPL3_Reset(opl3_chip* chip, Bit32u rate) {
  static void (*next)(opl3_chip*, Bit32u);
  if (!next) *(void**)&next = dlsym(RTLD_NEXT, "OPL3_Reset");
  Open();
  Flush();
  if (out) {
    fputc('R', out);
    fwrite(&rate, sizeof rate, 1, out);
  }
  next(chip, rate);
}

void OPL3_WriteReg(opl3_chip* chip, Bit16u reg, Bit8u v) {
  static void (*next)(opl3_chip*, Bit16u, Bit8u);
  if (!next) *(void**)&next = dlsym(RTLD_NEXT, "OPL3_WriteReg");
  Open();
  Flush();
  if (out) {
    fputc('W', out);
    fwrite(&reg, sizeof reg, 1, out);
    fwrite(&v, sizeof v, 1, out);
  }
  next(chip, reg, v);
}

void OPL3_Generate(opl3_chip* chip, Bit16s* buf) {
  static void (*next)(opl3_chip*, Bit16s*);
  if (!next) *(void**)&next = dlsym(RTLD_NEXT, "OPL3_Generate");
  ++generated;
  next(chip, buf);
}
