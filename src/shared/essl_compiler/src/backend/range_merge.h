// Merging many ranges into one range without walking it for every merge.
//
// _essl_liveness_merge_live_ranges walks the whole receiving range for each
// merge: its interference test and its insertion start at the first point, and
// it recomputes the mask and renames every point afterwards. A join with many
// predecessors merges one range per predecessor into the phi's range, which
// thus costs the square of the join's size. The merger keeps, for the
// receiving range, the last point at each position and a bitset of the
// occupied positions, so that a merge looks only at the positions of the
// merged range and the receiving points between them.
//
// A sequence of _essl_range_merger_merge calls into one range followed by
// _essl_range_merger_finish leaves exactly the points, order, masks and
// references that the same sequence of _essl_liveness_merge_live_ranges gives.
// Between merges the receiving range's mask, lock flag and the references of
// its own points are left as they were; finish brings them up to date.
#ifndef ESSL_RANGE_MERGE_H
#define ESSL_RANGE_MERGE_H

#include "backend/liveness.h"

namespace essl {

struct range_merger;

// A merger whose memory comes from pool (freed with it).
range_merger *_essl_range_merger_create(mempool *pool);
// Merges from into into when the two are never live at the same time;
// *merged tells whether it did. Fails only when out of memory.
memerr _essl_range_merger_merge(range_merger *m, live_range *into, live_range *from, essl_bool *merged);
// Forgets what the merger knows of its range: call after anything other than
// the merger changed that range or moved positions (an inserted cycle).
void _essl_range_merger_invalidate(range_merger *m);
// Recomputes into's mask, lock flag and start and names into's variable in
// every point, as each _essl_liveness_merge_live_ranges does at its end.
void _essl_range_merger_finish(range_merger *m, live_range *into);
// When m indexes from and all of into lies below from's last point, with into
// not live above its first point, moves from's points in front of into's, as
// _essl_range_merger_merge(m, into, from) would place them, and makes m index
// into; *appended tells whether it did. The points of from keep their
// variables: the caller names them after into. Looks only at into's points.
memerr _essl_range_merger_append_below(range_merger *m, live_range *into, live_range *from, essl_bool *appended);
// When m indexes from and knows the union of its points' masks, and into has no
// more points than from: merges from into into as _essl_range_merger_merge(m,
// into, from) would, looking only at into's points and at from's points at
// their positions, and makes m index into; *tried tells whether it did, and
// then *merged whether the two could merge (nothing changes when not). The
// points of from keep their variables: the caller names them after into.
memerr _essl_range_merger_absorb(range_merger *m, live_range *into, live_range *from, essl_bool *tried,
                                 essl_bool *merged);
// When m indexes into and knows the union of its points' masks: sets into's
// mask, lock flag and start as _essl_range_merger_finish does, without
// looking at its points or naming them, and returns true; else false.
essl_bool _essl_range_merger_finish_indexed(range_merger *m, live_range *into);
// The points of the indexed range while m knows its union of masks, else 0.
unsigned long _essl_range_merger_indexed_points(const range_merger *m);
// The merger as an index of one range that its user changes point by point
// (phi elimination splitting a source range at one move after another):
// _essl_range_merger_index makes m index r unless it already does (*usable is
// false when r cannot be indexed); the user reports every point it links into
// or takes out of the indexed range. Anything else that changes the range or
// moves positions calls for _essl_range_merger_invalidate.
memerr _essl_range_merger_index(range_merger *m, live_range *r, essl_bool *usable);
essl_bool _essl_range_merger_indexes(const range_merger *m, const live_range *r);
// The last point of the indexed range above position, null when none is.
live_delimiter *_essl_range_merger_last_above(range_merger *m, int position);
// d was linked in as the last point at its position / taken out (prev: the
// point before it in the list, null when d was the first).
void _essl_range_merger_linked(range_merger *m, live_delimiter *d);
void _essl_range_merger_unlinked(range_merger *m, live_delimiter *d, live_delimiter *prev);
// Points and positions looked at so far (merged points, receiving points
// met, index upkeep).
unsigned long long _essl_range_merger_visits(const range_merger *m);

}  // namespace essl

#endif
