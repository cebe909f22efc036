#pragma once
// Where codec plug-ins are loaded from.
//
// The plug-in directory is $HALVO_CODEC_DIR when that is set to an absolute
// path (tests), and otherwise the directory of the module that holds the
// codec manager: the media library's own file, beside which the plug-ins are
// built and installed.
#include <string>

// The plug-in directory, without a trailing '/'; empty when none is known.
std::string RtpCodecDirectory();

// The path a codec file name is loaded from: a bare file name is taken from
// the plug-in directory, an absolute path as it stands. Anything else (empty,
// ".", "..", or a relative path with a '/', which would depend on the current
// directory) gives an empty path and is not loaded. The loader's own search
// path is never used, so no library planted on it is loaded as a codec.
std::string RtpCodecPathFor(const char* fileName);
