// A program whose plug-in type is invalid: built once without a definition
// (the library's default) and once defining PLUGIN_TYPE. Its first sequence
// number must trace the fatal text and abort.
//   nmmsg_seq_* <trace file>
#include <cstdio>

#include "NmMsg.h"
#include "NmTrace.h"

#ifdef PLUGIN_TYPE
const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = static_cast<eNmMsgPlugInType>(PLUGIN_TYPE);
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  NmTrace trace(argv[1]);
  NmMsg m("SeqTest", &trace);
  int seq = m.assignNextSequence();
  printf("assigned 0x%x\n", static_cast<unsigned>(seq));
  return 0;
}
