// Bytes and pixels that know how FFmpeg is run: refused.
#include "ffmpeg/run/runner.hpp"
