#include "provider/foundation/MediaSettings.h"

namespace {
// Written once by the provider object before its threads start.
unsigned g_waveDriverType = 0;
unsigned g_g729PassThrough = 0;
unsigned g_emOptions = 0;
}  // namespace

unsigned GetWaveDriverType() { return g_waveDriverType; }
bool IsG729PassThrough() { return g_g729PassThrough != 0; }
bool IsEMMemoryOptimizationOn() { return g_emOptions == 1; }
void SetEMOptions(unsigned value) { g_emOptions = value; }
void SetWaveDriverType(unsigned value) { g_waveDriverType = value >= 2 ? 0 : value; }
void SetG729PassThrough(unsigned value) { g_g729PassThrough = value; }
