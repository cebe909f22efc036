#pragma once
// The mu-law gain tables the server loads into the driver: entry i is the
// code that replaces mu-law code i for a gain in whole decibels.
#include <array>
#include <cstdint>

namespace halvo::wavesrv {

int UlawToLinear(uint8_t code);
uint8_t LinearToUlaw(int sample);
std::array<uint8_t, 256> MakeGainTable(int32_t decibels);

}  // namespace halvo::wavesrv
