#include "rovido/base/LibraryState.h"

#include <atomic>

namespace {
std::atomic<bool> gOpen{false};
}

bool RovIdoLibraryIsOpen() { return gOpen.load(std::memory_order_acquire); }
void RovIdoLibrarySetOpen(bool open) { gOpen.store(open, std::memory_order_release); }
bool _IsRtpApiLayerUp() { return RovIdoLibraryIsOpen(); }
bool _IsEpApiLayerUp() { return RovIdoLibraryIsOpen(); }
