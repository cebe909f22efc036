#pragma once
// Plug-ins are built with hidden visibility; only what is marked here is exported.
#define HALVO_CODEC_EXPORT __attribute__((visibility("default")))
