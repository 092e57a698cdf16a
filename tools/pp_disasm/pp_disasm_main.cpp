// vora_pp_disasm: prints PP programs given as files of 32-bit words, one line per unit field.
#include "sim/pp/pp_disasm.h"

int main(int argc, char **argv)
{
    return vora_sim::pp::disasm_main(argc, argv);
}
