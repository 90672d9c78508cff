// BaseMessage is header-only apart from this translation unit, which keeps
// its virtual table in one place.
#include "base_message.h"
