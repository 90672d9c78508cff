// kandrel: the VPD report command of the console.
#include "Kandrel.h"

int main(int argc, char** argv) {
  Kandrel kandrel(std::cout);
  return kandrel.run(argc, argv);
}
