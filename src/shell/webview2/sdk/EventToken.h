// The SDK includes "EventToken.h"; mingw-w64 ships it in lower case, and our file systems are case-sensitive.
#include <eventtoken.h>
