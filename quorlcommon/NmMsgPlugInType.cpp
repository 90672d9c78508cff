// The plug-in type of a program that names none. Each program of the system
// defines NmMsg::NM_MSG_SEQ_PLUGIN_TYPE itself, which takes the place of this
// weak default; without it the first sequence number the program assigns
// traces the invalid type and aborts. Kept in a file of its own so that no
// other code of the library can fold the default in.
#include "NmMsg.h"

__attribute__((weak)) const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_UNDEFINED;
