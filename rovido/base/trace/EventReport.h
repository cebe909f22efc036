#pragma once
// The media library's event-log reports (source "HALVORTP").
#include "rovido/base/Export.h"

// Writes one event of type (1 error, 2 warning, 4 information); false for a null text.
ROVIDO_API bool ReportEvent2(const char* text, unsigned short type, unsigned long dataBytes, void* data);
ROVIDO_API bool ReportError(const char* text, unsigned long dataBytes, void* data);
ROVIDO_API bool ReportWarning(const char* text, unsigned long dataBytes, void* data);
ROVIDO_API bool ReportInfo(const char* text, unsigned long dataBytes, void* data);
// Deregisters the event source: the library's unload (a later report registers it again).
void ReportEventSourceRelease();
// Formatted forms: the text goes behind its type's level prefix; false for a null format.
ROVIDO_API bool ReportEvent2(unsigned short type, unsigned long dataBytes, void* data, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
ROVIDO_API bool ReportError(unsigned long dataBytes, void* data, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
ROVIDO_API bool ReportWarning(unsigned long dataBytes, void* data, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
ROVIDO_API bool ReportInfo(unsigned long dataBytes, void* data, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
