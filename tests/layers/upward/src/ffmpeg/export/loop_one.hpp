// Two files that include each other: refused as a circle.
#include "ffmpeg/export/loop_two.hpp"
