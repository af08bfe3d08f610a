// A backend-neutral shell file that knows the driver: refused too.
#include "ffmpeg/export.hpp"
