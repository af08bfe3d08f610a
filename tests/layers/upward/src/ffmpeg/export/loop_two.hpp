#include "ffmpeg/export/loop_one.hpp"
