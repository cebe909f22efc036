#pragma once
// Process-wide media settings, set once by the provider object at start and
// read everywhere afterwards.

// 0 legacy wave driver, 1 media library.
unsigned GetWaveDriverType();
bool IsG729PassThrough();
bool IsEMMemoryOptimizationOn();
void SetEMOptions(unsigned value);
// Setters used by the provider object at start with the registry values:
// a WaveDriverType of 2 or above is stored as 0; any non-zero
// G729PassThrough is on; EMOptions is on only when exactly 1.
void SetWaveDriverType(unsigned value);
void SetG729PassThrough(unsigned value);
