#pragma once
// Functions the media library offers to other modules keep default
// visibility; the deliverable's version script picks the names it exports.
#define ROVIDO_API __attribute__((visibility("default")))
