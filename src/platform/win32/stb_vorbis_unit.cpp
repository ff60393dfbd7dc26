// stb_vorbis's implementation, in a unit of its own: its one-letter macros stay here.
#include <stb/stb_vorbis.h>
