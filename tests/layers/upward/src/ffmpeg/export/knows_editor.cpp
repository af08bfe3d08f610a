// The export job reaching up into the editor's jobs: refused.
#include "ffmpeg/editor/estimate.hpp"
