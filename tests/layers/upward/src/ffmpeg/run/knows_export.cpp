// Running FFmpeg reaching up into the export job: refused.
#include "ffmpeg/export/export.hpp"
