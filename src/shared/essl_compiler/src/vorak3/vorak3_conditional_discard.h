// A conditional branch whose taken side is a block holding nothing but a
// discard becomes a conditional discard, so `if (c) discard;` is one kill.
#ifndef ESSL_VORAK3_CONDITIONAL_DISCARD_H
#define ESSL_VORAK3_CONDITIONAL_DISCARD_H

#include "middle/basic_block.h"

namespace essl {

memerr _essl_vorak3_make_conditional_discards(mempool *pool, symbol *func);

}  // namespace essl

#endif
